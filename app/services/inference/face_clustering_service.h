// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Groups the embedded faces of the library into people. A newly embedded face joins the cluster
// whose representative is most similar when that similarity reaches the threshold, else starts a
// cluster of its own; a full run regroups every embedded face with DBSCAN on a worker thread and
// writes the result in one transaction, so that a failure part-way leaves the previous grouping
// as it was.
//
// What the user did is never undone by a full run: people the user named, hid or merged others
// into keep their rows and their faces (planFullClustering in shared/face_clustering says how).
// The people are read inside the writing transaction, so an edit made while DBSCAN ran counts.
//
// A placement compares the face with the people's representatives held in memory
// (FaceClusterIndex), read again whenever the library's face cluster revision has moved since,
// whoever moved it; the reads, the search and the write run on a worker, a batch of faces at a
// time.

#include "shared/face_clustering.h"

#include "app/models/face_record.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class Clock;
class DatabaseService;
struct PlacementPeople;

class FaceClusteringService : public QObject {
  Q_OBJECT

 public:
  // The store and the clock must outlive the service.
  FaceClusteringService(DatabaseService& store, const Clock& clock, QObject* parent = nullptr);
  ~FaceClusteringService() override;

  // Places one stored, embedded face and answers the id of its cluster. Throws ArgumentError for
  // a face without a 512-value vector or without an id, and the store's error when a write fails
  // (then nothing of the placement is kept). Past kFaceClusterIndexFlatUpTo people the face is
  // compared in full with the people whose sketches are closest to its own only (see
  // FaceClusterIndex).
  QCoro::Task<qint64> assignToNearestCluster(FaceRecord face);

  // Places stored faces as assignToNearestCluster places each, in id order: their vectors read in
  // one statement, and every placement written in one transaction, on a worker. Faces without a
  // vector of 512 values are left out. Answers how many were placed, or none, placing nothing,
  // while the library has no people at all (the caller regroups everyone instead). Throws the
  // store's error when the write fails (then nothing of the batch is kept).
  QCoro::Task<std::optional<std::size_t>> placeStoredFaces(std::vector<qint64> faceIds);

  // Regroups every embedded face and answers what it did. While a run of this service is under
  // way, a second call answers five zeros at once. Fails with DBSCAN's argument error (vectors of
  // different lengths) before anything is written, or with the store's error, in which case the
  // previous grouping stays whole. Reads, DBSCAN and the write each run on a worker.
  QCoro::Task<FaceClusteringSummary> runFullClustering();

  bool isRunning() const { return _running; }

 private:
  QCoro::Task<FaceClusteringSummary> _runFullClusteringInner();

  DatabaseService& _store;
  const Clock& _clock;
  bool _running = false;
  // Shared with the placements' workers, which may outlive the service.
  std::shared_ptr<PlacementPeople> _people;
};

}  // namespace zentu
