#include "shared/compact_embeddings.h"

#include "shared/scan_clones.h"

#include <cmath>
#include <limits>
#include <stdexcept>

// On x86-64 the scan and the coding are also built for AVX2, chosen at load time: the products
// of 8-bit codes and 16-bit query values are summed sixteen at a time instead of eight.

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
float scaleFor(const float* values, std::size_t count, float codeMax) {
  float largest = 0.0f;
  for (std::size_t k = 0; k < count; ++k) {
    if (std::isfinite(values[k])) largest = std::max(largest, std::fabs(values[k]));
  }
  return largest > 0.0f ? largest / codeMax : 0.0f;
}

// Rounds half away from zero by hand: a call to the library's rounding per value would cost
// more than all the rest of a million rows' coding, and this loop vectorises.
template <typename Code>
void encode(const float* values, std::size_t count, float scale, float codeMax, Code* out) {
  const float inverse = scale > 0.0f ? 1.0f / scale : 0.0f;
  for (std::size_t k = 0; k < count; ++k) {
    float x = values[k] * inverse;
    x = std::isfinite(x) ? std::clamp(x, -codeMax, codeMax) : 0.0f;
    out[k] = static_cast<Code>(x + (x >= 0.0f ? 0.5f : -0.5f));
  }
}

ZENTU_SCAN_CLONES
void encodeRows(const float* values, std::size_t rows, std::size_t dim, std::int8_t* codes, float* scales) {
  for (std::size_t r = 0; r < rows; ++r) {
    scales[r] = scaleFor(values + r * dim, dim, kCodeMax);
    encode(values + r * dim, dim, scales[r], kCodeMax, codes + r * dim);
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
  encodeRows(matrix.values().data(), matrix.rows(), matrix.dim(), compact._codes.data(), compact._scales.data());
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
  const float queryScale = scaleFor(query.data(), query.size(), codeMax);
  std::vector<std::int16_t> queryCodes(_dim);
  encode(query.data(), query.size(), queryScale, codeMax, queryCodes.data());
  scanCodes(_codes.data() + first * _dim, _scales.data() + first, scores.size(), _dim, queryCodes.data(), queryScale,
            scores.data());
}

}  // namespace zentu
