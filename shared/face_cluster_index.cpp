// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/face_cluster_index.h"

#include "shared/coarse_quantiser.h"
#include "shared/routine_errors.h"
#include "shared/scan_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace zentu {
namespace {

constexpr std::size_t kDimension = kFaceEmbeddingLength;
constexpr std::size_t kSketchBits = 64 * kFaceSketchWords;
static_assert(std::has_single_bit(kDimension) && kSketchBits <= kDimension);

// The rounding of a single-precision dot product of 512 values is at most about
// 512 x 2^-24 x |a| |b|, whatever the order of the sum; twice that leaves room for the lanes'
// partial sums (as in the regrouping's pass over pairs).
const double kErrorFactor = 2.0 * (static_cast<double>(kDimension) + 2.0) * std::ldexp(1.0, -24) + 1e-12;

struct Candidate {
  std::uint32_t position;
  float single;
};

// The signs of the rotation's two rounds, fixed so that a sketch never changes between runs.
struct RotationSigns {
  std::array<std::array<float, kDimension>, 2> rounds{};
  RotationSigns() {
    std::uint64_t state = 0x5eed'f00d'cafe'2024ULL;
    for (auto& round : rounds) {
      for (float& sign : round) {
        // splitmix64
        std::uint64_t z = (state += 0x9e37'79b9'7f4a'7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
        sign = ((z ^ (z >> 31)) & 1) != 0 ? 1.0f : -1.0f;
      }
    }
  }
};

const RotationSigns& rotationSigns() {
  static const RotationSigns signs;
  return signs;
}

// Walsh-Hadamard transform in place (unscaled: only the signs are kept).
ZENTU_SCAN_CLONES
void hadamard(std::array<float, kDimension>& x) {
  for (std::size_t half = 1; half < kDimension; half *= 2) {
    for (std::size_t start = 0; start < kDimension; start += 2 * half) {
      for (std::size_t i = start; i < start + half; ++i) {
        const float a = x[i], b = x[i + half];
        x[i] = a + b;
        x[i + half] = a - b;
      }
    }
  }
}

// The bits each person's sketch differs in from the face's, one count a person.
ZENTU_SCAN_CLONES
void sketchDistances(const FaceSketch* sketches, std::size_t count, const FaceSketch& face, std::uint16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    unsigned bits = 0;
    for (std::size_t w = 0; w < kFaceSketchWords; ++w) bits += static_cast<unsigned>(std::popcount(sketches[i][w] ^ face[w]));
    out[i] = static_cast<std::uint16_t>(bits);
  }
}

}  // namespace

