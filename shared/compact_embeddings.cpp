#include "shared/compact_embeddings.h"

#include <cmath>
#include <limits>
#include <stdexcept>

// On x86-64 the scan is also built for AVX2, chosen at load time: the products of 8-bit codes
// and 16-bit query values are summed sixteen at a time instead of eight.
#if defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZENTU_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTU_SCAN_CLONES
#endif

namespace zentu {
namespace {

constexpr float kCodeMax = 127.0f;

// The largest query code for which no row's sum of products can leave an int32: dim x 127 x
// this stays below 2^31. 2^14 keeps the query's rounding far below the rows' at any usual dim.
std::int32_t queryCodeMax(std::size_t dim) {
  const auto bound = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) /
                     (static_cast<std::int64_t>(kCodeMax) * static_cast<std::int64_t>(std::max<std::size_t>(dim, 1)));
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(bound, 1, 16383));
}

// The scale that maps the largest magnitude to `codeMax`; 0 for a row of zeros (or of
// non-finite values, which score 0 rather than poison the scan).
float scaleFor(std::span<const float> values, float codeMax) {
  float largest = 0.0f;
  for (const float v : values) {
    if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
  }
  return largest > 0.0f ? largest / codeMax : 0.0f;
}

template <typename Code>
void encode(std::span<const float> values, float scale, float codeMax, Code* out) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    const float v = values[k];
    out[k] = scale > 0.0f && std::isfinite(v)
                 ? static_cast<Code>(std::clamp(std::nearbyint(v / scale), -codeMax, codeMax))
                 : Code{0};
  }
}

ZENTU_SCAN_CLONES
void scanCodes(const std::int8_t* codes, const float* scales, std::size_t rows, std::size_t dim,
               const std::int16_t* query, float queryScale, float* scores) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::int8_t* row = codes + r * dim;
    std::int32_t sum = 0;
    for (std::size_t k = 0; k < dim; ++k) sum += static_cast<std::int32_t>(row[k]) * static_cast<std::int32_t>(query[k]);
    scores[r] = static_cast<float>(sum) * scales[r] * queryScale;
  }
}

}  // namespace

CompactEmbeddings CompactEmbeddings::fromMatrix(const EmbeddingMatrix& matrix) {
  CompactEmbeddings compact;
  if (matrix.empty()) return compact;
  compact._dim = matrix.dim();
  compact._codes.resize(matrix.rows() * matrix.dim());
  compact._scales.resize(matrix.rows());
  for (std::size_t r = 0; r < matrix.rows(); ++r) {
    const std::span<const float> row = matrix.row(r);
    compact._scales[r] = scaleFor(row, kCodeMax);
    encode(row, compact._scales[r], kCodeMax, compact._codes.data() + r * compact._dim);
  }
  compact._mediaIds = matrix.mediaIds();
  compact._timestampsMs = matrix.timestampsMs();
  return compact;
}

std::size_t CompactEmbeddings::residentBytes() const {
  return _codes.size() * sizeof(std::int8_t) + _scales.size() * sizeof(float) +
         (_mediaIds.size() + _timestampsMs.size()) * sizeof(std::int64_t);
}

void CompactEmbeddings::scoreRows(std::span<const float> query, std::size_t first, std::span<float> scores) const {
  checkQueryDim(query.size(), _dim);
  if (first > rows() || scores.size() > rows() - first) throw std::out_of_range("rows past the last one");
  if (scores.empty()) return;
  const auto codeMax = static_cast<float>(queryCodeMax(_dim));
  const float queryScale = scaleFor(query, codeMax);
  std::vector<std::int16_t> queryCodes(_dim);
  encode(query, queryScale, codeMax, queryCodes.data());
  scanCodes(_codes.data() + first * _dim, _scales.data() + first, scores.size(), _dim, queryCodes.data(), queryScale,
            scores.data());
}

}  // namespace zentu
