// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in ingest: the folder watcher and the updater of single changes,
// the background indexer and its jobs, the restored bookmarks, and the start-up's one-time
// repairs and sweeps of the library's thumbnails and fingerprints.

#include "app/app_root.h"

#include "app/platform/local_fs_watcher_host.h"
#include "app/platform/photo_kit_gateway.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/upload_service.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/heic_orientation_backfill.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/thumbnail_exif_sweep.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/worker_outcome.h"

#include <QElapsedTimer>

#include <exception>
#include <variant>

namespace zentu {
namespace {

QString lifecycleName(engine::LifecycleState state) {
  switch (state) {
    case engine::LifecycleState::resumed: return QStringLiteral("resumed");
    case engine::LifecycleState::inactive: return QStringLiteral("inactive");
    case engine::LifecycleState::hidden: return QStringLiteral("hidden");
    case engine::LifecycleState::paused: return QStringLiteral("paused");
    case engine::LifecycleState::detached: return QStringLiteral("detached");
  }
  return QString();
}

// The watcher of this process, reached through the same channels a host would serve. The
// transport stops listening in its destructor, so the channels' host goes after it (a child
// object is deleted after its parent's destructor body has run).
std::unique_ptr<FsEventTransport> inProcessWatcherTransport() {
  auto* host = new LocalFsWatcherHost();
  auto transport = std::make_unique<PlatformFsEventTransport>(*host);
  host->setParent(transport.get());
  return transport;
}

}  // namespace

QCoro::Task<void> AppRoot::_restoreBookmarks() {
  // Only sandboxed platforms keep bookmarks; here none is ever stored, so this finds nothing.
  PlatformBookmarkService bookmarks;
  for (const ScanFolder& folder : _store->listScanFolders()) {
    if (folder.isPhotoKitLibrary() || !folder.id || !folder.bookmarkData) continue;
    std::optional<BookmarkAccess> access = co_await bookmarks.resolveAndStart(*folder.bookmarkData);
    if (access) {
      _info(kBootTag, QStringLiteral("bookmark restored: %1").arg(folder.path));
    } else {
      _error(kBootTag, QStringLiteral("bookmark resolve failed for %1").arg(folder.path));
    }
  }
  _note(QStringLiteral("bookmarks.restore"));
}

// `pending` was counted on a worker: the count reads every row.
void AppRoot::_checkFingerprintBackfill(qint64 pending) {
  _note(QStringLiteral("fingerprintBackfill.check"));
  if (_store->isFingerprintBackfillDone()) return;
  if (pending == 0) {
    _store->setFingerprintBackfillDone();
    return;
  }
  _info(kBootTag, QStringLiteral("fingerprint backfill: %1 row(s) pending").arg(pending));
  _fingerprintBackfillPending = pending;
}

void AppRoot::_startFingerprintBackfill() {
  if (_fingerprintBackfillPending == 0) return;
  const qint64 pending = std::exchange(_fingerprintBackfillPending, 0);
  _startJob(QStringLiteral("fingerprint backfill"), [this, pending]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const qint64 hashed = co_await runFingerprintBackfill(*_store);
    if (!guard) co_return;
    _info(kBootTag, QStringLiteral("fingerprint backfill: hashed %1 of %2").arg(hashed).arg(pending));
  });
}

void AppRoot::_startThumbnailSweep() {
  _startJob(QStringLiteral("thumbnail sweep"), [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    // The set of every item's hash is read on a worker through a connection of its own: at
    // 100,000 items building it takes longer than the rest of the start-up, which would keep
    // the first frame waiting on this thread. Kept as digests: as texts, a million take 200 MB.
    const QString databasePath = _store->path();
    DigestSet hashes = co_await runOnWorkerRethrowing(
        [databasePath] { return DatabaseService::readAllMediaFileDigests(databasePath); });
    if (!guard) co_return;
    const int removed = co_await _thumbnails->sweepOrphanThumbnails(std::move(hashes));
    if (!guard) co_return;
    if (removed > 0) {
      _info(kBootTag, QStringLiteral("thumbnail sweep: removed %1 orphan cache entrie(s)").arg(removed));
    }
  });
}

