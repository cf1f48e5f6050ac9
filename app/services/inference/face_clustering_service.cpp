// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/face_clustering_service.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/worker_outcome.h"
#include "shared/dbscan.h"
#include "shared/face_cluster_index.h"

#include <QPointer>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace zentu {
namespace {

using Embeddings = std::vector<std::vector<float>>;

std::vector<ExistingCluster> existingClusters(const std::vector<FaceCluster>& clusters) {
  std::vector<ExistingCluster> existing;
  existing.reserve(clusters.size());
  for (const FaceCluster& cluster : clusters) {
    if (!cluster.id) continue;
    std::optional<std::string> name;
    if (cluster.name) name = cluster.name->toStdString();
    existing.push_back(ExistingCluster{*cluster.id, std::move(name), cluster.hidden, cluster.nameAnchorFaceId});
  }
  return existing;
}

// Each face's placement now, in the order of `faces`.
std::vector<FaceMembership> membershipsOf(std::span<const ClusteringFace> faces,
                                          const std::vector<FacePlacement>& placements) {
  std::unordered_map<qint64, const FacePlacement*> byFace;
  byFace.reserve(placements.size());
  for (const FacePlacement& placement : placements) byFace.emplace(placement.faceId, &placement);
  std::vector<FaceMembership> memberships(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto found = byFace.find(faces[i].faceId);
    if (found != byFace.end()) memberships[i] = FaceMembership{found->second->clusterId, found->second->mergedClusterId};
  }
  return memberships;
}

struct FullClusteringInput {
  std::vector<ClusteringFace> faces;
  Embeddings embeddings;  // in the order of `faces`
  double threshold = 0;
  int minFaces = 0;
};

std::shared_ptr<FullClusteringInput> readForFullClustering(DatabaseService& store) {
  store.pinFaceClusteringDefaultsIfUnset();
  auto input = std::make_shared<FullClusteringInput>();
  std::vector<FaceForClustering> read = store.getAllFacesForClustering();
  input->threshold = store.getFaceClusteringThreshold();
  input->minFaces = store.getFaceClusteringMinFaces();
  input->faces.reserve(read.size());
  input->embeddings.reserve(read.size());
  for (FaceForClustering& face : read) {
    input->faces.push_back(ClusteringFace{face.faceId, face.confidence, face.bboxArea, face.blurScore});
    input->embeddings.push_back(std::move(face.embedding));
  }
  return input;
}

FaceClusteringSummary writeFullClustering(DatabaseService& store, const FullClusteringInput& input,
                                          const DbscanResult& labels, qint64 now) {
  const std::vector<ClusteringFace>& faces = input.faces;
  FaceClusterOptions every;
  every.minPhotos = 0;
  FaceClusteringSummary summary;
  store.runInTransaction([&] {
    // The people and where the faces stand are read here, with the write, not before DBSCAN: a
    // name, a hidden flag or a merge the user gave while it ran is part of what the result keeps.
    const FullClusteringPlan plan = planFullClustering(faces, input.embeddings, labels,
                                                       existingClusters(store.getAllFaceClusters(every)),
                                                       membershipsOf(faces, store.getFacePlacements()));
    std::unordered_set<qint64> kept;
    for (const PlannedCluster& planned : plan.clusters) {
      const qint64 representative = faces[planned.representative].faceId;
      qint64 clusterId = 0;
      if (planned.reusedClusterId) {
        clusterId = *planned.reusedClusterId;
        if (planned.newAnchor) store.setFaceClusterNameAnchor(clusterId, faces[*planned.newAnchor].faceId);
      } else {
        FaceCluster fresh;
        fresh.photoCount = planned.noise ? 1 : 0;
        if (planned.noise) fresh.representativeFaceId = representative;
        fresh.createdAt = now;
        clusterId = store.insertFaceCluster(fresh);
      }
      kept.insert(clusterId);
      for (const std::size_t face : planned.faces) store.assignFaceToCluster(faces[face].faceId, clusterId);
      store.setRepresentativeFace(clusterId, representative);
    }

    // Former clusters left without any face go; one that still holds faces without vectors
    // stays, and so does every cluster made by a placement while DBSCAN ran.
    for (const FaceCluster& cluster : store.getAllFaceClusters(every)) {
      const qint64 id = cluster.id.value_or(0);
      if (!kept.contains(id) && store.getMediaIdsForCluster(id).empty()) store.deleteFaceCluster(id);
    }
    // Every count, so that a cluster that lost faces to others is right too.
    store.refreshAllFaceClusterCounts();
    summary = plan.summary;
  });
  return summary;
}

// Every person's representative as a placement compares them, in the store's order.
FaceClusterIndex readPeople(DatabaseService& store) {
  const std::vector<std::pair<qint64, std::vector<float>>> people = store.getFaceClusterRepresentativeVectors();
  std::vector<ClusterRepresentative> representatives;
  representatives.reserve(people.size());
  for (const auto& [clusterId, vector] : people) representatives.push_back(ClusterRepresentative{clusterId, vector});
  return FaceClusterIndex(representatives);
}

}  // namespace

// The people as the last placement read them, and the revision they were read at. One placement
// uses them at a time.
struct PlacementPeople {
  std::mutex mutex;
  std::optional<FaceClusterIndex> index;
  qint64 revision = 0;
};

