// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/face_processing_queue.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace zentu {
namespace {

// The factories throw only their load exceptions: whatever they throw is a model that did not load.
const QString kDetectorModel = QStringLiteral("detector");
const QString kEmbedderModel = QStringLiteral("embedder");

}  // namespace

FaceProcessingQueue::FaceProcessingQueue(FaceClusterer& clustering, DatabaseService& database,
                                         DetectorFactory detector, EmbedderFactory embedder, TimerSource& timers,
                                         Logs logs, QObject* parent)
    : QObject(parent),
      _clustering(clustering),
      _database(database),
      _detectorFactory(std::move(detector)),
      _embedderFactory(std::move(embedder)),
      _timers(timers),
      _logs(std::move(logs)) {}

FaceProcessingQueue::~FaceProcessingQueue() = default;

std::unique_ptr<FaceProcessingQueue> FaceProcessingQueue::production(
    FaceClusterer& clustering, DatabaseService& database, std::string detectorModelPath,
    std::string embedderModelPath, const ThumbnailService& thumbnails, const FaceWorkerContext& context,
    TimerSource& timers, Logs logs) {
  DetectorFactory detector = [&database, &thumbnails, &context, path = std::move(detectorModelPath)] {
    return FaceDetectionService::spawn(database, path, thumbnails, context);
  };
  EmbedderFactory embedder = [&database, &thumbnails, &context, path = std::move(embedderModelPath)] {
    return FaceEmbeddingService::spawn(database, path, thumbnails, context);
  };
  return std::make_unique<FaceProcessingQueue>(clustering, database, std::move(detector), std::move(embedder), timers,
                                               std::move(logs));
}

