// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Vectors of 8-bit codes (the image featurizer's, quantisedVisualFeatures) in one contiguous block,
// and the items most like one of them by cosine. A dot product of two rows is summed in 32-bit
// integers over plain loops that the compiler turns into vector instructions: 100,000 rows of 512
// codes are scored in a few milliseconds, and take 51 MB.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zentu {

struct SimilarRow {
  std::size_t row = 0;
  double cosine = 0;

  bool operator==(const SimilarRow&) const = default;
};

class Int8Vectors {
 public:
  explicit Int8Vectors(std::size_t dim) : _dim(dim) {}

  // Throws std::invalid_argument for a vector of another length than the matrix's.
  void append(std::int64_t id, std::span<const std::int8_t> codes);
  void reserve(std::size_t rows);

  std::size_t dim() const { return _dim; }
  std::size_t rows() const { return _ids.size(); }
  const std::vector<std::int64_t>& ids() const { return _ids; }
  std::span<const std::int8_t> row(std::size_t r) const { return {_codes.data() + r * _dim, _dim}; }
  // The row of `id`; rows() when there is none.
  std::size_t rowOf(std::int64_t id) const;

  // The cosine of `query` (dim() codes) with every row, in row order. A row or a query of zero
  // length scores 0.
  std::vector<float> cosines(std::span<const std::int8_t> query) const;
  // The `count` rows most like row `reference`, best first (the earlier row first on a tie),
  // never the reference itself.
  std::vector<SimilarRow> mostSimilar(std::size_t reference, std::size_t count) const;

 private:
  std::size_t _dim;
  std::vector<std::int64_t> _ids;
  std::vector<std::int8_t> _codes;
  // 1 / the length of each row's codes (0 for a row of zeros).
  std::vector<float> _inverseNorms;
};

// The dot product of two code vectors of one length.
std::int32_t int8Dot(const std::int8_t* a, const std::int8_t* b, std::size_t n);

}  // namespace zentu
