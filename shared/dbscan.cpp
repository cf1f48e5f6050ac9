// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/dbscan.h"

#include "shared/coarse_quantiser.h"
#include "shared/routine_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace zentu {
namespace {

// The pass over all pairs is the whole cost of a clustering (20,000 faces of 512 values make
// 1e11 multiply-adds). It runs in single precision, eight lanes to a register, and only the
// pairs whose single-precision product lies too close to the threshold to be sure of its side
// are summed again in double, in order; so every decision is the one the plain double sum would
// make, at the speed of the single-precision pass.

constexpr std::size_t kTileRows = kDotTileRows;
constexpr std::size_t kTileColumns = kDotTileColumns;
constexpr std::size_t kBlock = 96;  // vectors of one cache block (96 x 512 floats = 192 KiB)

class DisjointSets {
 public:
  explicit DisjointSets(std::size_t count) : _parent(count) {
    for (std::size_t i = 0; i < count; ++i) _parent[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint32_t x) {
    while (_parent[x] != x) {
      _parent[x] = _parent[_parent[x]];
      x = _parent[x];
    }
    return x;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (a < b) std::swap(a, b);
    _parent[a] = b;  // the smaller index is the root, which keeps trees shallow enough here
  }

 private:
  std::vector<std::uint32_t> _parent;
};

struct PairPass {
  const float* values;
  std::size_t count;
  std::size_t dimension;
  int minPoints;
  double minSimilarity;
  std::vector<double> norms;
  double errorFactor;  // bound of the single-precision error per unit of |a| |b|
  double screen;       // below this no pair can be a neighbour, whatever its vectors' lengths

  // Neighbourhood sizes, the point itself included.
  std::vector<std::uint32_t> sizes;
  DisjointSets sets;
  // Neighbour pairs seen while one end was not (yet) known to be a core point. A point stops
  // adding to this list once it has minPoints - 1 neighbours, so it holds fewer than
  // count x minPoints pairs, and none at all with minPoints 2.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;

  PairPass(const float* v, std::size_t n, std::size_t d, int minPts, double minSim)
      : values(v), count(n), dimension(d), minPoints(minPts), minSimilarity(minSim), norms(n), sizes(n, 1), sets(n) {
    double longest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      norms[i] = std::sqrt(sequentialDot(v + i * d, v + i * d, d));
      longest = std::max(longest, norms[i]);
    }
    // The rounding of a single-precision dot product of length d is at most about
    // d x 2^-24 x |a| |b|, whatever the order of the sum; twice that leaves room for the lanes'
    // partial sums and the products themselves.
    const double unit = std::ldexp(1.0, -24);
    errorFactor = 2.0 * (static_cast<double>(d) + 2.0) * unit + 1e-12;
    screen = minSimilarity - errorFactor * longest * longest - 1e-9;
  }

  bool isCore(std::uint32_t i) const { return sizes[i] >= static_cast<std::uint32_t>(minPoints); }

  void consider(std::size_t i, std::size_t j, float single) {
    const double approximate = single;
    bool neighbour;
    if (std::isfinite(approximate)) {
      if (approximate < screen) return;
      const double margin = errorFactor * norms[i] * norms[j];
      neighbour = std::abs(approximate - minSimilarity) <= margin
                      ? sequentialDot(values + i * dimension, values + j * dimension, dimension) >= minSimilarity
                      : approximate >= minSimilarity;
    } else {
      // Single precision overflowed (or met a value that is not a number): only the double sum
      // can tell.
      neighbour = sequentialDot(values + i * dimension, values + j * dimension, dimension) >= minSimilarity;
    }
    if (!neighbour) return;
    const auto a = static_cast<std::uint32_t>(i);
    const auto b = static_cast<std::uint32_t>(j);
    ++sizes[a];
    ++sizes[b];
    if (isCore(a) && isCore(b)) {
      sets.unite(a, b);
    } else {
      pending.emplace_back(a, b);
    }
  }
};

void visitAllPairs(PairPass& pass) {
  const std::size_t n = pass.count;
  const std::size_t d = pass.dimension;
  const float* values = pass.values;
  const auto rowOf = [&](std::size_t index, std::size_t limit) { return values + std::min(index, limit - 1) * d; };
  float tile[kTileRows][kTileColumns];
  for (std::size_t blockI = 0; blockI < n; blockI += kBlock) {
    const std::size_t endI = std::min(blockI + kBlock, n);
    for (std::size_t blockJ = blockI; blockJ < n; blockJ += kBlock) {
      const std::size_t endJ = std::min(blockJ + kBlock, n);
      for (std::size_t i = blockI; i < endI; i += kTileRows) {
        const float* rows[kTileRows];
        for (std::size_t r = 0; r < kTileRows; ++r) rows[r] = rowOf(i + r, endI);
        // Only pairs i < j: in the diagonal block the columns start at the tile's first row.
        const std::size_t firstJ = blockJ == blockI ? i : blockJ;
        for (std::size_t j = firstJ; j < endJ; j += kTileColumns) {
          const float* columns[kTileColumns];
          for (std::size_t c = 0; c < kTileColumns; ++c) columns[c] = rowOf(j + c, endJ);
          dotTile(rows, columns, d, tile);
          for (std::size_t r = 0; r < kTileRows && i + r < endI; ++r) {
            for (std::size_t c = 0; c < kTileColumns && j + c < endJ; ++c) {
              if (i + r < j + c) pass.consider(i + r, j + c, tile[r][c]);
            }
          }
        }
      }
    }
  }
}

// A coarse quantiser: `lists` directions found by a few rounds of spherical k-means on a sample,
// every point filed under the nearest and told the `probes` nearest (its own first). Two points
// are compared when either one's probes hold the other's list, so that points near each other
// but on either side of a border between lists still meet.
struct ListIndex {
  std::vector<std::uint32_t> listOf;               // per point
  std::vector<std::uint32_t> probes;               // per point, `probeCount` lists, its own first
  std::vector<std::vector<std::uint32_t>> members;  // per list, in index order
  std::size_t probeCount = 0;

