// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/background_indexer.h"

#include "app/services/ingest/pipeline_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

namespace zentu {
namespace {

const QString kTag = QStringLiteral("indexer");
const QString kPhotoLibraryFolder = QStringLiteral("photokit://library");

}  // namespace

BackgroundIndexer::BackgroundIndexer(DatabaseService& database, Callbacks callbacks, const Clock& clock,
                                     QObject* parent)
    : QObject(parent), _database(database), _callbacks(std::move(callbacks)), _clock(clock) {}

void BackgroundIndexer::_tickChanges() {
  if (!_closed) emit changes();
}

void BackgroundIndexer::_tickProgress() {
  if (!_closed) emit progress();
}

// ---- policy

QCoro::Task<void> BackgroundIndexer::applyPolicy() {
  if (_running) {
    _rerun = true;
    co_return;
  }
  _running = true;
  _tickProgress();
  // A pass waits on workers; the indexer may go meanwhile (the window closed).
  QPointer<BackgroundIndexer> guard(this);
  std::exception_ptr failure;
  try {
    do {
      _rerun = false;
      co_await _runOnce();
    } while (guard && _rerun);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard) co_return;
  _running = false;
  _rerun = false;
  _tickProgress();
  if (failure) std::rethrow_exception(failure);
}

void BackgroundIndexer::requestPolicyPass() {
  [](BackgroundIndexer* self) -> QCoro::Task<void> {
    try {
      co_await self->applyPolicy();
    } catch (...) {
      logError(kTag, QStringLiteral("policy pass failed: ") + errorText(std::current_exception()));
    }
  }(this);
}

QCoro::Task<void> BackgroundIndexer::_runTranscription() {
  // Not available until speech transcription lands: the documented no-op.
  if (!_callbacks.transcription) co_return;
  try {
    co_await _callbacks.transcription();
  } catch (...) {
    logError(kTag, QStringLiteral("transcription pass failed: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<void> BackgroundIndexer::_runOnce() {
  QPointer<BackgroundIndexer> guard(this);
  const bool withAccount = !_callbacks.hasAccount || _callbacks.hasAccount();
  const UploadPolicy policy = _database.getUploadPolicy();
  qint64 pending = 0;
  if (withAccount) {
    const qint64 counted = co_await _countPending();
    if (!guard) co_return;
    pending = counted;
  }

  // Eager: the transcription pass runs alongside the upload decision and the upload.
  QCoro::Task<void> transcription = _runTranscription();

  // Without an account there is nothing to upload to: the pass is the transcription and the
  // captions.
  const bool upload = withAccount && shouldStartAutomaticUpload(policy, pending);
  const QString head = QStringLiteral("policy=%1 pending=%2: ").arg(uploadPolicyName(policy)).arg(pending);
  if (withAccount && !upload) {
    logInfo(kTag, head + QStringLiteral("not auto-uploading"));
  } else if (upload) {
    logInfo(kTag, head + QStringLiteral("auto-uploading"));
    if (_callbacks.upload) {
      try {
        co_await _callbacks.upload();
      } catch (...) {
        logError(kTag, QStringLiteral("upload failed: ") + errorText(std::current_exception()));
      }
    }
    _tickChanges();
  }

  co_await std::move(transcription);
  _tickChanges();

  if (_callbacks.captionRefresh) {
    try {
      _callbacks.captionRefresh();
    } catch (...) {
      logError(kTag, QStringLiteral("caption refresh failed: ") + errorText(std::current_exception()));
    }
  }

  co_await _recordBackgroundBreadcrumb(upload);
}

// The count steps through every item and the vectors' index: off the UI thread.
QCoro::Task<qint64> BackgroundIndexer::_countPending() {
  const qint64 pending = co_await useLibraryOffThread(
      _database, [](DatabaseService& store) { return store.countMediaMissingEmbedding(kEmbeddingModelId); });
  co_return pending;
}

QCoro::Task<void> BackgroundIndexer::_recordBackgroundBreadcrumb(bool attemptedUpload) {
  try {
    const std::optional<QString> state = _callbacks.lifecycleState ? _callbacks.lifecycleState() : std::nullopt;
    if (!state || *state == QStringLiteral("resumed")) co_return;
    QPointer<BackgroundIndexer> guard(this);
    const qint64 pending = co_await _countPending();
    if (!guard) co_return;
    // Local time without a zone: a diagnostic for whoever reads the settings table on this
    // machine.
    const QString at =
        QDateTime::fromMSecsSinceEpoch(_clock.nowMs(), Qt::LocalTime).toString(Qt::ISODateWithMs);
    nlohmann::ordered_json record;
    record["at"] = at.toStdString();
    record["source"] = "fullapp";
    record["app_state"] = state->toStdString();
    record["pending"] = pending;
    record["attempted_upload"] = attemptedUpload;
    _database.recordBgChunkBreadcrumb(QString::fromStdString(record.dump()));
  } catch (...) {
    // Only a diagnostic: never worth failing the pass for.
  }
}

// ---- folders

QCoro::Task<void> BackgroundIndexer::refreshWatcher() {
  // Not joined to a watcher yet: the documented no-op.
  if (!_callbacks.watcherRefresh) co_return;
  try {
    co_await _callbacks.watcherRefresh();
  } catch (...) {
    logError(kTag, QStringLiteral("watcher refresh failed: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<void> BackgroundIndexer::scanFolderAndApplyPolicy(QString folderPath) {
  // Under way from the start: the watcher's refresh before the scan can take a while on a large
  // folder, and meanwhile no page should take the folder for scanned or offer to scan it.
  std::unique_ptr<ScanActivity::Run> run = _scans.begin({folderPath});
  co_await refreshWatcher();
  bool scanned = false;
  try {
    if (!_callbacks.scanFolder) throw std::runtime_error("no scan job");
    co_await _callbacks.scanFolder(folderPath, [&run](const PipelineEvent& event) { run->report(event); });
    scanned = true;
  } catch (...) {
    logError(kTag, QStringLiteral("scan failed for %1: %2").arg(folderPath, errorText(std::current_exception())));
  }
  if (scanned) {
    _database.markInitialScanComplete(folderPath);
    logInfo(kTag, QStringLiteral("first scan of %1 done").arg(folderPath));
  }
  // Ended once the folder is marked, so that whoever reads the library at the end finds it scanned.
  run.reset();
  _tickChanges();
  co_await applyPolicy();
}

QCoro::Task<void> BackgroundIndexer::resumeIncompleteInitialScans() {
  const QStringList folders = _database.getFoldersNeedingInitialScan();
  if (folders.isEmpty()) co_return;
  logInfo(kTag, QStringLiteral("resuming the interrupted first scan of %1 folder(s)").arg(folders.size()));
  for (const QString& folder : folders) co_await scanFolderAndApplyPolicy(folder);
}

void BackgroundIndexer::noteUploadEvent() {
  const qint64 now = _clock.nowMs();
  if (_lastProgressTickMs && now - *_lastProgressTickMs < kProgressThrottleMs) return;
  _lastProgressTickMs = now;
  _tickProgress();
}

// ---- composition-root jobs

QCoro::Task<void> scanFolderWithPipeline(PipelineService& pipeline, QString folderPath, PipelineEventSink report) {
  if (!QFileInfo(folderPath).isDir()) {
    throw std::runtime_error(QStringLiteral("the folder %1 is not reachable").arg(folderPath).toStdString());
  }
  bool cancelled = true;
  auto events = pipeline.run(QStringList{folderPath});
  auto it = co_await events.begin();
  while (it != events.end()) {
    if (const auto* completed = std::get_if<PipelineCompleted>(&*it)) cancelled = completed->cancelled;
    if (report) report(*it);
    co_await ++it;
  }
  if (cancelled) throw std::runtime_error(QStringLiteral("the scan of %1 was cancelled").arg(folderPath).toStdString());
}

namespace {

// Takes its collaborators by value: the frame must not refer to the closure that started it.
QCoro::Task<void> restartWatcherOnScanFolders(DatabaseService* database, std::function<QCoro::Task<void>()> stop,
                                              std::function<QCoro::Task<void>(QStringList)> start) {
  QStringList paths;
  for (const ScanFolder& folder : database->listScanFolders()) {
    if (folder.path != kPhotoLibraryFolder) paths << folder.path;
  }
  co_await stop();
  if (!paths.isEmpty()) co_await start(paths);
}

}  // namespace

std::function<QCoro::Task<void>()> makeWatcherRefresh(DatabaseService& database,
                                                      std::function<QCoro::Task<void>()> stopWatcher,
                                                      std::function<QCoro::Task<void>(QStringList)> startWatcher) {
  return [database = &database, stop = std::move(stopWatcher), start = std::move(startWatcher)] {
    return restartWatcherOnScanFolders(database, stop, start);
  };
}

}  // namespace zentu