void AppRoot::_buildWatcher() {
  _watcherTransport = _options.watcherTransport ? _options.watcherTransport() : inProcessWatcherTransport();
  _settleTimers = std::make_unique<SettleTimerSource>();
  _watcher = std::make_unique<WatcherService>(*_watcherTransport, *_settleTimers);
  _watchesPlaced = std::make_unique<BoolNotifier>();
  ApiService& api = *_api;
  _watcherIndexUpdater = std::make_unique<WatcherIndexUpdater>(
      [&api](std::vector<QByteArray> jpegs) { return api.embed(std::move(jpegs)); }, *_store, *_thumbnails, _clock,
      *_timers, WatcherIndexUpdater::Budget(), [this] { return _auth && _auth->isAuthenticated(); });

  // Subscriptions come before the watcher starts, so no event is missed.
  connect(_watcher.get(), &WatcherService::settled, this, [this](const WatcherEvent& event) {
    QString line = kindName(event.kind) + QStringLiteral(": ") + event.path;
    if (event.kind == WatcherEventKind::moved) line += QStringLiteral(" from ") + event.from;
    _info(QStringLiteral("watcher"), line);
    // The updater's queue keeps what waits within its budget.
    _watcherIndexUpdater->enqueue(event);
  });
  // Photos left without their embedding in a storm are pending uploads: the policy decides.
  connect(_watcherIndexUpdater.get(), &WatcherIndexUpdater::embeddingsDeferred, this,
          [this] { _indexer->requestPolicyPass(); });
  connect(_watcherIndexUpdater.get(), &WatcherIndexUpdater::indexed, this, [this](const WatcherIndexEvent& event) {
    if (std::holds_alternative<WatcherIndexProgress>(event)) return;
    QString line = typeName(event) + QStringLiteral(": ") + pathOf(event);
    if (const auto* skipped = std::get_if<WatcherIndexSkipped>(&event)) {
      line += QStringLiteral(" reason=") + skipped->reason;
    }
    if (const auto* failed = std::get_if<WatcherIndexFailed>(&event)) {
      line += QStringLiteral(" err=") + failed->error;
    }
    if (const auto* moved = std::get_if<WatcherIndexMoved>(&event)) {
      line += QStringLiteral(" from=") + moved->from + QStringLiteral(" rows=") + QString::number(moved->count);
    }
    _info(QStringLiteral("index"), line);
    // A failed single update is left to the policy pass, which catches the library up.
    if (std::holds_alternative<WatcherIndexFailed>(event)) _indexer->requestPolicyPass();
    _enrichAfterWatcherChange(event);
    std::optional<qint64> changed;
    if (const auto* added = std::get_if<WatcherIndexAdded>(&event)) changed = added->mediaId;
    if (const auto* updated = std::get_if<WatcherIndexUpdated>(&event)) changed = updated->mediaId;
    if (changed && _store->isFaceClusteringEnabled()) {
      const qint64 mediaId = *changed;
      _startJob(QStringLiteral("face enqueue"), [this, mediaId] { return _enqueueForFaces(mediaId); });
    }
    if (changed && _store->isVideoTranscriptionEnabled()) {
      const qint64 mediaId = *changed;
      _startJob(QStringLiteral("transcription enqueue"), [this, mediaId] { return _enqueueForTranscription(mediaId); });
    }
  });
  _note(QStringLiteral("watcher"));
}

void AppRoot::_buildIndexer() {
  BackgroundIndexer::Callbacks jobs;
  // Each scan runs a fresh pipeline over its one folder.
  jobs.scanFolder = [this](QString path, PipelineEventSink report) -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    PipelineService pipeline(*_store, *_thumbnails, *_metadata, *_frameExtractor, _clock);
    std::exception_ptr failure;
    try {
      co_await scanFolderWithPipeline(pipeline, path, std::move(report));
    } catch (...) {
      failure = std::current_exception();
    }
    // What the scan indexed, also before a failure, gains its places, trips and entities.
    if (guard) _requestEnrichment(EnrichmentRequest::now);
    if (failure) std::rethrow_exception(failure);
  };
  jobs.watcherRefresh = makeWatcherRefresh(
      *_store, [this] { return _watcher->stop(); }, [this](QStringList paths) { return _watcher->start(paths); });
  jobs.lifecycleState = [this]() -> std::optional<QString> {
    if (!_lifecycleState) return std::nullopt;
    return lifecycleName(*_lifecycleState);
  };
  // Each automatic upload is a run of its own; its events tick the indexer's progress.
  jobs.upload = [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    QString networkKind = QStringLiteral("unknown");
    try {
      QString reported = co_await _photoKit->networkStatus();
      networkKind = reported;
    } catch (...) {
      // The deferral only concerns a metered network; not knowing the kind means no deferral.
    }
    if (!guard) co_return;
    co_await runAutomaticUpload(*_api, *_store, *_thumbnails, *_timers, _clock, networkKind,
                                [guard](const UploadEvent&) {
                                  if (guard) guard->_indexer->noteUploadEvent();
                                });
  };
  jobs.transcription = [this] { return runTranscription(); };
  jobs.hasAccount = [this] { return _auth && _auth->isAuthenticated(); };
  // Before the caption controller is built (after the one-time repairs) a refresh does nothing.
  jobs.captionRefresh = [this] {
    if (_captions) _captions->refresh();
  };
  _indexer = std::make_unique<BackgroundIndexer>(*_store, std::move(jobs), _clock);
  _note(QStringLiteral("indexer"));
}

