#include "shared/face_clustering.h"

#include "shared/ascii_space.h"
#include "shared/routine_errors.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace zentu {
namespace {

}  // namespace

double faceClusteringThreshold(std::optional<std::string_view> stored) {
  if (!stored) return kFaceClusteringDefaultThreshold;
  std::string_view text = trimAsciiSpace(*stored);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value that is not a number cannot be held within the bounds, so it counts as unusable.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || std::isnan(value)) {
    return kFaceClusteringDefaultThreshold;
  }
  return std::clamp(value, kFaceClusteringLowestThreshold, kFaceClusteringHighestThreshold);
}

int faceClusteringMinFaces(std::optional<std::string_view> stored) {
  if (!stored) return kFaceClusteringDefaultMinFaces;
  std::string_view text = trimAsciiSpace(*stored);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kFaceClusteringDefaultMinFaces;
  return static_cast<int>(std::clamp<long long>(value, 1, INT_MAX));
}

void requireAssignableFace(std::optional<std::size_t> embeddingLength, bool hasId) {
  if (embeddingLength != kFaceEmbeddingLength) {
    throw ArgumentError(
        "assignToNearestCluster requires a 512-dim embedding on the face (F4 must have run); got " +
        (embeddingLength ? std::to_string(*embeddingLength) : std::string("null")));
  }
  if (!hasId) throw ArgumentError("assignToNearestCluster requires a persisted face (id set)");
}

std::optional<NearestCluster> nearestCluster(std::span<const float> face,
                                             std::span<const ClusterRepresentative> clusters) {
  const std::size_t length = std::min(face.size(), kFaceEmbeddingLength);
  std::optional<NearestCluster> best;
  for (const ClusterRepresentative& cluster : clusters) {
    if (cluster.embedding.size() < kFaceEmbeddingLength) continue;
    double similarity = 0;
    for (std::size_t k = 0; k < length; ++k) similarity += static_cast<double>(face[k]) * cluster.embedding[k];
    if (!best || similarity > best->similarity) best = NearestCluster{cluster.clusterId, similarity};
  }
  return best;
}

double representativeScore(const ClusteringFace& face) {
  const double confidence = face.confidence.value_or(0.5);
  const double blur = std::clamp(face.blurScore.value_or(1000.0), 1.0, 100000.0);
  return face.bboxArea * confidence * std::sqrt(blur);
}

std::size_t chooseRepresentative(std::span<const ClusteringFace> faces, std::span<const std::size_t> members) {
  std::size_t best = members.front();
  double bestScore = representativeScore(faces[best]);
  for (const std::size_t member : members.subspan(1)) {
    const double score = representativeScore(faces[member]);
    if (score > bestScore) {
      best = member;
      bestScore = score;
    }
  }
  return best;
}

FullClusteringPlan planFullClustering(std::span<const ClusteringFace> faces, const DbscanResult& labels,
                                      std::span<const ExistingCluster> clusters) {
  if (labels.labels.size() != faces.size()) throw ArgumentError("labels.length", "must match the faces");
  struct Anchor {
    std::int64_t clusterId;
    bool named;
  };
  // When two clusters name the same anchor face (which only damaged data can do), the first
  // listed keeps it.
  std::unordered_map<std::int64_t, Anchor> anchors;
  for (const ExistingCluster& cluster : clusters) {
    const bool named = cluster.name && !cluster.name->empty();
    if (cluster.nameAnchorFaceId && (named || cluster.hidden)) anchors.try_emplace(*cluster.nameAnchorFaceId, Anchor{cluster.id, named});
  }
  std::unordered_set<std::int64_t> used;
  FullClusteringPlan plan;
  plan.summary.faceCount = static_cast<int>(faces.size());
  plan.summary.clusterCount = labels.clusterCount;

  // An anchor face that can still give its cluster to the caller; marks the cluster used.
  const auto claim = [&](std::size_t face) -> std::optional<std::int64_t> {
    const auto found = anchors.find(faces[face].faceId);
    if (found == anchors.end() || used.contains(found->second.clusterId)) return std::nullopt;
    used.insert(found->second.clusterId);
    plan.reusedClusterIds.push_back(found->second.clusterId);
    if (found->second.named) ++plan.summary.namedKeptCount;
    return found->second.clusterId;
  };

  // Groups in the order of their first point: DBSCAN numbers its clusters in the order of their
  // first core point, which a border point before it can precede.
  std::vector<int> groupOfLabel(static_cast<std::size_t>(std::max(labels.clusterCount, 0)), -1);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const int label = labels.labels[i];
    if (label < 0) continue;
    if (label >= labels.clusterCount) throw ArgumentError("labels", "cluster index out of range");
    int& group = groupOfLabel[static_cast<std::size_t>(label)];
    if (group < 0) {
      group = static_cast<int>(plan.clusters.size());
      plan.clusters.emplace_back();
    }
    plan.clusters[static_cast<std::size_t>(group)].faces.push_back(i);
    ++plan.summary.assignedCount;
  }
  for (PlannedCluster& group : plan.clusters) {
    for (const std::size_t face : group.faces) {
      if ((group.reusedClusterId = claim(face))) break;
    }
    group.representative = chooseRepresentative(faces, group.faces);
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (labels.labels[i] >= 0) continue;
    PlannedCluster single;
    single.noise = true;
    single.faces = {i};
    single.representative = i;
    single.reusedClusterId = claim(i);
    plan.clusters.push_back(std::move(single));
    ++plan.summary.noiseCount;
  }
  return plan;
}

}  // namespace zentu