  bool reaches(std::uint32_t point, std::uint32_t list) const {
    const std::uint32_t* first = probes.data() + point * probeCount;
    return std::find(first, first + probeCount, list) != first + probeCount;
  }
};

ListIndex buildListIndex(const float* values, std::size_t count, std::size_t dimension, std::size_t lists,
                         std::size_t probeCount) {
  const CoarseQuantiser quantiser = trainCoarseQuantiser(values, count, dimension, lists);
  ListIndex index;
  index.probeCount = probeCount;
  index.probes.resize(count * probeCount);
  nearestLists(quantiser, values, count, probeCount, index.probes.data());
  index.listOf.resize(count);
  index.members.resize(lists);
  // In index order, so that every list's members are too.
  for (std::size_t point = 0; point < count; ++point) {
    index.listOf[point] = index.probes[point * probeCount];
    index.members[index.listOf[point]].push_back(static_cast<std::uint32_t>(point));
  }
  return index;
}

// Each pair of points that meet through the index, once: from the side of the point whose probes
// reach the other's list, or from the lower index when both do.
void visitIndexedPairs(PairPass& pass, const ListIndex& index) {
  const std::size_t d = pass.dimension;
  const float* values = pass.values;
  std::vector<std::vector<std::uint32_t>> askers(index.members.size());
  for (std::size_t i = 0; i < pass.count; ++i) {
    for (std::size_t p = 0; p < index.probeCount; ++p) {
      askers[index.probes[i * index.probeCount + p]].push_back(static_cast<std::uint32_t>(i));
    }
  }
  float tile[kTileRows][kTileColumns];
  for (std::size_t list = 0; list < index.members.size(); ++list) {
    const std::vector<std::uint32_t>& rowsOf = askers[list];
    const std::vector<std::uint32_t>& columnsOf = index.members[list];
    if (rowsOf.empty() || columnsOf.empty()) continue;
    const auto rowOf = [&](const std::vector<std::uint32_t>& points, std::size_t at) {
      return values + static_cast<std::size_t>(points[std::min(at, points.size() - 1)]) * d;
    };
    for (std::size_t i = 0; i < rowsOf.size(); i += kTileRows) {
      const float* rows[kTileRows];
      for (std::size_t r = 0; r < kTileRows; ++r) rows[r] = rowOf(rowsOf, i + r);
      for (std::size_t j = 0; j < columnsOf.size(); j += kTileColumns) {
        const float* columns[kTileColumns];
        for (std::size_t c = 0; c < kTileColumns; ++c) columns[c] = rowOf(columnsOf, j + c);
        dotTile(rows, columns, d, tile);
        for (std::size_t r = 0; r < kTileRows && i + r < rowsOf.size(); ++r) {
          const std::uint32_t asker = rowsOf[i + r];
          for (std::size_t c = 0; c < kTileColumns && j + c < columnsOf.size(); ++c) {
            const std::uint32_t member = columnsOf[j + c];
            if (member == asker) continue;
            if (index.reaches(member, index.listOf[asker]) && member < asker) continue;  // the member's side
            pass.consider(std::min(asker, member), std::max(asker, member), tile[r][c]);
          }
        }
      }
    }
  }
}

void checkArguments(std::span<const float> values, std::size_t count, std::size_t dimension, int minPoints,
                    double minSimilarity) {
  if (minPoints < 1) throw ArgumentError("minPoints", "must be >= 1");
  if (!(minSimilarity >= -1 && minSimilarity <= 1)) throw ArgumentError("minSimilarity", "must be in [-1, 1]");
  if (values.size() != count * dimension) {
    throw ArgumentError("values.length", "must be " + std::to_string(count) + " x " + std::to_string(dimension));
  }
  if (count > UINT32_MAX - 1) throw ArgumentError("count", "too many points");
}

DbscanResult labelsOf(PairPass& pass) {
  const std::size_t count = pass.count;
  DbscanResult result;
  // Core points joined through pairs seen before both ends were known to be core.
  for (const auto& [a, b] : pass.pending) {
    if (pass.isCore(a) && pass.isCore(b)) pass.sets.unite(a, b);
  }
  result.labels.assign(count, kDbscanNoise);
  std::vector<int> clusterOfRoot(count, kDbscanNoise);
  for (std::uint32_t p = 0; p < count; ++p) {
    if (!pass.isCore(p)) continue;
    int& cluster = clusterOfRoot[pass.sets.find(p)];
    if (cluster == kDbscanNoise) cluster = result.clusterCount++;
    result.labels[p] = cluster;
  }
  // A border point belongs to the earliest cluster among its core neighbours: the one whose
  // growth would reach it first. Every pair with a border point is among the pending pairs,
  // since a point that never becomes core never leaves that list's side.
  for (const auto& [a, b] : pass.pending) {
    const bool coreA = pass.isCore(a);
    if (coreA == pass.isCore(b)) continue;
    const std::uint32_t border = coreA ? b : a;
    const int cluster = result.labels[coreA ? a : b];
    int& label = result.labels[border];
    if (label == kDbscanNoise || cluster < label) label = cluster;
  }
  return result;
}

std::vector<float> packed(const std::vector<std::vector<float>>& embeddings) {
  const std::size_t dimension = embeddings.empty() ? 0 : embeddings.front().size();
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    if (embeddings[i].size() != dimension) {
      throw ArgumentError("embeddings[" + std::to_string(i) + "] has length " + std::to_string(embeddings[i].size()) +
                          ", expected " + std::to_string(dimension) + " (all vectors must have the same dimension)");
    }
  }
  std::vector<float> values;
  values.reserve(embeddings.size() * dimension);
  for (const auto& vector : embeddings) values.insert(values.end(), vector.begin(), vector.end());
  return values;
}

}  // namespace

