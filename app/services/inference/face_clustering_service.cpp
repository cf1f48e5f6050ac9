#include "app/services/inference/face_clustering_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/worker_outcome.h"
#include "shared/dbscan.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace zentu {
namespace {

using Embeddings = std::vector<std::vector<float>>;

bool hasGivenName(const std::optional<QString>& name) { return name && !name->isEmpty(); }

double similarity(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t length = std::min({a.size(), b.size(), kFaceEmbeddingLength});
  double sum = 0;
  for (std::size_t k = 0; k < length; ++k) sum += static_cast<double>(a[k]) * b[k];
  return sum;
}

// A named or hidden person the regrouping must keep, and the face that keeps it.
struct Keeper {
  qint64 clusterId = 0;
  bool named = false;
  std::size_t anchor = 0;  // index into the faces
  bool anchorMoved = false;
};

struct Regrouping {
  FullClusteringPlan plan;
  std::vector<Keeper> keepers;
  // For each planned cluster that reuses a kept person: the index into keepers; else -1.
  std::vector<int> keeperOfCluster;
};

// The regrouping of the faces by their DBSCAN labels. The groups come in the order of their
// first face and the noise faces after them in face order, as one cluster each; a group or noise
// face that holds the anchor of a named or hidden person reuses that person's cluster. Unlike a
// plain "first anchor wins", no such person is dropped while any of its faces is regrouped:
//  - a person whose anchor face is not among the faces (deleted, or never embedded) is anchored
//    anew on the first of its own faces, in face order, that anchors nobody else;
//  - a group that holds the anchors of several people is split between them, each face going to
//    the anchor it is most similar to (on equal similarity the earlier anchor), so that a name is
//    never folded into another person's.
Regrouping regroup(std::span<const ClusteringFace> faces, const Embeddings& embeddings,
                   std::span<const std::optional<qint64>> currentCluster, const DbscanResult& labels,
                   const std::vector<FaceCluster>& clusters) {
  Regrouping result;
  FullClusteringPlan& plan = result.plan;
  plan.summary.faceCount = static_cast<int>(faces.size());
  plan.summary.clusterCount = labels.clusterCount;

  std::unordered_map<qint64, std::size_t> indexOfFace;
  for (std::size_t i = 0; i < faces.size(); ++i) indexOfFace.emplace(faces[i].faceId, i);
  std::vector<int> keeperOfFace(faces.size(), -1);

  std::vector<const FaceCluster*> unanchored;
  for (const FaceCluster& cluster : clusters) {
    if (!cluster.id || !(hasGivenName(cluster.name) || cluster.hidden)) continue;
    const auto found = cluster.nameAnchorFaceId ? indexOfFace.find(*cluster.nameAnchorFaceId) : indexOfFace.end();
    // Two people naming one anchor face is damaged data; the first listed keeps it and the
    // other is anchored anew on its own faces.
    if (found == indexOfFace.end() || keeperOfFace[found->second] >= 0) {
      unanchored.push_back(&cluster);
      continue;
    }
    keeperOfFace[found->second] = static_cast<int>(result.keepers.size());
    result.keepers.push_back(Keeper{*cluster.id, hasGivenName(cluster.name), found->second, false});
  }
  for (const FaceCluster* cluster : unanchored) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (currentCluster[i] != cluster->id || keeperOfFace[i] >= 0) continue;
      keeperOfFace[i] = static_cast<int>(result.keepers.size());
      result.keepers.push_back(Keeper{*cluster->id, hasGivenName(cluster->name), i, true});
      break;
    }
    // A person none of whose faces was regrouped keeps only its faces without vectors, if any.
  }

  std::vector<std::vector<std::size_t>> groups;
  std::vector<int> groupOfLabel(static_cast<std::size_t>(std::max(labels.clusterCount, 0)), -1);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const int label = labels.labels[i];
    if (label < 0) continue;
    int& group = groupOfLabel[static_cast<std::size_t>(label)];
    if (group < 0) {
      group = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[static_cast<std::size_t>(group)].push_back(i);
    ++plan.summary.assignedCount;
  }

  const auto add = [&](std::vector<std::size_t> members, bool noise, int keeper) {
    PlannedCluster cluster;
    cluster.noise = noise;
    cluster.representative = chooseRepresentative(faces, members);
    cluster.faces = std::move(members);
    if (keeper >= 0) {
      const Keeper& kept = result.keepers[static_cast<std::size_t>(keeper)];
      cluster.reusedClusterId = kept.clusterId;
      plan.reusedClusterIds.push_back(kept.clusterId);
      if (kept.named) ++plan.summary.namedKeptCount;
    }
    plan.clusters.push_back(std::move(cluster));
    result.keeperOfCluster.push_back(keeper);
  };

  for (const std::vector<std::size_t>& group : groups) {
    std::vector<std::size_t> anchors;
    for (const std::size_t face : group) {
      if (keeperOfFace[face] >= 0) anchors.push_back(face);
    }
    if (anchors.size() <= 1) {
      add(group, false, anchors.empty() ? -1 : keeperOfFace[anchors.front()]);
      continue;
    }
    std::vector<std::vector<std::size_t>> parts(anchors.size());
    for (const std::size_t face : group) {
      std::size_t best = 0;
      if (keeperOfFace[face] >= 0) {
        best = static_cast<std::size_t>(std::find(anchors.begin(), anchors.end(), face) - anchors.begin());
      } else {
        double bestSimilarity = similarity(embeddings[face], embeddings[anchors[0]]);
        for (std::size_t a = 1; a < anchors.size(); ++a) {
          const double s = similarity(embeddings[face], embeddings[anchors[a]]);
          if (s > bestSimilarity) {
            best = a;
            bestSimilarity = s;
          }
        }
      }
      parts[best].push_back(face);
    }
    for (std::size_t a = 0; a < anchors.size(); ++a) add(std::move(parts[a]), false, keeperOfFace[anchors[a]]);
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (labels.labels[i] >= 0) continue;
    add({i}, true, keeperOfFace[i]);
    ++plan.summary.noiseCount;
  }
  return result;
}

}  // namespace

