#pragma once

// The decisions of face clustering that need no store: the two settings as read from their
// stored texts, the cluster a newly embedded face joins, and the plan of a full regrouping (which
// DBSCAN group keeps which named or hidden cluster through its anchor face, which faces become
// clusters of their own, and each cluster's representative face). The caller reads the faces and
// clusters and carries the plan out.

#include "shared/dbscan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentu {

inline constexpr std::size_t kFaceEmbeddingLength = 512;

inline constexpr double kFaceClusteringDefaultThreshold = 0.45;  // read when nothing usable is stored
inline constexpr double kFaceClusteringPinnedThreshold = 0.5;    // stored by the first full run
inline constexpr double kFaceClusteringLowestThreshold = 0.2;
inline constexpr double kFaceClusteringHighestThreshold = 0.8;
inline constexpr int kFaceClusteringDefaultMinFaces = 2;

// The similarity threshold from its stored text: the default when absent or not a number, else
// held within 0.2 to 0.8.
double faceClusteringThreshold(std::optional<std::string_view> stored);
// The minimum neighbourhood size from its stored text: the default when absent or not a whole
// number, else at least 1.
int faceClusteringMinFaces(std::optional<std::string_view> stored);

// Refuses a face that cannot be assigned: its embedding (absent: nullopt) must hold exactly 512
// values and it must have been stored. ArgumentError otherwise.
void requireAssignableFace(std::optional<std::size_t> embeddingLength, bool hasId);

// A cluster as the assignment sees it: its representative face's stored vector, empty when it
// has no representative or the representative has no vector.
struct ClusterRepresentative {
  std::int64_t clusterId = 0;
  std::span<const float> embedding;
};

struct NearestCluster {
  std::int64_t clusterId = 0;
  double similarity = 0;

  bool operator==(const NearestCluster&) const = default;
};

// The cluster whose representative is most similar to `face` (the dot product of the first 512
// values of each, in double), among those with a representative vector of at least 512 values;
// on equal products the earlier cluster. None when no cluster qualifies.
std::optional<NearestCluster> nearestCluster(std::span<const float> face,
                                             std::span<const ClusterRepresentative> clusters);

// Whether a face joins its nearest cluster (else it starts a new one).
inline bool joinsCluster(const std::optional<NearestCluster>& nearest, double threshold) {
  return nearest && nearest->similarity >= threshold;
}

// An embedded face as the full regrouping weighs it.
struct ClusteringFace {
  std::int64_t faceId = 0;
  std::optional<double> confidence;
  double bboxArea = 0;  // box width x height, in fractions of the picture
  std::optional<double> blurScore;
};

// An existing cluster as the full regrouping sees it.
struct ExistingCluster {
  std::int64_t id = 0;
  std::optional<std::string> name;
  bool hidden = false;
  std::optional<std::int64_t> nameAnchorFaceId;
};

// How fit a face is to show its cluster: its area x confidence (0.5 when unknown) x the square
// root of its blur score held within 1 to 100,000 (1,000 when unknown).
double representativeScore(const ClusteringFace& face);

// The member with the highest score; on equal scores the earlier member. `members` index
// `faces` and must not be empty.
std::size_t chooseRepresentative(std::span<const ClusteringFace> faces, std::span<const std::size_t> members);

struct FaceClusteringSummary {
  int faceCount = 0;
  int clusterCount = 0;   // DBSCAN's clusters
  int assignedCount = 0;  // faces in them
  int noiseCount = 0;     // faces that end in a cluster of their own
  int namedKeptCount = 0;

  bool operator==(const FaceClusteringSummary&) const = default;
};

// One cluster of the regrouping's result.
struct PlannedCluster {
  std::optional<std::int64_t> reusedClusterId;  // absent: a new cluster is inserted
  bool noise = false;                           // a single face DBSCAN called noise
  std::vector<std::size_t> faces;               // indices into the faces, in face order
  std::size_t representative = 0;               // index into the faces
};

struct FullClusteringPlan {
  // DBSCAN's groups in the order of their first face, then the noise faces in face order.
  std::vector<PlannedCluster> clusters;
  // Clusters kept through their anchor face; with the groups' clusters they survive the
  // clean-up even when they end up without faces.
  std::vector<std::int64_t> reusedClusterIds;
  FaceClusteringSummary summary;
};

// The regrouping of `faces` by their DBSCAN labels. A named (non-empty name) or hidden cluster
// with an anchor face is kept by the first group, in group order, whose faces (walked in order)
// include its anchor before any other unused anchor, or by its anchor face alone when that face is
// noise; every other group and noise face gets a new cluster. Each cluster, once, at most.
FullClusteringPlan planFullClustering(std::span<const ClusteringFace> faces, const DbscanResult& labels,
                                      std::span<const ExistingCluster> clusters);

}  // namespace zentu
