// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pieces shared by the searches over face vectors that compare each vector only with those
// filed near it: a register tile of single-precision dot products, and a coarse quantiser (a few
// unit directions found by spherical k-means, each vector filed under the nearest). Nothing here
// is random, so the same vectors are always filed the same way.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentu {

inline constexpr std::size_t kDotTileRows = 4;
inline constexpr std::size_t kDotTileColumns = 3;

// The dot products of kDotTileRows rows with kDotTileColumns columns of `dimension` values, in
// single precision, eight lanes to a register (built for AVX2 as well, chosen at load time).
void dotTile(const float* const* rows, const float* const* columns, std::size_t dimension,
             float (&out)[kDotTileRows][kDotTileColumns]);

inline constexpr std::size_t kDotRowColumns = 6;

// The dot products of one row with kDotRowColumns columns, the same way.
void dotRow(const float* row, const float* const* columns, std::size_t dimension, float (&out)[kDotRowColumns]);

// The dot product of `dimension` values summed in double, in order.
double sequentialDot(const float* a, const float* b, std::size_t dimension);

// `lists` unit directions of `dimension` values, one after the other.
struct CoarseQuantiser {
  std::size_t lists = 0;
  std::size_t dimension = 0;
  std::vector<float> centroids;
};

// The directions of `lists` groups of the `count` vectors in `values` (1 <= lists <= count):
// a few rounds of spherical k-means on a sample spread evenly over them.
CoarseQuantiser trainCoarseQuantiser(const float* values, std::size_t count, std::size_t dimension,
                                     std::size_t lists);

// For each of the `count` vectors, its `probes` nearest directions (1 <= probes <= lists),
// nearest first and ties to the lower list, written `probes` at a time to `out`. Rounding can
// only move a vector to a neighbouring list.
void nearestLists(const CoarseQuantiser& quantiser, const float* values, std::size_t count, std::size_t probes,
                  std::uint32_t* out);

}  // namespace zentu
