// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/int8_similarity.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace zentu {

// Stores vectors of 8-bit codes row by row and ranks them by cosine. Appending works out a row's
// inverse length once, so scoring a query needs only one integer dot product and two
// multiplications per row. Row r's id, codes and inverse length sit at matching positions in three
// arrays, and ranking relies on that shared row number.
std::int32_t int8Dot(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  // Widened to 16 bits before the product, so that the compiler pairs the products of adjacent
  // codes into one 32-bit lane (pmaddwd on x86) rather than widening each to 32 bits first.
  std::int32_t sum = 0;
  // One product is at most 128 * 128 = 16,384, so the 32-bit sum holds for any codes up to n =
  // 131,071.
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int16_t>(a[i]) * static_cast<std::int16_t>(b[i]);
  return sum;
}

void Int8Vectors::reserve(std::size_t rows) {
  _ids.reserve(rows);
  _codes.reserve(rows * _dim);
  _inverseNorms.reserve(rows);
}

void Int8Vectors::append(std::int64_t id, std::span<const std::int8_t> codes) {
  // Checked before anything is stored, as a row of another length would shift every row after it.
  if (codes.size() != _dim) {
    throw std::invalid_argument("a vector of " + std::to_string(codes.size()) + " codes in a matrix of " +
                                std::to_string(_dim));
  }
  _ids.push_back(id);
  _codes.insert(_codes.end(), codes.begin(), codes.end());
  const std::int32_t squares = int8Dot(codes.data(), codes.data(), _dim);
  // A row (3, 4) has squares 25 and stores 0.2. Zero is stored for a row of zeros, which avoids a
  // division by zero.
  _inverseNorms.push_back(squares > 0 ? static_cast<float>(1.0 / std::sqrt(static_cast<double>(squares))) : 0.0F);
}

std::size_t Int8Vectors::rowOf(std::int64_t id) const {
  // With duplicate ids the earliest row is found.
  return static_cast<std::size_t>(std::find(_ids.begin(), _ids.end(), id) - _ids.begin());
}

std::vector<float> Int8Vectors::cosines(std::span<const std::int8_t> query) const {
  if (query.size() != _dim) throw std::invalid_argument("a query of another length than the matrix's rows");
  const std::int32_t squares = int8Dot(query.data(), query.data(), _dim);
  const float queryInverse = squares > 0 ? static_cast<float>(1.0 / std::sqrt(static_cast<double>(squares))) : 0.0F;
  std::vector<float> scores(rows());
  const std::int8_t* codes = _codes.data();
  for (std::size_t r = 0; r < scores.size(); ++r) {
    scores[r] = static_cast<float>(int8Dot(query.data(), codes + r * _dim, _dim)) * _inverseNorms[r] * queryInverse;
  }
  return scores;
}

std::vector<SimilarRow> Int8Vectors::mostSimilar(std::size_t reference, std::size_t count) const {
  if (reference >= rows()) return {};
  const std::vector<float> scores = cosines(row(reference));
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Each position still holds its own number here, so this takes out the reference itself. It has
  // to come before the sort.
  order.erase(order.begin() + static_cast<std::ptrdiff_t>(reference));
  const std::size_t kept = std::min(count, order.size());
  // partial_sort is not stable, so the row number must settle equal scores.
  const auto better = [&](std::size_t a, std::size_t b) { return scores[a] > scores[b] || (scores[a] == scores[b] && a < b); };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), better);
  std::vector<SimilarRow> similar;
  similar.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) similar.push_back(SimilarRow{order[i], scores[order[i]]});
  return similar;
}

}  // namespace zentu
