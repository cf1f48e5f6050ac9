// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in the face work: the background face queue and its clustering,
// the face gate of the start-up with its routine, and the sideways-photo probe's detector.

#include "app/app_root.h"

#include "app/services/cloud/auth_service.h"
#include "app/services/inference/face_clustering_service.h"
#include "app/services/inference/face_detection_service.h"
#include "app/services/inference/face_model_service.h"
#include "app/services/inference/face_processing_queue.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/drain_events.h"
#include "app/utils/failure_text.h"

#include <exception>
#include <utility>

namespace zentu {
namespace {

const QString kFaceTag = QStringLiteral("face policy");

// The face gate's backlog read takes every photo still waiting for detection at once.
constexpr qint64 kFaceBacklogLimit = 1'000'000;

// The queue places and regroups faces through the one clustering service of the background work,
// so that a regrouping it starts and one of the face gate never run side by side.
class QueueClustering final : public FaceClusterer {
 public:
  explicit QueueClustering(FaceClusteringService& clustering) : _clustering(clustering) {}
  QCoro::Task<std::optional<std::size_t>> placeStoredFaces(std::vector<qint64> faceIds) override {
    return _clustering.placeStoredFaces(std::move(faceIds));
  }
  QCoro::Task<FaceClusteringSummary> runFullClustering() override { return _clustering.runFullClustering(); }

