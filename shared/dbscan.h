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

}  // namespace zentu