FaceClusteringService::FaceClusteringService(DatabaseService& store, const Clock& clock, QObject* parent)
    : QObject(parent), _store(store), _clock(clock) {}

QCoro::Task<qint64> FaceClusteringService::assignToNearestCluster(FaceRecord face) {
  requireAssignableFace(face.embedding ? std::optional<std::size_t>(face.embedding->size()) : std::nullopt,
                        face.id.has_value());
  const qint64 faceId = *face.id;
  // The full run stores its defaults before it reads them; doing the same here means a face
  // placed before the first full run is judged by the threshold that run will use (0.5), not
  // by the getter's fallback for a library that never stored one.
  _store.pinFaceClusteringDefaultsIfUnset();

  FaceClusterOptions every;
  every.minPhotos = 0;
  const std::vector<FaceCluster> clusters = _store.getAllFaceClusters(every);
  Embeddings vectors;
  vectors.reserve(clusters.size());
  std::vector<ClusterRepresentative> representatives;
  representatives.reserve(clusters.size());
  for (const FaceCluster& cluster : clusters) {
    std::optional<std::vector<float>> vector;
    if (cluster.representativeFaceId) vector = _store.getFaceEmbedding(*cluster.representativeFaceId);
    vectors.push_back(vector.value_or(std::vector<float>()));
    representatives.push_back(ClusterRepresentative{cluster.id.value_or(0), vectors.back()});
  }
  const std::optional<NearestCluster> nearest = nearestCluster(*face.embedding, representatives);
  const double threshold = _store.getFaceClusteringThreshold();

  qint64 clusterId = 0;
  // A new cluster without its face, or a face moved without its count, must not be left behind.
  _store.runInTransaction([&] {
    if (joinsCluster(nearest, threshold)) {
      clusterId = nearest->clusterId;
      _store.assignFaceToCluster(faceId, clusterId);
      _store.refreshFaceClusterCount(clusterId);
      return;
    }
    FaceCluster single;
    single.photoCount = 1;
    single.representativeFaceId = faceId;
    single.createdAt = _clock.nowSeconds();
    clusterId = _store.insertFaceCluster(single);
    _store.assignFaceToCluster(faceId, clusterId);
  });
  co_return clusterId;
}