QStringList AppRoot::_watchedFolders() {
  QStringList paths;
  for (const ScanFolder& folder : _store->listScanFolders()) {
    if (!folder.isPhotoKitLibrary()) paths << folder.path;
  }
  return paths;
}

QCoro::Task<void> AppRoot::_startWatcher() {
  QPointer<AppRoot> guard(this);
  const QStringList paths = _watchedFolders();
  std::exception_ptr failure;
  try {
    if (!paths.isEmpty()) co_await _watcher->start(paths);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard) co_return;
  // Also after a failure: the first scans then resume without the watches, as a start without
  // folders does.
  _watchesPlaced->setValue(true);
  if (failure) std::rethrow_exception(failure);
  if (paths.isEmpty()) co_return;
  _note(QStringLiteral("watcher.start"));
  // Changes made while the application was not running: the folders whose first scan is done
  // are brought in step (the others are scanned again by the resumption of first scans).
  const QStringList unfinished = _store->getFoldersNeedingInitialScan();
  QStringList caughtUp;
  for (const QString& path : paths) {
    if (!unfinished.contains(path)) caughtUp << path;
  }
  if (!caughtUp.isEmpty()) {
    _startJob(QStringLiteral("watcher catch-up"), [this, caughtUp]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      QElapsedTimer took;
      took.start();
      _info(QStringLiteral("watcher"), QStringLiteral("catch-up of %1 folder(s) started").arg(caughtUp.size()));
      co_await _watcherIndexUpdater->catchUp(caughtUp);
      if (!guard) co_return;
      _info(QStringLiteral("watcher"), QStringLiteral("catch-up done in %1 ms").arg(took.elapsed()));
    });
  }
}

void AppRoot::_startRepairs() {
  if (!_store->isHeicOrientationRepairWindowsDone()) {
    _startJob(QStringLiteral("heic orientation repair"), [this]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      HeicOrientationBackfill repair(
          *_store, *_thumbnails, [this] { return _store->isHeicOrientationRepairWindowsDone(); },
          [this] { _store->setHeicOrientationRepairWindowsDone(); }, _cloudRepush());
      const HeicOrientationBackfillResult result = co_await repair.runIfNeeded();
      if (!guard) co_return;
      if (result.candidates > 0) {
        _info(kBootTag, QStringLiteral("heic orientation repair (windows): %1 repaired, %2 skipped of %3 candidate(s)")
                            .arg(result.repaired)
                            .arg(result.skipped)
                            .arg(result.candidates));
      }
    });
  }
  if (!_store->isThumbnailExifSweepDone()) {
    _startJob(QStringLiteral("thumbnail exif sweep"), [this]() -> QCoro::Task<void> {
      QPointer<AppRoot> guard(this);
      ThumbnailExifSweep sweep(*_store, ThumbnailExifSweep::kDefaultQuality);
      const ThumbnailExifSweepResult result = co_await sweep.runIfNeeded();
      if (!guard) co_return;
      if (result.scanned > 0) {
        _info(kBootTag, QStringLiteral("thumbnail exif sweep: %1 scrubbed, %2 skipped of %3 scanned")
                            .arg(result.scrubbed)
                            .arg(result.skipped)
                            .arg(result.scanned));
      }
    });
  }
}

}  // namespace zentu