void FaceProcessingQueue::_info(const std::string& line) const {
  if (_logs.info) return _logs.info(line);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void FaceProcessingQueue::_error(const std::string& line) const {
  if (_logs.error) return _logs.error(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void FaceProcessingQueue::enqueue(qint64 mediaId) {
  if (_disposed) return;
  // The faces of one item are stored once: an id that already waits is not taken twice.
  if (_pendingSet.insert(mediaId).second) _pending.push_back(mediaId);
  if (!_paused && !_busy) _schedule();
}

void FaceProcessingQueue::setClusteringActive(bool paused) {
  if (_disposed) return;
  const bool wasPaused = _paused;
  _paused = paused;
  if (wasPaused && !paused && !_pending.empty() && !_busy) _schedule();
}

void FaceProcessingQueue::_schedule() {
  _batchTimer.reset();
  if (_pending.size() < kBatchSize) {
    // Every later id restarts the wait: the batch starts 30 s after the last one came in.
    _batchTimer = _timers.startSingleShot(kDebounceMs, [this] { _fire(); });
    return;
  }
  QMetaObject::invokeMethod(this, [this] { _fire(); }, Qt::QueuedConnection);
}

void FaceProcessingQueue::_fire() {
  if (_disposed || _busy || _paused || _pending.empty()) return;
  // Runs on its own; what ends it early is logged there.
  _runBatch();
}

QCoro::Task<void> FaceProcessingQueue::_runBatch() {
  _busy = true;
  _batchRunning = true;
  _batchDone = std::make_unique<ReplyPort<bool>>();
  const ReplySendPort<bool> done = _batchDone->sendPort();
  std::vector<qint64> ids(_pending.begin(), _pending.end());
  _pending.clear();
  _pendingSet.clear();
  _info("[face queue] batch starting: " + std::to_string(ids.size()) + " photos");

  std::exception_ptr failure;
  try {
    co_await _batchSteps(std::move(ids));
  } catch (...) {
    failure = std::current_exception();
  }

  _info("[face queue] batch done; remaining=" + std::to_string(_pending.size()));
  _busy = false;
  _batchRunning = false;
  done.send(true);
  if (!_eventsClosed) {
    // Queued before a dispose can close the broadcast, so a batch that ends inside the dispose
    // is still announced.
    QMetaObject::invokeMethod(this, [this] { emit faceBatchCompleted(); }, Qt::QueuedConnection);
  }
  _scheduleWaiting();
  if (failure) {
    // Nothing awaits a batch: its failure (a model that would not load) ends here, logged. Its
    // media stay unmarked and come back with the next start-up's backlog.
    _error("[face queue] batch failed: " + describeWorkerError(failure));
  }
}

QCoro::Task<void> FaceProcessingQueue::_pause(qint64 ms) {
  // A port nobody sends to, waited on for its time limit alone.
  ReplyPort<bool> never;
  PortReceipt<bool> receipt = co_await never.next(_timers, ms);
  (void)receipt;
}

QCoro::Task<void> FaceProcessingQueue::_batchSteps(std::vector<qint64> ids) {
  // Detection.
  std::unique_ptr<FaceDetectionService> detector;
  try {
    std::unique_ptr<FaceDetectionService> started = co_await _detectorFactory();
    detector = std::move(started);
  } catch (...) {
    _modelLoad.failed(kDetectorModel);
    throw;
  }
  _modelLoad.loaded(kDetectorModel);
  // Each run of kBatchSize items read, and its faces and marks written, at once.
  std::vector<FaceRecord> found;
  for (std::size_t at = 0; at < ids.size(); at += kBatchSize) {
    if (_disposed) {
      co_await detector->dispose();
      co_return;
    }
    std::vector<qint64> run(ids.begin() + static_cast<std::ptrdiff_t>(at),
                            ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + kBatchSize, ids.size())));
    const bool whole = run.size() == kBatchSize;
    try {
      std::vector<FaceRecord> faces = co_await detector->detectBatch(std::move(run), [this] { return _disposed; });
      found.insert(found.end(), std::make_move_iterator(faces.begin()), std::make_move_iterator(faces.end()));
    } catch (...) {
      // The store's error: the run's items stay unmarked and come back later.
    }
    if (whole) co_await _pause(kDetectionPauseMs);
  }
  co_await detector->dispose();
  detector.reset();
  if (_disposed) co_return;

  std::vector<qint64> faceIds;
  faceIds.reserve(found.size());
  for (const FaceRecord& face : found) faceIds.push_back(*face.id);

  // Embedding: the new faces' rows read in one statement, their vectors stored in one transaction.
  if (!faceIds.empty()) {
    std::unique_ptr<FaceEmbeddingService> embedder = co_await _startEmbedder("embedding phase failed for batch");
    if (embedder) {
      try {
        std::vector<FaceNeedingEmbedding> rows = co_await useLibraryOffThread(
            _database, [faceIds](DatabaseService& store) { return store.getFacesNeedingEmbeddingAmong(faceIds); });
        const std::size_t stored = co_await embedder->embedFaces(std::move(rows), [this] { return _disposed; });
        (void)stored;
      } catch (...) {
        // The store's error: the faces without a vector come back with the next backlog pass.
      }
      co_await embedder->dispose();
    }
    if (_disposed) co_return;
  }

  // Clustering: the new faces placed a chunk at a time, each chunk read, placed and written at
  // once on a worker. A pause stops the placing between chunks.
  for (std::size_t at = 0; at < faceIds.size(); at += kPlacementChunk) {
    if (_disposed || _paused) co_return;
    std::vector<qint64> chunk(faceIds.begin() + static_cast<std::ptrdiff_t>(at),
                              faceIds.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPlacementChunk, faceIds.size())));
    std::optional<std::size_t> placed;
    try {
      const std::optional<std::size_t> answer = co_await _clustering.placeStoredFaces(std::move(chunk));
      placed = answer;
    } catch (...) {
      // The chunk's faces stay outside every person until the next regrouping.
      continue;
    }
    if (placed) continue;
    _info("[face queue] no clusters yet; seeding via runFullClustering");
    try {
      const FaceClusteringSummary summary = co_await _clustering.runFullClustering();
      _info("[face queue] seeded " + std::to_string(summary.clusterCount) + " clusters (" +
            std::to_string(summary.assignedCount) + " faces assigned, " + std::to_string(summary.noiseCount) +
            " noise)");
    } catch (const std::exception& e) {
      _error(std::string("[face queue] runFullClustering failed: ") + e.what());
    }
    co_return;
  }
}