QCoro::Task<FaceClusteringSummary> FaceClusteringService::runFullClustering() {
  if (_running) co_return FaceClusteringSummary{};
  _running = true;
  QPointer<FaceClusteringService> guard(this);
  try {
    FaceClusteringSummary summary = co_await _runFullClusteringInner();
    if (guard) guard->_running = false;
    co_return summary;
  } catch (...) {
    if (guard) guard->_running = false;
    throw;
  }
}

QCoro::Task<FaceClusteringSummary> FaceClusteringService::_runFullClusteringInner() {
  _store.pinFaceClusteringDefaultsIfUnset();
  std::vector<FaceForClustering> read = _store.getAllFacesForClustering();
  if (read.empty()) co_return FaceClusteringSummary{};
  FaceClusterOptions every;
  every.minPhotos = 0;
  const std::vector<FaceCluster> clusters = _store.getAllFaceClusters(every);
  const double threshold = _store.getFaceClusteringThreshold();
  const int minFaces = _store.getFaceClusteringMinFaces();

  std::vector<ClusteringFace> faces;
  std::vector<std::optional<qint64>> currentCluster;
  auto embeddings = std::make_shared<Embeddings>();
  faces.reserve(read.size());
  currentCluster.reserve(read.size());
  embeddings->reserve(read.size());
  for (FaceForClustering& face : read) {
    faces.push_back(ClusteringFace{face.faceId, face.confidence, face.bboxArea, face.blurScore});
    currentCluster.push_back(face.clusterId);
    embeddings->push_back(std::move(face.embedding));
  }
  read.clear();

  // The worker only reads the vectors; they are not touched here until it has returned.
  std::shared_ptr<const Embeddings> shared = embeddings;
  QPointer<FaceClusteringService> guard(this);
  DbscanResult labels =
      co_await runOnWorkerRethrowing([shared, minFaces, threshold] { return dbscan(*shared, minFaces, threshold); });
  if (!guard) co_return FaceClusteringSummary{};

  const Regrouping regrouping = regroup(faces, *embeddings, currentCluster, labels, clusters);
  const FullClusteringPlan& plan = regrouping.plan;
  const qint64 now = _clock.nowSeconds();

  _store.runInTransaction([&] {
    // A person may have been merged away while DBSCAN ran; its faces then go to a new cluster.
    std::unordered_set<qint64> existing;
    for (const FaceCluster& cluster : _store.getAllFaceClusters(every)) existing.insert(cluster.id.value_or(0));

    std::unordered_set<qint64> kept;
    for (std::size_t c = 0; c < plan.clusters.size(); ++c) {
      const PlannedCluster& planned = plan.clusters[c];
      const qint64 representative = faces[planned.representative].faceId;
      qint64 clusterId = 0;
      if (planned.reusedClusterId && existing.contains(*planned.reusedClusterId)) {
        clusterId = *planned.reusedClusterId;
        const Keeper& keeper = regrouping.keepers[static_cast<std::size_t>(regrouping.keeperOfCluster[c])];
        if (keeper.anchorMoved) _store.setFaceClusterNameAnchor(clusterId, faces[keeper.anchor].faceId);
      } else {
        FaceCluster fresh;
        fresh.photoCount = planned.noise ? 1 : 0;
        if (planned.noise) fresh.representativeFaceId = representative;
        fresh.createdAt = now;
        clusterId = _store.insertFaceCluster(fresh);
      }
      kept.insert(clusterId);
      for (const std::size_t face : planned.faces) _store.assignFaceToCluster(faces[face].faceId, clusterId);
      _store.setRepresentativeFace(clusterId, representative);
    }

    // Former clusters left without any face go; one that still holds faces without vectors
    // stays, and so does every cluster made by a placement while DBSCAN ran.
    for (const FaceCluster& cluster : _store.getAllFaceClusters(every)) {
      const qint64 id = cluster.id.value_or(0);
      if (!kept.contains(id) && _store.getMediaIdsForCluster(id).empty()) _store.deleteFaceCluster(id);
    }
    // Every count, so that a cluster that lost faces to others is right too.
    _store.refreshAllFaceClusterCounts();
  });
  co_return plan.summary;
}

}  // namespace zentu