DbscanResult dbscan(std::span<const float> values, std::size_t count, std::size_t dimension, int minPoints,
                    double minSimilarity) {
  checkArguments(values, count, dimension, minPoints, minSimilarity);
  if (count == 0) return {};
  PairPass pass(values.data(), count, dimension, minPoints, minSimilarity);
  visitAllPairs(pass);
  return labelsOf(pass);
}

DbscanResult indexedDbscan(std::span<const float> values, std::size_t count, std::size_t dimension, int minPoints,
                           double minSimilarity, DbscanIndex shape) {
  checkArguments(values, count, dimension, minPoints, minSimilarity);
  if (count == 0) return {};
  if (shape.lists == 0) {
    if (count <= kDbscanAllPairsUpTo) return dbscan(values, count, dimension, minPoints, minSimilarity);
    shape.lists = static_cast<std::size_t>(std::sqrt(static_cast<double>(count)));
  }
  shape.lists = std::min(shape.lists, count);
  shape.probes = std::clamp<std::size_t>(shape.probes == 0 ? kDbscanDefaultProbes : shape.probes, 1, shape.lists);
  const ListIndex index = buildListIndex(values.data(), count, dimension, shape.lists, shape.probes);
  PairPass pass(values.data(), count, dimension, minPoints, minSimilarity);
  visitIndexedPairs(pass, index);
  return labelsOf(pass);
}

DbscanResult dbscan(const std::vector<std::vector<float>>& embeddings, int minPoints, double minSimilarity) {
  const std::vector<float> values = packed(embeddings);
  return dbscan(values, embeddings.size(), embeddings.empty() ? 0 : embeddings.front().size(), minPoints,
                minSimilarity);
}

DbscanResult indexedDbscan(const std::vector<std::vector<float>>& embeddings, int minPoints, double minSimilarity,
                           DbscanIndex shape) {
  const std::vector<float> values = packed(embeddings);
  return indexedDbscan(values, embeddings.size(), embeddings.empty() ? 0 : embeddings.front().size(), minPoints,
                       minSimilarity, shape);
}

}  // namespace zentu
