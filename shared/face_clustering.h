// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The decisions of face clustering that need no store: the two settings as read from their
// stored texts, the cluster a newly embedded face joins, and the plan of a full regrouping (which
// people the user's own acts keep, which faces each of them keeps, which faces become new
// clusters, and each cluster's representative face). The caller reads the faces and clusters and
// carries the plan out.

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

// Where a face stands when the regrouping's result is written: the person it is in now, and the
// person a merge made by the user put it in.
struct FaceMembership {
  std::optional<std::int64_t> clusterId;
  std::optional<std::int64_t> mergedClusterId;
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
  int noiseCount = 0;     // faces DBSCAN called noise: each a cluster of its own, unless it anchors a person
  int namedKeptCount = 0;

  bool operator==(const FaceClusteringSummary&) const = default;
};

// One cluster of the regrouping's result.
struct PlannedCluster {
  std::optional<std::int64_t> reusedClusterId;  // absent: a new cluster is inserted
  bool noise = false;                           // only faces DBSCAN called noise
  std::vector<std::size_t> faces;               // indices into the faces, in face order
  std::size_t representative = 0;               // index into the faces
  // A kept named or hidden person whose anchor face was not regrouped: the face that anchors it
  // from now on.
  std::optional<std::size_t> newAnchor;
};

struct FullClusteringPlan {
  // In the order of each cluster's first face among DBSCAN's groups (groups in the order of their
  // first face), then the noise faces in face order.
  std::vector<PlannedCluster> clusters;
  // The kept people; with the groups' clusters they survive the clean-up even when they end up
  // without faces.
  std::vector<std::int64_t> reusedClusterIds;
  FaceClusteringSummary summary;
};

// The regrouping of `faces` by their DBSCAN labels, keeping what the user did. A person is kept
// (its cluster reused, so its name, hidden flag and cloud identity stay) when the user named or
// hid it, or merged another person into it:
//  - a merged face (its membership's mergedClusterId names an existing cluster) stays with that
//    person and anchors it;
//  - a named (non-empty name) or hidden person is anchored by its anchor face. When that face is
//    not among `faces` (deleted, or without a vector), the person's first merged face becomes its
//    new anchor, or else the first of its own faces (by membership, in face order) that anchors
//    nobody else. Two people naming one anchor face is damaged data: the first listed keeps it,
//    the other is anchored anew.
// A DBSCAN group without anchors becomes a new cluster; a group whose anchors are all of one
// person joins that person; a group holding anchors of several people is split between them, each
// face going to the person of its most similar anchor (the dot product of `embeddings`; on equal
// similarity the earlier anchor). A noise face that anchors a person joins it; every other noise
// face becomes a cluster of its own. `embeddings` may be empty (every similarity equal);
// `memberships` may be empty (no face in any person). ArgumentError when the labels, embeddings
// or memberships do not match the faces.
FullClusteringPlan planFullClustering(std::span<const ClusteringFace> faces,
                                      std::span<const std::vector<float>> embeddings, const DbscanResult& labels,
                                      std::span<const ExistingCluster> clusters,
                                      std::span<const FaceMembership> memberships);

}  // namespace zentu
