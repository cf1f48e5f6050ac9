// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The semantic index's data: every image embedding of one model packed row after row into one
// contiguous float32 array, with the media id and frame time of each row, and the dot-product
// scan a query runs over it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentu {

// A vector whose length does not fit the index: a stored row while packing, or a query or
// reference vector while scoring. The message says which.
class EmbeddingDimensionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a matrix's values live: `count` floats, uninitialised, freed by the deleter that comes
// with them. The default source takes them from the free store; the application hands the
// builder one that has a large buffer's memory ready before the first row is written.
using EmbeddingBuffer = std::unique_ptr<float[], void (*)(float*)>;
using EmbeddingBufferSource = EmbeddingBuffer (*)(std::size_t count);
EmbeddingBuffer allocateEmbeddingBuffer(std::size_t count);

// Rows of equal length, read-only once built. Moving it moves the buffer, never the values.
class EmbeddingMatrix {
 public:
  EmbeddingMatrix() = default;

  // A matrix over rows a reader already wrote in place: `values` holds mediaIds.size() rows of
  // `dim` values each, row after row. Lets several threads fill one buffer at known offsets
  // instead of appending through a builder. Throws std::invalid_argument when the id lists
  // differ in length, or when there are rows without a buffer or of no length.
  static EmbeddingMatrix fromPackedRows(EmbeddingBuffer values, std::size_t dim, std::vector<std::int64_t> mediaIds,
                                        std::vector<std::int64_t> timestampsMs);

  std::size_t rows() const { return _mediaIds.size(); }
  // The length of every row; 0 when there are no rows.
  std::size_t dim() const { return _dim; }
  bool empty() const { return _mediaIds.empty(); }

  std::span<const float> row(std::size_t index) const { return {_values.get() + index * _dim, _dim}; }
  // All values, row after row.
  std::span<const float> values() const { return {_values.get(), rows() * _dim}; }
  const std::vector<std::int64_t>& mediaIds() const { return _mediaIds; }
  const std::vector<std::int64_t>& timestampsMs() const { return _timestampsMs; }

 private:
  friend class EmbeddingMatrixBuilder;

  // Allocated uninitialised by the builder's buffer source.
  EmbeddingBuffer _values{nullptr, [](float*) {}};
  std::size_t _dim = 0;
  std::vector<std::int64_t> _mediaIds;
  std::vector<std::int64_t> _timestampsMs;
};

// Packs rows in the order they are added. The first row fixes the length; the first row of
// another length fails the whole pack with an EmbeddingDimensionError naming it.
class EmbeddingMatrixBuilder {
 public:
  // `expectedRows` sizes the buffer at the first row, so that a pack whose count is known
  // (an upper bound will do) copies every value exactly once. More rows still fit.
  explicit EmbeddingMatrixBuilder(std::size_t expectedRows = 0,
                                  EmbeddingBufferSource bufferSource = &allocateEmbeddingBuffer);

  // A row from its stored little-endian float32 blob, copied straight into the matrix.
  void addBlob(std::int64_t mediaId, std::int64_t timestampMs, std::span<const std::byte> blob);
  void add(std::int64_t mediaId, std::int64_t timestampMs, std::span<const float> values);

  EmbeddingMatrix build() &&;

 private:
  float* _nextRow(std::int64_t mediaId, std::int64_t timestampMs, std::size_t length);

  std::size_t _expectedRows;
  EmbeddingBufferSource _bufferSource;
  std::size_t _capacityRows = 0;
  EmbeddingMatrix _matrix;
};

// The dot product of a float32 row and a query held in double, accumulated in double.
double dotProduct(std::span<const float> row, std::span<const double> query);

// The query's values widened to double once, so that the scan over all rows does not
// convert them again for every row.
std::vector<double> widenQuery(std::span<const float> query);

// The score of every row against the query, into `scores` (one value per row), each a dot
// product accumulated in double and then stored as float32. Throws EmbeddingDimensionError when
// the query's length is not the matrix's dim.
void scoreAllRows(const EmbeddingMatrix& matrix, std::span<const float> query, std::span<float> scores);

// Throws EmbeddingDimensionError("query vector dim L does not match index dim D") when the
// lengths differ.
void checkQueryDim(std::size_t queryLength, std::size_t indexDim);

}  // namespace zentu
