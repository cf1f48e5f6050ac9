// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/embedding_matrix.h"

#include "shared/scan_clones.h"
#include "shared/vector_blob.h"

#include <algorithm>
#include <cstring>

// The scan is the whole cost of a query: one pass of multiply-adds over every stored value.
// Accumulating in double is a sum the compiler may not reorder on its own, so the loop says
// that it may (the order of a long sum of products is not part of the result's meaning), and
// on x86-64 the scan is also built for AVX2, chosen at load time, where four doubles fit in a
// register instead of two.
#if defined(__clang__)
#define ZENTU_REORDERABLE_SUM _Pragma("clang loop vectorize(enable) interleave(enable)")
#else
#define ZENTU_REORDERABLE_SUM
#endif

namespace zentu {
namespace {

inline double dotOf(const float* row, const double* query, std::size_t dim) {
  double sum = 0.0;
  ZENTU_REORDERABLE_SUM
  for (std::size_t k = 0; k < dim; ++k) sum += static_cast<double>(row[k]) * query[k];
  return sum;
}

ZENTU_SCAN_CLONES
void scanRows(const float* values, std::size_t rows, std::size_t dim, const double* query, float* scores) {
  for (std::size_t r = 0; r < rows; ++r) scores[r] = static_cast<float>(dotOf(values + r * dim, query, dim));
}

ZENTU_SCAN_CLONES
double dotOne(const float* row, const double* query, std::size_t dim) { return dotOf(row, query, dim); }

}  // namespace

// ---- packing

EmbeddingBuffer allocateEmbeddingBuffer(std::size_t count) {
  // Uninitialised: a buffer reserved for more rows than arrive costs address space, not memory,
  // since pages never written are never backed.
  return EmbeddingBuffer(std::make_unique_for_overwrite<float[]>(count).release(), [](float* values) { delete[] values; });
}

EmbeddingMatrixBuilder::EmbeddingMatrixBuilder(std::size_t expectedRows, EmbeddingBufferSource bufferSource)
    : _expectedRows(expectedRows), _bufferSource(bufferSource ? bufferSource : &allocateEmbeddingBuffer) {}

float* EmbeddingMatrixBuilder::_nextRow(std::int64_t mediaId, std::int64_t timestampMs, std::size_t length) {
  const std::size_t index = _matrix.rows();
  if (index == 0) {
    _matrix._dim = length;
  } else if (length != _matrix._dim) {
    throw EmbeddingDimensionError("embedding dim mismatch: row " + std::to_string(index) +
                                  " (media_id=" + std::to_string(mediaId) + ") has " + std::to_string(length) +
                                  ", expected " + std::to_string(_matrix._dim));
  }
  const std::size_t dim = _matrix._dim;
  if (index == _capacityRows) {
    const std::size_t grown = std::max<std::size_t>({_expectedRows, 2 * _capacityRows, 64});
    if (dim > 0) {
      EmbeddingBuffer values = _bufferSource(grown * dim);
      if (index > 0) std::memcpy(values.get(), _matrix._values.get(), index * dim * sizeof(float));
      _matrix._values = std::move(values);
    }
    _capacityRows = grown;
    _matrix._mediaIds.reserve(grown);
    _matrix._timestampsMs.reserve(grown);
  }
  _matrix._mediaIds.push_back(mediaId);
  _matrix._timestampsMs.push_back(timestampMs);
  return _matrix._values.get() + index * dim;
}

void EmbeddingMatrixBuilder::addBlob(std::int64_t mediaId, std::int64_t timestampMs, std::span<const std::byte> blob) {
  const std::size_t length = vectorBlobValueCount(blob.size());
  float* row = _nextRow(mediaId, timestampMs, length);
  decodeVectorBlobInto(blob, {row, length});
}

void EmbeddingMatrixBuilder::add(std::int64_t mediaId, std::int64_t timestampMs, std::span<const float> values) {
  float* row = _nextRow(mediaId, timestampMs, values.size());
  if (!values.empty()) std::memcpy(row, values.data(), values.size() * sizeof(float));
}

EmbeddingMatrix EmbeddingMatrix::fromPackedRows(EmbeddingBuffer values, std::size_t dim,
                                                std::vector<std::int64_t> mediaIds,
                                                std::vector<std::int64_t> timestampsMs) {
  if (mediaIds.size() != timestampsMs.size()) throw std::invalid_argument("one frame time per media id");
  EmbeddingMatrix matrix;
  if (mediaIds.empty()) return matrix;  // no rows: dim 0, as a builder given nothing leaves it
  if (!values || dim == 0) throw std::invalid_argument("rows need a buffer and a length");
  matrix._values = std::move(values);
  matrix._dim = dim;
  matrix._mediaIds = std::move(mediaIds);
  matrix._timestampsMs = std::move(timestampsMs);
  return matrix;
}

EmbeddingMatrix EmbeddingMatrixBuilder::build() && {
  EmbeddingMatrix built = std::move(_matrix);
  _matrix = EmbeddingMatrix();
  _capacityRows = 0;
  return built;
}

// ---- scoring

void checkQueryDim(std::size_t queryLength, std::size_t indexDim) {
  if (queryLength != indexDim) {
    throw EmbeddingDimensionError("query vector dim " + std::to_string(queryLength) + " does not match index dim " +
                                  std::to_string(indexDim));
  }
}

std::vector<double> widenQuery(std::span<const float> query) { return {query.begin(), query.end()}; }

double dotProduct(std::span<const float> row, std::span<const double> query) {
  checkQueryDim(query.size(), row.size());
  return dotOne(row.data(), query.data(), row.size());
}

void scoreAllRows(const EmbeddingMatrix& matrix, std::span<const float> query, std::span<float> scores) {
  checkQueryDim(query.size(), matrix.dim());
  if (scores.size() != matrix.rows()) throw std::invalid_argument("one score per row");
  const std::vector<double> wide = widenQuery(query);
  scanRows(matrix.values().data(), matrix.rows(), matrix.dim(), wide.data(), scores.data());
}

}  // namespace zentu
