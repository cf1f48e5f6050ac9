#include "shared/face_cluster_index.h"

#include "shared/routine_errors.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zentu {
namespace {

constexpr std::size_t kDimension = kFaceEmbeddingLength;

// The rounding of a single-precision dot product of 512 values is at most about
// 512 x 2^-24 x |a| |b|, whatever the order of the sum; twice that leaves room for the lanes'
// partial sums (as in the regrouping's pass over pairs).
const double kErrorFactor = 2.0 * (static_cast<double>(kDimension) + 2.0) * std::ldexp(1.0, -24) + 1e-12;

struct Candidate {
  std::uint32_t position;
  float single;
};

}  // namespace

FaceClusterIndex::FaceClusterIndex(std::span<const ClusterRepresentative> clusters, FaceClusterIndexShape shape) {
  for (const ClusterRepresentative& cluster : clusters) {
    if (cluster.embedding.size() < kDimension) continue;
    _values.insert(_values.end(), cluster.embedding.begin(), cluster.embedding.begin() + kDimension);
    _ids.push_back(cluster.clusterId);
  }
  const std::size_t count = _ids.size();
  _norms.resize(count);
  for (std::size_t i = 0; i < count; ++i) _norms[i] = std::sqrt(sequentialDot(_vector(i), _vector(i), kDimension));
  if (count == 0) return;
  std::size_t lists = shape.lists;
  if (lists == 0) {
    lists = count <= kFaceClusterIndexFlatUpTo ? 1 : static_cast<std::size_t>(std::sqrt(static_cast<double>(count)));
  }
  lists = std::min(lists, count);
  if (lists <= 1) return;
  _probes = std::clamp<std::size_t>(shape.probes == 0 ? kFaceClusterIndexDefaultProbes : shape.probes, 1, lists);
  _quantiser = trainCoarseQuantiser(_values.data(), count, kDimension, lists);
  _filings = std::clamp<std::size_t>(shape.filings == 0 ? kFaceClusterIndexDefaultFilings : shape.filings, 1, lists);
  _members.resize(lists);
  std::vector<std::uint32_t> listsOf(count * _filings);
  nearestLists(_quantiser, _values.data(), count, _filings, listsOf.data());
  for (std::size_t i = 0; i < count * _filings; ++i) _members[listsOf[i]].push_back(static_cast<std::uint32_t>(i / _filings));
}

void FaceClusterIndex::add(const ClusterRepresentative& cluster) {
  if (cluster.embedding.size() < kDimension) return;
  const auto position = static_cast<std::uint32_t>(_ids.size());
  _values.insert(_values.end(), cluster.embedding.begin(), cluster.embedding.begin() + kDimension);
  _ids.push_back(cluster.clusterId);
  _norms.push_back(std::sqrt(sequentialDot(_vector(position), _vector(position), kDimension)));
  if (_quantiser.lists == 0) return;
  std::vector<std::uint32_t> lists(_filings);
  nearestLists(_quantiser, _vector(position), 1, _filings, lists.data());
  // After every member so far, so that each list stays in order.
  for (const std::uint32_t list : lists) _members[list].push_back(position);
}

std::optional<NearestCluster> FaceClusterIndex::nearest(std::span<const float> face) const {
  if (face.size() != kDimension) {
    throw ArgumentError("face.length", "must be " + std::to_string(kDimension) + ", got " + std::to_string(face.size()));
  }
  if (_ids.empty()) return std::nullopt;

  // Every person compared in single precision first, in runs of kDotRowColumns.
  std::vector<Candidate> candidates;
  const auto compare = [&](std::span<const std::uint32_t> positions) {
    float out[kDotRowColumns];
    for (std::size_t at = 0; at < positions.size(); at += kDotRowColumns) {
      const float* columns[kDotRowColumns];
      for (std::size_t c = 0; c < kDotRowColumns; ++c) {
        columns[c] = _vector(positions[std::min(at + c, positions.size() - 1)]);
      }
      dotRow(face.data(), columns, kDimension, out);
      for (std::size_t c = 0; c < kDotRowColumns && at + c < positions.size(); ++c) {
        candidates.push_back(Candidate{positions[at + c], out[c]});
      }
    }
  };
  std::vector<std::uint32_t> compared;
  if (_quantiser.lists == 0) {
    compared.resize(_ids.size());
    for (std::size_t i = 0; i < compared.size(); ++i) compared[i] = static_cast<std::uint32_t>(i);
  } else {
    std::vector<std::uint32_t> probed(_probes);
    nearestLists(_quantiser, face.data(), 1, _probes, probed.data());
    for (const std::uint32_t list : probed) compared.insert(compared.end(), _members[list].begin(), _members[list].end());
    // A person filed under several of the probed directions is compared once, and in the order
    // the vectors lie in memory.
    std::sort(compared.begin(), compared.end());
    compared.erase(std::unique(compared.begin(), compared.end()), compared.end());
  }
  compare(compared);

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
  std::vector<std::uint32_t> close;
  for (const Candidate& c : candidates) {
    if (unsure || !std::isfinite(c.single) || c.single + margin(c) >= bestLow) close.push_back(c.position);
  }
  std::optional<NearestCluster> best;
  for (const std::uint32_t position : close) {
    const double similarity = sequentialDot(face.data(), _vector(position), kDimension);
    if (!best || similarity > best->similarity) best = NearestCluster{_ids[position], similarity};
  }
  return best;
}

}  // namespace zentu
