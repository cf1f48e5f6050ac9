// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Density-based clustering of embeddings by their dot products (cosine similarity for unit
// vectors): two points are neighbours when their dot product, accumulated in double, is at least
// the minimum similarity; a point whose neighbourhood (itself included) holds at least
// `minPoints` points is a core point; core points that are neighbours share a cluster, and a
// point that is not a core point joins the first cluster (by index) of a core neighbour, or is
// noise. Clusters are numbered in the order of their first core point.
//
// That is the result of the textbook scan (each unvisited point in order starts a cluster when it
// is a core point and the cluster is grown breadth-first), computed instead in one cache-blocked
// pass over the pairs: the work is one dot product per pair, and memory stays linear in the
// number of points (no matrix of all pairs is ever held).

#include <cstddef>
#include <span>
#include <vector>

namespace zentu {

inline constexpr int kDbscanNoise = -1;

struct DbscanResult {
  std::vector<int> labels;  // one per point: kDbscanNoise, or the cluster index from 0
  int clusterCount = 0;

  bool operator==(const DbscanResult&) const = default;
};

// `values` holds `count` vectors of `dimension` values, one after the other.
// Throws an ArgumentError when minPoints is below 1, minSimilarity is outside [-1, 1] or the
// values do not fill count x dimension.
DbscanResult dbscan(std::span<const float> values, std::size_t count, std::size_t dimension, int minPoints,
                    double minSimilarity);

// The same over separate vectors, which must all have the length of the first (else an
// ArgumentError naming the first that does not).
DbscanResult dbscan(const std::vector<std::vector<float>>& embeddings, int minPoints, double minSimilarity);

// Up to this many points the indexed clustering compares every pair (a fraction of a second at
// 512 values); past it, the pass over all pairs grows with the square of the count.
inline constexpr std::size_t kDbscanAllPairsUpTo = 4096;
inline constexpr std::size_t kDbscanDefaultProbes = 6;

// How the indexed clustering finds candidate neighbours: the points are filed under `lists`
// directions (a few rounds of spherical k-means; 0 chooses the square root of the count, and
// every pair up to kDbscanAllPairsUpTo points), and each point is compared with the points of
// its `probes` nearest lists (0 chooses kDbscanDefaultProbes).
struct DbscanIndex {
  std::size_t lists = 0;
  std::size_t probes = 0;
};

// DBSCAN as above over the pairs that meet through the index: each decision on a pair compared is
// the one `dbscan` makes, but a neighbour filed in a list beyond either point's probes is missed,
// which can split a cluster or leave a point noise. With one list, or as many probes as lists,
// the result is `dbscan`'s. The work is about count x (count / lists) x probes dot products,
// count^1.5 with the default shape, and memory stays linear in the count.
DbscanResult indexedDbscan(std::span<const float> values, std::size_t count, std::size_t dimension, int minPoints,
                           double minSimilarity, DbscanIndex shape = {});
DbscanResult indexedDbscan(const std::vector<std::vector<float>>& embeddings, int minPoints, double minSimilarity,
                           DbscanIndex shape = {});

}  // namespace zentu
