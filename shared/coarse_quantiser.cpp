// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/coarse_quantiser.h"

#include "shared/scan_clones.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zentu {
namespace {

// Files vectors under a small set of unit directions, scored by dot product. Training and filing
// share one path: forEachPointsSimilarities hands over the vectors four at a time,
// centroidSimilarities scores them against the directions through dotTile, and nearestOf ranks the
// results. Training seeds the directions from the data, then in each round sums the sampled
// vectors filed under a direction and makes that sum the new direction. A trained quantiser is
// only read by nearestLists, which needs directions of the same dimension as its vectors.
constexpr std::size_t kDotLanes = 8;

void normalise(float* v, std::size_t dimension) {
  const double norm = std::sqrt(sequentialDot(v, v, dimension));
  // A vector of zeros has no direction; it stays as it is, since dividing by its norm would fill
  // it with NaN.
  if (norm == 0) return;
  for (std::size_t k = 0; k < dimension; ++k) v[k] = static_cast<float>(v[k] / norm);
}

// The similarities of kDotTileRows vectors to every direction, the rows one after the other in
// `out`.
void centroidSimilarities(const float* const* rows, const CoarseQuantiser& quantiser, std::vector<float>& out) {
  const std::size_t lists = quantiser.lists;
  out.resize(kDotTileRows * lists);
  float tile[kDotTileRows][kDotTileColumns];
  for (std::size_t c = 0; c < lists; c += kDotTileColumns) {
    const float* columns[kDotTileColumns];
    for (std::size_t k = 0; k < kDotTileColumns; ++k) {
      // A tile has a fixed width, so the last one repeats the final direction to fill its columns.
      // With 4 lists the second tile gets direction 3 three times, and the bound on c + k below
      // keeps just the first result.
      columns[k] = quantiser.centroids.data() + std::min(c + k, lists - 1) * quantiser.dimension;
    }
    dotTile(rows, columns, quantiser.dimension, tile);
    for (std::size_t r = 0; r < kDotTileRows; ++r) {
      for (std::size_t k = 0; k < kDotTileColumns && c + k < lists; ++k) out[r * lists + c + k] = tile[r][k];
    }
  }
}

// The `wanted` nearest of the directions whose similarities are given, nearest first (ties to the
// lower list).
void nearestOf(const float* similarities, std::size_t lists, std::size_t wanted,
               std::vector<std::pair<float, std::uint32_t>>& scratch, std::uint32_t* out) {
  scratch.clear();
  for (std::size_t c = 0; c < lists; ++c) {
    // A value that is not a number counts as farthest, so that the order stays a strict one.
    const float similarity = similarities[c];
    // Negated, so that the ascending sort puts the greatest similarity first; equal values then
    // fall to the pair's second member, the lower list number.
    scratch.emplace_back(std::isnan(similarity) ? std::numeric_limits<float>::infinity() : -similarity,
                         static_cast<std::uint32_t>(c));
  }
  std::partial_sort(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(wanted), scratch.end());
  for (std::size_t w = 0; w < wanted; ++w) out[w] = scratch[w].second;
}

// Calls `visit(point, similarities)` for `points` points spread evenly over the `total` vectors
// (every one when they are as many), kDotTileRows at a time.
template <typename Visit>
void forEachPointsSimilarities(const float* values, std::size_t points, std::size_t total,
                               const CoarseQuantiser& quantiser, Visit visit) {
  std::vector<float> similarities;
  for (std::size_t at = 0; at < points; at += kDotTileRows) {
    const float* rows[kDotTileRows];
    for (std::size_t r = 0; r < kDotTileRows; ++r) {
      // Multiplying before dividing spreads the points: 3 points over 10 vectors take vectors 0, 3
      // and 6. Rows past the last point repeat it, here vector 6, to fill the tile, and the loop
      // below does not visit them.
      rows[r] = values + (std::min(at + r, points - 1) * total / points) * quantiser.dimension;
    }
    centroidSimilarities(rows, quantiser, similarities);
    for (std::size_t r = 0; r < kDotTileRows && at + r < points; ++r) {
      visit((at + r) * total / points, similarities.data() + r * quantiser.lists);
    }
  }
}

}  // namespace