FaceSketch faceSketch(std::span<const float> vector) {
  const RotationSigns& signs = rotationSigns();
  std::array<float, kDimension> turned;
  for (std::size_t k = 0; k < kDimension; ++k) turned[k] = vector[k] * signs.rounds[0][k];
  hadamard(turned);
  for (std::size_t k = 0; k < kDimension; ++k) turned[k] *= signs.rounds[1][k];
  hadamard(turned);
  FaceSketch sketch{};
  for (std::size_t bit = 0; bit < kSketchBits; ++bit) {
    if (turned[bit] > 0) sketch[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return sketch;
}

FaceClusterIndex::FaceClusterIndex(std::span<const ClusterRepresentative> clusters, FaceClusterIndexShape shape)
    : _shape(shape) {
  _shape.candidates = std::max<std::size_t>(_shape.candidates, 1);
  const auto held = static_cast<std::size_t>(std::ranges::count_if(
      clusters, [](const ClusterRepresentative& cluster) { return cluster.embedding.size() >= kDimension; }));
  _values.reserve(held * kDimension);
  _norms.reserve(held);
  _ids.reserve(held);
  _sketches.reserve(held);
  for (const ClusterRepresentative& cluster : clusters) add(cluster);
}

void FaceClusterIndex::add(const ClusterRepresentative& cluster) {
  if (cluster.embedding.size() < kDimension) return;
  const auto position = static_cast<std::uint32_t>(_ids.size());
  _values.insert(_values.end(), cluster.embedding.begin(), cluster.embedding.begin() + kDimension);
  _ids.push_back(cluster.clusterId);
  _norms.push_back(std::sqrt(sequentialDot(_vector(position), _vector(position), kDimension)));
  _sketches.push_back(faceSketch(cluster.embedding));
}

std::vector<std::uint32_t> FaceClusterIndex::_closestBySketch(std::span<const float> face) const {
  const std::size_t count = _ids.size();
  std::vector<std::uint16_t> distances(count);
  sketchDistances(_sketches.data(), count, faceSketch(face), distances.data());
  // The fewest differing bits that `candidates` people reach; every one at it is taken, so that
  // which of equally close people are compared never depends on where the count ends.
  std::array<std::size_t, kSketchBits + 1> histogram{};
  for (const std::uint16_t d : distances) ++histogram[d];
  std::size_t cutoff = 0;
  for (std::size_t reached = 0; cutoff < kSketchBits; ++cutoff) {
    reached += histogram[cutoff];
    if (reached >= _shape.candidates) break;
  }
  std::vector<std::uint32_t> closest;
  closest.reserve(_shape.candidates);
  for (std::size_t i = 0; i < count; ++i) {
    if (distances[i] <= cutoff) closest.push_back(static_cast<std::uint32_t>(i));
  }
  return closest;
}

std::optional<NearestCluster> FaceClusterIndex::nearest(std::span<const float> face) const {
  if (face.size() != kDimension) {
    throw ArgumentError("face.length", "must be " + std::to_string(kDimension) + ", got " + std::to_string(face.size()));
  }
  if (_ids.empty()) return std::nullopt;

  std::vector<std::uint32_t> compared;
  if (_sketched()) {
    compared = _closestBySketch(face);
  } else {
    compared.resize(_ids.size());
    for (std::size_t i = 0; i < compared.size(); ++i) compared[i] = static_cast<std::uint32_t>(i);
  }

  // Every person compared in single precision first, in runs of kDotRowColumns.
  std::vector<Candidate> candidates;
  candidates.reserve(compared.size());
  float out[kDotRowColumns];
  for (std::size_t at = 0; at < compared.size(); at += kDotRowColumns) {
    const float* columns[kDotRowColumns];
    for (std::size_t c = 0; c < kDotRowColumns; ++c) columns[c] = _vector(compared[std::min(at + c, compared.size() - 1)]);
    dotRow(face.data(), columns, kDimension, out);
    for (std::size_t c = 0; c < kDotRowColumns && at + c < compared.size(); ++c) {
      candidates.push_back(Candidate{compared[at + c], out[c]});
    }
  }

  // Only those that single precision cannot tell from the best are summed again in double; of
  // them the answer is chosen as nearestCluster chooses, in the people's order (the candidates'
  // order).
  const double faceNorm = std::sqrt(sequentialDot(face.data(), face.data(), kDimension));
  const auto margin = [&](const Candidate& c) { return kErrorFactor * faceNorm * _norms[c.position]; };
  double bestLow = -INFINITY;
  bool unsure = false;  // a product that overflowed or is not a number: only the double sum can tell
  for (const Candidate& c : candidates) {
    if (!std::isfinite(c.single)) {
      unsure = true;
      continue;
    }
    bestLow = std::max(bestLow, c.single - margin(c));
  }
  std::optional<NearestCluster> best;
  for (const Candidate& c : candidates) {
    if (!unsure && std::isfinite(c.single) && c.single + margin(c) < bestLow) continue;
    const double similarity = sequentialDot(face.data(), _vector(c.position), kDimension);
    if (!best || similarity > best->similarity) best = NearestCluster{_ids[c.position], similarity};
  }
  return best;
}

}  // namespace zentu