QCoro::Task<void> FaceProcessingQueue::drainEmbeddingBacklogAndMaybeRecluster() {
  if (_disposed || _busy) co_return;
  _busy = true;
  try {
    co_await _drain();
  } catch (...) {
    _busy = false;
    _scheduleWaiting();
    throw;
  }
  _busy = false;
  // A batch that came due while the pass ran found the queue busy and did nothing; left alone, its
  // ids would wait for the next photo the indexer reports, which may never come this session.
  _scheduleWaiting();
}

void FaceProcessingQueue::_scheduleWaiting() {
  if (!_pending.empty() && !_disposed && !_paused && !_busy) _schedule();
}

QCoro::Task<void> FaceProcessingQueue::_drain() {
  // Page by page from the last face read, so that the pass reads each face of the list once and
  // moves past the faces that fail (which the embedder gives up on); each page is read in one
  // statement and its vectors stored at once, on a worker.
  const auto readPage = [this](qint64 after) {
    return useLibraryOffThread(_database,
                               [after](DatabaseService& store) { return store.getFacesNeedingEmbedding(kBacklogPage, after); });
  };
  std::vector<FaceNeedingEmbedding> page = co_await readPage(0);
  if (!page.empty()) {
    std::unique_ptr<FaceEmbeddingService> embedder = co_await _startEmbedder("backlog drain spawn failed");
    if (embedder) {
      while (!page.empty() && !_disposed && !embedder->hasEnded()) {
        const qint64 after = page.back().faceId;
        try {
          const std::size_t stored = co_await embedder->embedFaces(std::move(page), [this] { return _disposed; });
          (void)stored;
        } catch (...) {
          // The store's error for one page; the next one may fare better.
        }
        if (_disposed || embedder->hasEnded()) break;
        std::vector<FaceNeedingEmbedding> next = co_await readPage(after);
        page = std::move(next);
      }
      co_await embedder->dispose();
    }
  }
  if (_disposed) co_return;

  const std::pair<qint64, qint64> counted = co_await useLibraryOffThread(_database, [](DatabaseService& store) {
    return std::pair(store.countEmbeddedFaces(), store.getFacesAtLastFullCluster());
  });
  const auto [count, watermark] = counted;
  if (count - watermark < kReclusterGrowth) co_return;
  _info("[face queue] " + std::to_string(count) + " embedded faces vs watermark " + std::to_string(watermark) +
        ": running full re-cluster");
  try {
    const FaceClusteringSummary summary = co_await _clustering.runFullClustering();
    co_await useLibraryOffThread(
        _database, [count](DatabaseService& store) { store.setFacesAtLastFullCluster(count); },
        OffThreadLibrary{.access = DatabaseService::Access::readWrite});
    _info("[face queue] auto re-cluster: " + std::to_string(summary.clusterCount) + " clusters (" +
          std::to_string(summary.assignedCount) + " assigned, " + std::to_string(summary.noiseCount) + " noise)");
  } catch (const std::exception& e) {
    _error(std::string("[face queue] auto re-cluster failed: ") + e.what());
  }
}

QCoro::Task<std::unique_ptr<FaceEmbeddingService>> FaceProcessingQueue::_startEmbedder(const char* context) {
  std::unique_ptr<FaceEmbeddingService> embedder;
  try {
    std::unique_ptr<FaceEmbeddingService> started = co_await _embedderFactory();
    embedder = std::move(started);
  } catch (const std::exception& e) {
    _modelLoad.failed(kEmbedderModel);
    _error(std::string("[face queue] ") + context + ": " + e.what());
    co_return std::unique_ptr<FaceEmbeddingService>();
  }
  _modelLoad.loaded(kEmbedderModel);
  co_return embedder;
}

QCoro::Task<void> FaceProcessingQueue::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  _batchTimer.reset();
  if (_batchRunning) {
    PortReceipt<bool> receipt = co_await _batchDone->next();
    (void)receipt;
  }
  _eventsClosed = true;
  _pending.clear();
  _pendingSet.clear();
}

}  // namespace zentu
