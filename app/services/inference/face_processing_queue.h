// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns media ids into detected, embedded and clustered faces in the background. Ids gather for
// 30 s after the last one (or until 50 wait); then one batch starts a detector worker, detects
// every item, disposes it, starts an embedder worker, embeds every face found, disposes it and
// places the new faces into people. The faces' rows are read, and their vectors and placements
// written, a batch at a time on a worker's connection: the UI thread never waits on them. A backlog pass embeds the faces still without a vector and
// regroups everyone after enough new ones. One batch or pass runs at a time, so at most one face
// worker is alive for the queue, and no model stays loaded between them.

#include "app/models/face_record.h"
#include "app/utils/timer_source.h"
#include "app/services/inference/face_detection_service.h"
#include "app/services/inference/face_embedding_service.h"
#include "app/services/inference/model_load_state.h"
#include "app/services/inference/worker_ports.h"
#include "shared/face_clustering.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zentu {

class DatabaseService;
class ThumbnailService;

// What the queue asks of face clustering: place newly embedded faces, read with their vectors by
// their ids, answering how many were placed or none while there are no people at all (as
// FaceClusteringService::placeStoredFaces), or regroup every embedded face.
class FaceClusterer {
 public:
  virtual ~FaceClusterer() = default;
  virtual QCoro::Task<std::optional<std::size_t>> placeStoredFaces(std::vector<qint64> faceIds) = 0;
  virtual QCoro::Task<FaceClusteringSummary> runFullClustering() = 0;
};

class FaceProcessingQueue : public QObject {
  Q_OBJECT

 public:
  static constexpr std::size_t kBatchSize = 50;
  static constexpr qint64 kDebounceMs = 30'000;
  // Detection rests this long after every 50 items, so that a long batch leaves the machine room.
  static constexpr qint64 kDetectionPauseMs = 1'000;
  static constexpr qint64 kBacklogPage = 200;
  // New faces placed at once: one read of their vectors and one transaction.
  static constexpr std::size_t kPlacementChunk = 200;
  // New embedded faces since the last full regrouping that make the backlog pass regroup again.
  static constexpr qint64 kReclusterGrowth = 500;

  // Each starts a worker service and gives it back, or throws its load exception.
  using DetectorFactory = std::function<QCoro::Task<std::unique_ptr<FaceDetectionService>>()>;
  using EmbedderFactory = std::function<QCoro::Task<std::unique_ptr<FaceEmbeddingService>>()>;
  using LogLine = std::function<void(const std::string&)>;

  struct Logs {
    LogLine info;   // empty: standard output
    LogLine error;  // empty: standard error
  };

  // The clustering, database and timers must outlive the queue.
  FaceProcessingQueue(FaceClusterer& clustering, DatabaseService& database, DetectorFactory detector,
                      EmbedderFactory embedder, TimerSource& timers, Logs logs = {}, QObject* parent = nullptr);
  ~FaceProcessingQueue() override;

  // The queue of the application: its workers on the two model files.
  static std::unique_ptr<FaceProcessingQueue> production(FaceClusterer& clustering, DatabaseService& database,
                                                         std::string detectorModelPath,
                                                         std::string embedderModelPath,
                                                         const ThumbnailService& thumbnails,
                                                         const FaceWorkerContext& context, TimerSource& timers,
                                                         Logs logs = {});

  // Adds an id (one that already waits is not added twice) and, unless paused or busy, schedules
  // a batch. Ignored once disposed.
  void enqueue(qint64 mediaId);
  // true pauses (no new batch starts, a running batch stops placing faces), false resumes and
  // schedules the ids that wait. Ignored once disposed.
  void setClusteringActive(bool paused);
  // Embeds the faces still without a vector (each read once; one that fails is given up on) and
  // regroups everyone when 500 or more were embedded since the last regrouping. Returns at once
  // when disposed or busy. Ids that came in while it ran are scheduled when it ends.
  QCoro::Task<void> drainEmbeddingBacklogAndMaybeRecluster();
  // A batch or a backlog pass runs.
  bool isBusy() const { return _busy; }
  bool isPaused() const { return _paused; }
  std::size_t pendingCount() const { return _pending.size(); }
  // Whether the detector or the embedder failed to load at its last start, for the screens.
  const ModelLoadState& modelLoad() const { return _modelLoad; }
  // Ends the queue: a running batch ends at its next item and is waited for; ids still waiting
  // are dropped (their media come back with the next start-up's backlog). Only the first call acts.
  QCoro::Task<void> dispose();

 signals:
  // One per finished batch, delivered after the current step of the event loop; none once the
  // queue is disposed (a batch that ended inside the dispose still announces itself).
  void faceBatchCompleted();

 private:
  void _schedule();
  void _scheduleWaiting();
  void _fire();
  QCoro::Task<void> _runBatch();
  QCoro::Task<void> _batchSteps(std::vector<qint64> ids);
  QCoro::Task<void> _pause(qint64 ms);
  QCoro::Task<void> _drain();
  // The embedder, or none when it did not load (logged with `context`).
  QCoro::Task<std::unique_ptr<FaceEmbeddingService>> _startEmbedder(const char* context);
  void _info(const std::string& line) const;
  void _error(const std::string& line) const;

  FaceClusterer& _clustering;
  DatabaseService& _database;
  DetectorFactory _detectorFactory;
  EmbedderFactory _embedderFactory;
  TimerSource& _timers;
  Logs _logs;
  ModelLoadState _modelLoad;

  std::deque<qint64> _pending;
  std::unordered_set<qint64> _pendingSet;
  std::unique_ptr<Timer> _batchTimer;
  bool _busy = false;
  bool _batchRunning = false;
  bool _disposed = false;
  bool _paused = false;
  bool _eventsClosed = false;
  // Sent to when the running batch ends; dispose waits on it.
  std::unique_ptr<ReplyPort<bool>> _batchDone;
};

}  // namespace zentu