namespace {

struct FaceToPlace {
  qint64 faceId = 0;
  std::vector<float> embedding;
};

// Places the faces one after the other, all in one transaction, and answers each one's cluster: a
// face that starts a person is one a later face of the same batch may join, as if it had been
// placed on its own first.
std::vector<qint64> placeFaces(DatabaseService& store, PlacementPeople& people, const std::vector<FaceToPlace>& faces,
                               qint64 now) {
  const std::lock_guard lock(people.mutex);
  // The full run stores its defaults before it reads them; doing the same here means a face
  // placed before the first full run is judged by the threshold that run will use (0.5), not
  // by the getter's fallback for a library that never stored one.
  store.pinFaceClusteringDefaultsIfUnset();
  const double threshold = store.getFaceClusteringThreshold();
  std::vector<qint64> clusterIds;
  for (bool placed = false; !placed;) {
    // The people are read outside the write, so that a long read never holds the library's write
    // lock; the write then goes ahead only if nobody changed them since the revision was read
    // (else they are read again).
    const qint64 revision = store.faceClusterRevision();
    if (!people.index || people.revision != revision) {
      people.index.reset();  // so that two copies of every vector are never held at once
      people.index = readPeople(store);
      people.revision = revision;
    }
    try {
      // A new cluster without its face, or a face moved without its count, must not be left behind.
      store.runInTransaction([&] {
        if (store.faceClusterRevision() != people.revision) return;
        placed = true;
        clusterIds.clear();
        std::unordered_set<qint64> joined;
        for (const FaceToPlace& face : faces) {
          const std::optional<NearestCluster> nearest = people.index->nearest(face.embedding);
          if (joinsCluster(nearest, threshold)) {
            clusterIds.push_back(nearest->clusterId);
            joined.insert(nearest->clusterId);
            store.assignFaceToCluster(face.faceId, nearest->clusterId);
            continue;
          }
          FaceCluster single;
          single.photoCount = 1;
          single.representativeFaceId = face.faceId;
          single.createdAt = now;
          const qint64 clusterId = store.insertFaceCluster(single);
          store.assignFaceToCluster(face.faceId, clusterId);
          people.index->add(ClusterRepresentative{clusterId, face.embedding});
          clusterIds.push_back(clusterId);
        }
        for (const qint64 clusterId : joined) store.refreshFaceClusterCount(clusterId);
        // Read under the write lock, so it counts no change but this batch's.
        people.revision = store.faceClusterRevision();
      });
    } catch (...) {
      // The people added for a batch that was not kept are read again by the next placement.
      people.index.reset();
      throw;
    }
  }
  return clusterIds;
}

}  // namespace

FaceClusteringService::FaceClusteringService(DatabaseService& store, const Clock& clock, QObject* parent)
    : QObject(parent), _store(store), _clock(clock), _people(std::make_shared<PlacementPeople>()) {}

FaceClusteringService::~FaceClusteringService() = default;

QCoro::Task<qint64> FaceClusteringService::assignToNearestCluster(FaceRecord face) {
  requireAssignableFace(face.embedding ? std::optional<std::size_t>(face.embedding->size()) : std::nullopt,
                        face.id.has_value());
  const OffThreadLibrary writing{.access = DatabaseService::Access::readWrite};
  std::vector<FaceToPlace> faces{FaceToPlace{*face.id, std::move(*face.embedding)}};
  const std::vector<qint64> clusterIds = co_await useLibraryOffThread(
      _store,
      [people = _people, faces = std::move(faces), now = _clock.nowSeconds()](DatabaseService& store) {
        return placeFaces(store, *people, faces, now);
      },
      writing);
  co_return clusterIds.front();
}

QCoro::Task<std::optional<std::size_t>> FaceClusteringService::placeStoredFaces(std::vector<qint64> faceIds) {
  const OffThreadLibrary writing{.access = DatabaseService::Access::readWrite};
  const std::optional<std::size_t> placed = co_await useLibraryOffThread(
      _store,
      [people = _people, faceIds = std::move(faceIds), now = _clock.nowSeconds()](
          DatabaseService& store) -> std::optional<std::size_t> {
        FaceClusterOptions every;
        every.minPhotos = 0;
        if (store.countFaceClusters(every) == 0) return std::nullopt;
        std::vector<FaceToPlace> faces;
        for (auto& [faceId, embedding] : store.getFaceEmbeddings(faceIds)) {
          if (embedding.size() == kFaceEmbeddingLength) faces.push_back(FaceToPlace{faceId, std::move(embedding)});
        }
        if (!faces.empty()) placeFaces(store, *people, faces, now);
        return faces.size();
      },
      writing);
  co_return placed;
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
  // Every face with its vector is read, and the result written, on a worker's connection: at a
  // hundred thousand faces each is seconds of SQL.
  const OffThreadLibrary writing{.access = DatabaseService::Access::readWrite};
  QPointer<FaceClusteringService> guard(this);
  std::shared_ptr<FullClusteringInput> input = co_await useLibraryOffThread(
      _store, [](DatabaseService& store) { return readForFullClustering(store); }, writing);
  if (!guard || input->faces.empty()) co_return FaceClusteringSummary{};

  // The worker only reads the vectors; they are not touched here until it has returned.
  std::shared_ptr<const FullClusteringInput> shared = input;
  DbscanResult labels = co_await runOnWorkerRethrowing(
      [shared] { return indexedDbscan(shared->embeddings, shared->minFaces, shared->threshold); });
  if (!guard) co_return FaceClusteringSummary{};

  const qint64 now = _clock.nowSeconds();
  FaceClusteringSummary summary = co_await useLibraryOffThread(
      _store,
      [shared, labels = std::move(labels), now](DatabaseService& store) {
        return writeFullClustering(store, *shared, labels, now);
      },
      writing);
  co_return summary;
}

}  // namespace zentu