ZENTU_SCAN_CLONES
void dotTile(const float* const* rows, const float* const* columns, std::size_t dimension,
             float (&out)[kDotTileRows][kDotTileColumns]) {
  // Each lane keeps its own running sum, so the inner loop can use one vector register without
  // changing the order of the floating-point additions.
  float acc[kDotTileRows][kDotTileColumns][kDotLanes] = {};
  std::size_t k = 0;
  for (; k + kDotLanes <= dimension; k += kDotLanes) {
    for (std::size_t r = 0; r < kDotTileRows; ++r) {
      for (std::size_t c = 0; c < kDotTileColumns; ++c) {
        for (std::size_t l = 0; l < kDotLanes; ++l) acc[r][c][l] += rows[r][k + l] * columns[c][k + l];
      }
    }
  }
  for (std::size_t r = 0; r < kDotTileRows; ++r) {
    for (std::size_t c = 0; c < kDotTileColumns; ++c) {
      float sum = 0;
      for (std::size_t l = 0; l < kDotLanes; ++l) sum += acc[r][c][l];
      // The values left over when the dimension is no multiple of eight: for 20 values the lanes
      // cover 0 to 15 and this adds 16 to 19.
      for (std::size_t tail = k; tail < dimension; ++tail) sum += rows[r][tail] * columns[c][tail];
      out[r][c] = sum;
    }
  }
}

// Sums in the order dotTile uses: the eight lanes, then their total, then the leftover values.
ZENTU_SCAN_CLONES
void dotRow(const float* row, const float* const* columns, std::size_t dimension, float (&out)[kDotRowColumns]) {
  float acc[kDotRowColumns][kDotLanes] = {};
  std::size_t k = 0;
  for (; k + kDotLanes <= dimension; k += kDotLanes) {
    for (std::size_t c = 0; c < kDotRowColumns; ++c) {
      for (std::size_t l = 0; l < kDotLanes; ++l) acc[c][l] += row[k + l] * columns[c][k + l];
    }
  }
  for (std::size_t c = 0; c < kDotRowColumns; ++c) {
    float sum = 0;
    for (std::size_t l = 0; l < kDotLanes; ++l) sum += acc[c][l];
    for (std::size_t tail = k; tail < dimension; ++tail) sum += row[tail] * columns[c][tail];
    out[c] = sum;
  }
}

double sequentialDot(const float* a, const float* b, std::size_t dimension) {
  double sum = 0;
  // The product of two floats is exact in double, so rounding comes from the additions alone.
  for (std::size_t k = 0; k < dimension; ++k) sum += static_cast<double>(a[k]) * b[k];
  return sum;
}

CoarseQuantiser trainCoarseQuantiser(const float* values, std::size_t count, std::size_t dimension,
                                     std::size_t lists) {
  // Evenly spaced vectors seed the directions and make the sample.
  constexpr std::size_t kSamplePerList = 32;
  constexpr int kRounds = 4;
  // 10 lists sample 320 of 1000 vectors, but all of 100 vectors.
  const std::size_t sampleCount = std::min(count, lists * kSamplePerList);
  CoarseQuantiser quantiser{lists, dimension, std::vector<float>(lists * dimension)};
  float* centroids = quantiser.centroids.data();
  for (std::size_t c = 0; c < lists; ++c) {
    // 4 lists over 10 vectors start from vectors 0, 2, 5 and 7. As lists is at most count, no
    // vector seeds two directions.
    std::copy_n(values + (c * count / lists) * dimension, dimension, centroids + c * dimension);
    normalise(centroids + c * dimension, dimension);
  }
  std::vector<std::pair<float, std::uint32_t>> scratch;
  std::vector<double> sums(lists * dimension);
  std::vector<std::size_t> sizes(lists);
  for (int round = 0; round < kRounds; ++round) {
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(sizes.begin(), sizes.end(), 0);
    // The directions stay fixed while the sums gather, so every point of a round is measured
    // against the same set, whatever the visiting order.
    forEachPointsSimilarities(values, sampleCount, count, quantiser, [&](std::size_t point, const float* toCentroids) {
      std::uint32_t nearest = 0;
      nearestOf(toCentroids, lists, 1, scratch, &nearest);
      ++sizes[nearest];
      const float* v = values + point * dimension;
      for (std::size_t k = 0; k < dimension; ++k) sums[nearest * dimension + k] += v[k];
    });
    for (std::size_t c = 0; c < lists; ++c) {
      if (sizes[c] == 0) continue;  // an empty list keeps its direction
      // The sum is not divided by the list's size, because normalising takes out any common
      // factor.
      for (std::size_t k = 0; k < dimension; ++k) centroids[c * dimension + k] = static_cast<float>(sums[c * dimension + k]);
      normalise(centroids + c * dimension, dimension);
    }
  }
  return quantiser;
}

void nearestLists(const CoarseQuantiser& quantiser, const float* values, std::size_t count, std::size_t probes,
                  std::uint32_t* out) {
  std::vector<std::pair<float, std::uint32_t>> scratch;
  // With as many points as vectors, `point` is the vector's own index, which places its results in
  // `out`. A count of zero visits nothing and leaves `out` untouched.
  forEachPointsSimilarities(values, count, count, quantiser, [&](std::size_t point, const float* toCentroids) {
    nearestOf(toCentroids, quantiser.lists, probes, scratch, out + point * probes);
  });
}

}  // namespace zentu