 private:
  FaceClusteringService& _clustering;
};

// The queue writes whole lines that start with their own "[tag] "; the root's sinks take the tag
// apart, so that a line reaches the log once, tagged once.
std::pair<QString, QString> splitTaggedLine(const std::string& line) {
  const QString text = QString::fromStdString(line);
  if (text.startsWith(u'[')) {
    const qsizetype end = text.indexOf(QStringLiteral("] "));
    if (end > 0) return {text.mid(1, end - 1), text.mid(end + 2)};
  }
  return {QStringLiteral("face queue"), text};
}

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

void AppRoot::_buildFaceQueue() {
  _faceClustering = std::make_unique<FaceClusteringService>(*_store, _clock);
  _faceWorkers = std::make_unique<FaceWorkerContext>();
  _faceWorkers->environment.liveCounts = &_workerCounts;
  _faceWorkers->environment.timers = _timers;
  if (!_options.onnxRuntimeLibrary.empty()) _faceWorkers->runtimeLibrary = _options.onnxRuntimeLibrary;
  _faceWorkers->clock = &_clock;
  _faceClusterer = std::make_unique<QueueClustering>(*_faceClustering);
  FaceProcessingQueue::Logs logs;
  logs.info = [this](const std::string& line) {
    const auto [tag, message] = splitTaggedLine(line);
    _info(tag, message);
  };
  logs.error = [this](const std::string& line) {
    const auto [tag, message] = splitTaggedLine(line);
    _error(tag, message);
  };
  _faceQueue = FaceProcessingQueue::production(
      *_faceClusterer, *_store, _faceModels->detectorModelPath().toStdString(),
      _faceModels->embedderModelPath().toStdString(), *_thumbnails, *_faceWorkers, *_timers, std::move(logs));
  // After the transcription's observer: the engine informs them in the order they were added.
  _lifecycleObservers.push_back(_host.addLifecycleObserver([this](engine::LifecycleState state) {
    if (state != engine::LifecycleState::detached) return;
    _startJob(QStringLiteral("face queue dispose"), [this] { return _faceQueue->dispose(); });
  }));
  _note(QStringLiteral("faceQueue"));
}

QCoro::Task<RotationProbeResult> AppRoot::runRotationProbe() {
  QPointer<AppRoot> guard(this);
  if (!_store->isFaceClusteringEnabled() || !_faceQueue || !_faceModels || _faceQueue->isBusy()) {
    co_return RotationProbeResult{};
  }
  // The queue starts no batch while the probe holds a detector of its own.
  const bool wasPaused = _faceQueue->isPaused();
  _faceQueue->setClusteringActive(true);
  RotationProbeResult result;
  std::exception_ptr failure;
  std::unique_ptr<FaceDetectionService> detector;
  try {
    std::unique_ptr<FaceDetectionService> spawned = co_await FaceDetectionService::spawn(
        *_store, _faceModels->detectorModelPath().toStdString(), *_thumbnails, *_faceWorkers);
    detector = std::move(spawned);
  } catch (const FaceDetectionLoadException& error) {
    if (guard) _error(kFaceTag, QStringLiteral("sideways probe: the face detector did not start: ") +
                                    QString::fromUtf8(error.what()));
  }
  if (detector && guard) {
    FaceDetectionService* faces = detector.get();
    RotationProbeService probe(*_store, *_thumbnails, [faces](QByteArray jpeg) -> QCoro::Task<std::vector<ProbeFaceDetection>> {
      const std::vector<DetectedFace> found = co_await faces->detect(std::move(jpeg));
      std::vector<ProbeFaceDetection> scores;
      for (const DetectedFace& face : found) scores.push_back({face.score});
      co_return scores;
    });
    try {
      const RotationProbeResult probed = co_await probe.run();
      result = probed;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (detector) co_await detector->dispose();
  if (guard && !wasPaused) guard->_faceQueue->setClusteringActive(false);
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

void AppRoot::_faceGate() {
  // Subscribed before the gate's work starts, so that no finished batch goes unannounced.
  connect(_faceQueue.get(), &FaceProcessingQueue::faceBatchCompleted, _faceDataVersion.get(), &CounterNotifier::bump);
  // Face grouping is local work: a user without an account has it as well.
  const bool signedIn = _auth->isAuthenticated();
  const bool libraryUser = _auth->mayOpenLibrary();
  const bool enabled = _store->isFaceClusteringEnabled();
  _info(kPolicyTag, QStringLiteral("face gate: authed=%1 flagEnabled=%2").arg(yesNo(signedIn), yesNo(enabled)));
  _note(QStringLiteral("faceGate"));
  if (libraryUser && enabled) {
    _startJob(QStringLiteral("face models and backlog"), [this] { return ensureFaceModelsAndDrain(); });
  }
}

QCoro::Task<void> AppRoot::ensureFaceModelsAndDrain() {
  QPointer<AppRoot> guard(this);
  if (!_store->isFaceClusteringEnabled()) co_return;

  // 1. A download that ends with its failure event counts as ended: the queue's workers then
  // fail to load and leave their photos for the next start.
  const bool cached = co_await _faceModels->areModelsCached();
  if (!guard) co_return;
  _info(kFaceTag, QStringLiteral("face models cached=%1").arg(yesNo(cached)));
  if (!cached) {
    _info(kFaceTag, QStringLiteral("downloading face models"));
    try {
      co_await drainEvents(_faceModels->downloadAll());
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (guard) _error(kFaceTag, QStringLiteral("face model download failed: %1").arg(errorText(failure)));
      co_return;
    }
    if (!guard) co_return;
  }

  // 2. Faces that cannot be real would only make people of their own. These passes and the
  // reads after them step through every face, so they run on a worker's connection.
  struct FaceStartReading {
    qint64 tiny = 0;
    qint64 implausible = 0;
    bool hasClusters = false;
    qint64 orphans = 0;
  };
  const FaceStartReading reading = co_await useLibraryOffThread(
      *_store,
      [](DatabaseService& store) {
        FaceStartReading read;
        read.tiny = store.deleteTinyFaces();
        read.implausible = store.deleteImplausibleFaces();
        store.refreshAllFaceClusterCounts();
        FaceClusterOptions every;
        every.minPhotos = 0;
        read.hasClusters = store.countFaceClusters(every) > 0;
        if (read.hasClusters) read.orphans = store.countOrphanFacesNeedingPromotion();
        return read;
      },
      OffThreadLibrary{.access = DatabaseService::Access::readWrite});
  if (!guard) co_return;
  const qint64 tiny = reading.tiny;
  const qint64 implausible = reading.implausible;
  if (tiny > 0) _info(kFaceTag, QStringLiteral("swept %1 tiny faces (bbox area < 0.5%)").arg(tiny));
  if (implausible > 0) {
    _info(kFaceTag, QStringLiteral("swept %1 implausible faces (icon-scale image or sub-20px bbox)").arg(implausible));
  }

  // 3-4. Regroup when the sweeps or faces outside every person changed the picture; seed when
  // there are no people yet.
  const bool hasClusters = reading.hasClusters;
  bool regrouped = false;
  if (hasClusters) {
    const qint64 orphans = reading.orphans;
    if (orphans > 0 || tiny > 0 || implausible > 0) {
      _info(kFaceTag, QStringLiteral("%1 orphan faces + %2 tiny + %3 implausible faces swept; re-clustering")
                          .arg(orphans)
                          .arg(tiny)
                          .arg(implausible));
      try {
        const FaceClusteringSummary summary = co_await _faceClustering->runFullClustering();
        if (!guard) co_return;
        _info(kFaceTag, QStringLiteral("re-clustered: %1 multi-face + %2 singletons")
                            .arg(summary.clusterCount)
                            .arg(summary.noiseCount));
        regrouped = true;
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!guard) co_return;
        _error(kFaceTag, QStringLiteral("re-cluster failed: %1").arg(errorText(failure)));
      }
    }
  } else {
    _info(kFaceTag, QStringLiteral("no clusters yet; running full clustering seed"));
    try {
      const FaceClusteringSummary summary = co_await _faceClustering->runFullClustering();
      if (!guard) co_return;
      _info(kFaceTag, QStringLiteral("seeded %1 clusters (%2 assigned, %3 noise)")
                          .arg(summary.clusterCount)
                          .arg(summary.assignedCount)
                          .arg(summary.noiseCount));
      regrouped = true;
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (!guard) co_return;
      _error(kFaceTag, QStringLiteral("runFullClustering failed: %1").arg(errorText(failure)));
    }
  }
  if (regrouped) _faceDataVersion->bump();

  // 5-6.
  const std::vector<qint64> backlog = co_await useLibraryOffThread(
      *_store, [](DatabaseService& store) { return store.getMediaMissingFaceDetection(kFaceBacklogLimit); });
  if (!guard) co_return;
  _info(kFaceTag, QStringLiteral("face backlog: %1 photos").arg(backlog.size()));
  if (!backlog.empty()) {
    _info(kFaceTag, QStringLiteral("enqueueing %1 backlog photos for face processing").arg(backlog.size()));
    for (const qint64 mediaId : backlog) _faceQueue->enqueue(mediaId);
  }
  co_await _faceQueue->drainEmbeddingBacklogAndMaybeRecluster();
}

QCoro::Task<void> AppRoot::_enqueueForFaces(qint64 mediaId) {
  QPointer<AppRoot> guard(this);
  // Without the models a batch could only fail; the photo waits in the backlog instead.
  const bool cached = co_await _faceModels->areModelsCached();
  if (!guard || !cached) co_return;
  _faceQueue->enqueue(mediaId);
}

}  // namespace zentu
