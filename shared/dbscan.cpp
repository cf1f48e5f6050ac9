#include "shared/dbscan.h"

#include "shared/routine_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

// The pass over all pairs is the whole cost of a clustering (20,000 faces of 512 values make
// 1e11 multiply-adds). It runs in single precision, eight lanes to a register, and only the
// pairs whose single-precision product lies too close to the threshold to be sure of its side
// are summed again in double, in order; so every decision is the one the plain double sum would
// make, at the speed of the single-precision pass.
#if defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define ZENTU_PAIR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZENTU_PAIR_CLONES
#endif

namespace zentu {
namespace {

constexpr std::size_t kDotLanes = 8;
constexpr std::size_t kTileRows = 4;     // rows of one register tile
constexpr std::size_t kTileColumns = 3;  // columns of one register tile
constexpr std::size_t kBlock = 96;       // vectors of one cache block (96 x 512 floats = 192 KiB)

double sequentialDot(const float* a, const float* b, std::size_t dimension) {
  double sum = 0;
  for (std::size_t k = 0; k < dimension; ++k) sum += static_cast<double>(a[k]) * b[k];
  return sum;
}

// The dot products of kTileRows rows with kTileColumns columns, in single precision. Built for
// AVX2 as well, chosen at load time; it calls nothing, so the clones stay self-contained.
ZENTU_PAIR_CLONES
void registerTile(const float* const* rows, const float* const* columns, std::size_t dimension,
                         float (&out)[kTileRows][kTileColumns]) {
  float acc[kTileRows][kTileColumns][kDotLanes] = {};
  std::size_t k = 0;
  for (; k + kDotLanes <= dimension; k += kDotLanes) {
    for (std::size_t r = 0; r < kTileRows; ++r) {
      for (std::size_t c = 0; c < kTileColumns; ++c) {
        for (std::size_t l = 0; l < kDotLanes; ++l) acc[r][c][l] += rows[r][k + l] * columns[c][k + l];
      }
    }
  }
  for (std::size_t r = 0; r < kTileRows; ++r) {
    for (std::size_t c = 0; c < kTileColumns; ++c) {
      float sum = 0;
      for (std::size_t l = 0; l < kDotLanes; ++l) sum += acc[r][c][l];
      for (std::size_t tail = k; tail < dimension; ++tail) sum += rows[r][tail] * columns[c][tail];
      out[r][c] = sum;
    }
  }
}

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
          registerTile(rows, columns, d, tile);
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

void normalise(float* v, std::size_t dimension) {
  const double norm = std::sqrt(sequentialDot(v, v, dimension));
  if (norm == 0) return;
  for (std::size_t k = 0; k < dimension; ++k) v[k] = static_cast<float>(v[k] / norm);
}

// The similarities of kTileRows points to every centroid, in single precision, the points' rows
// one after the other in `out`: rounding here can only move a point to a neighbouring list,
// never decide a neighbour.
void centroidSimilarities(const float* const* rows, const std::vector<float>& centroids, std::size_t lists,
                          std::size_t dimension, std::vector<float>& out) {
  out.resize(kTileRows * lists);
  float tile[kTileRows][kTileColumns];
  for (std::size_t c = 0; c < lists; c += kTileColumns) {
    const float* columns[kTileColumns];
    for (std::size_t k = 0; k < kTileColumns; ++k) columns[k] = centroids.data() + std::min(c + k, lists - 1) * dimension;
    registerTile(rows, columns, dimension, tile);
    for (std::size_t r = 0; r < kTileRows; ++r) {
      for (std::size_t k = 0; k < kTileColumns && c + k < lists; ++k) out[r * lists + c + k] = tile[r][k];
    }
  }
}

// The `wanted` nearest of the centroids whose similarities are given, nearest first (ties to the
// lower list).
void nearestCentroids(const float* similarities, std::size_t lists, std::size_t wanted,
                      std::vector<std::pair<float, std::uint32_t>>& scratch, std::uint32_t* out) {
  scratch.clear();
  for (std::size_t c = 0; c < lists; ++c) {
    // A value that is not a number counts as farthest, so that the order stays a strict one.
    const float similarity = similarities[c];
    scratch.emplace_back(std::isnan(similarity) ? std::numeric_limits<float>::infinity() : -similarity,
                         static_cast<std::uint32_t>(c));
  }
  std::partial_sort(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(wanted), scratch.end());
  for (std::size_t w = 0; w < wanted; ++w) out[w] = scratch[w].second;
}

// Calls `visit(point, similarities)` for `points` points spread evenly over the `total` of the
// values (every one when they are as many), kTileRows at a time.
template <typename Visit>
void forEachPointsSimilarities(const float* values, std::size_t points, std::size_t total, std::size_t dimension, const std::vector<float>& centroids, std::size_t lists,
                               std::vector<float>& similarities, Visit visit) {
  for (std::size_t at = 0; at < points; at += kTileRows) {
    const float* rows[kTileRows];
    for (std::size_t r = 0; r < kTileRows; ++r) {
      rows[r] = values + (std::min(at + r, points - 1) * total / points) * dimension;
    }
    centroidSimilarities(rows, centroids, lists, dimension, similarities);
    for (std::size_t r = 0; r < kTileRows && at + r < points; ++r) {
      visit((at + r) * total / points, similarities.data() + r * lists);
    }
  }
}

ListIndex buildListIndex(const float* values, std::size_t count, std::size_t dimension, std::size_t lists,
                         std::size_t probeCount) {
  // Evenly spaced points seed the centroids and make the sample; nothing here is random, so a
  // library regroups the same way every time.
  constexpr std::size_t kSamplePerList = 32;
  constexpr int kRounds = 4;
  const std::size_t sampleCount = std::min(count, lists * kSamplePerList);
  std::vector<float> centroids(lists * dimension);
  for (std::size_t c = 0; c < lists; ++c) {
    std::copy_n(values + (c * count / lists) * dimension, dimension, centroids.data() + c * dimension);
    normalise(centroids.data() + c * dimension, dimension);
  }
  std::vector<std::pair<float, std::uint32_t>> scratch;
  std::vector<float> similarities;
  std::vector<double> sums(lists * dimension);
  std::vector<std::size_t> sizes(lists);
  for (int round = 0; round < kRounds; ++round) {
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(sizes.begin(), sizes.end(), 0);
    forEachPointsSimilarities(values, sampleCount, count, dimension, centroids, lists, similarities,
                              [&](std::size_t point, const float* toCentroids) {
                                std::uint32_t nearest = 0;
                                nearestCentroids(toCentroids, lists, 1, scratch, &nearest);
                                ++sizes[nearest];
                                const float* v = values + point * dimension;
                                for (std::size_t k = 0; k < dimension; ++k) sums[nearest * dimension + k] += v[k];
                              });
    for (std::size_t c = 0; c < lists; ++c) {
      if (sizes[c] == 0) continue;  // an empty list keeps its centroid
      for (std::size_t k = 0; k < dimension; ++k) centroids[c * dimension + k] = static_cast<float>(sums[c * dimension + k]);
      normalise(centroids.data() + c * dimension, dimension);
    }
  }
  ListIndex index;
  index.probeCount = probeCount;
  index.listOf.resize(count);
  index.probes.resize(count * probeCount);
  index.members.resize(lists);
  // In index order, so that every list's members are too.
  forEachPointsSimilarities(values, count, count, dimension, centroids, lists, similarities,
                            [&](std::size_t point, const float* toCentroids) {
                              std::uint32_t* probes = index.probes.data() + point * probeCount;
                              nearestCentroids(toCentroids, lists, probeCount, scratch, probes);
                              index.listOf[point] = probes[0];
                              index.members[probes[0]].push_back(static_cast<std::uint32_t>(point));
                            });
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
        registerTile(rows, columns, d, tile);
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
