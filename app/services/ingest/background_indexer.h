// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decides what follows a change of the library. After a folder scan, a failed watcher update, a
// change of the upload policy or a return online it runs one policy pass: the transcription
// pass, the upload of thumbnails for image embeddings when the user has an account and the policy
// allows it, and a caption refresh. It also owns the scan of a newly added folder (scan, mark its first scan complete,
// apply the policy) and the resumption of first scans that were interrupted.
//
// It runs none of those jobs itself: the composition root hands it one callback per job, and
// the indexer decides when and in which order they run. Subscribers learn of its work through
// two payload-free signals: `changes` (the library changed) and `progress` (the busy state or
// the upload progress changed). Its folder scans take part in its scan activity (`scans`), which
// every other scan of the folders joins too.
//
// Joining the folder watcher:
// - the watcher-refresh callback restarts the watcher on the current scan folders;
//   `makeWatcherRefresh` builds it from the watcher's own stop and start operations;
// - a failed watcher index update asks for one more policy pass through `requestPolicyPass`
//   (started without waiting; coalesces with a pass already running).

#include "app/models/upload_policy.h"
#include "app/services/ingest/scan_activity.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

class Clock;
class DatabaseService;
class PipelineService;

using PipelineEventSink = std::function<void(const PipelineEvent&)>;

class BackgroundIndexer : public QObject {
  Q_OBJECT

 public:
  // Items missing a vector of this model count as pending uploads.
  static inline const QString kEmbeddingModelId = QStringLiteral("siglip2-vit-b-16");
  // Under the `auto` policy uploads start on their own only while fewer items than this wait.
  static constexpr qint64 kAutoUploadThreshold = zentu::kAutoUploadThreshold;
  static constexpr qint64 kProgressThrottleMs = 1000;

  // The jobs. An empty callback is a job that is not available in this build: it does nothing
  // and completes at once.
  struct Callbacks {
    // Scans one folder, handing each of the scan's events to `report`; completes when the scan
    // has ended, fails when it failed.
    std::function<QCoro::Task<void>(QString folderPath, PipelineEventSink report)> scanFolder;
    // One upload run for image embeddings; completes when it has ended.
    std::function<QCoro::Task<void>()> upload;
    // One transcription pass over videos; completes when it has ended.
    std::function<QCoro::Task<void>()> transcription;
    // Starts a caption refresh and returns at once.
    std::function<void()> captionRefresh;
    // Makes the folder watcher run on the current scan folders.
    std::function<QCoro::Task<void>()> watcherRefresh;
    // The application's lifecycle state ("resumed", "inactive", "hidden", "paused",
    // "detached"), or none before the UI has reported one.
    std::function<std::optional<QString>()> lifecycleState;
    // Whether the user has an account with the cloud service. Without one a pass neither counts
    // nor weighs nor logs the uploads, which are the cloud's. Empty: always.
    std::function<bool()> hasAccount;
  };

  // The store and the clock must outlive the indexer.
  BackgroundIndexer(DatabaseService& database, Callbacks callbacks, const Clock& clock, QObject* parent = nullptr);

  // One policy pass, single-flight: while a pass runs, a call only asks for one more pass and
  // completes at once; any number of such calls lead to exactly one further pass. A failure of
  // the store ends the pass and reaches the caller that started it.
  QCoro::Task<void> applyPolicy();
  // applyPolicy started without waiting; a failure is logged. For event handlers.
  void requestPolicyPass();
  // Refreshes the watcher, scans the folder, marks its first scan complete when the scan
  // succeeded, then applies the policy. A failed scan is logged and leaves the folder to be
  // resumed at the next start; it never fails this call. The scan is part of the scan activity
  // from the call until the folder is marked.
  QCoro::Task<void> scanFolderAndApplyPolicy(QString folderPath);
  // Scans again, one after the other and oldest first, every folder whose first scan never
  // completed.
  QCoro::Task<void> resumeIncompleteInitialScans();
  // Runs the watcher-refresh callback; its failure is logged, never passed on.
  QCoro::Task<void> refreshWatcher();
  // Called by the upload job for each of its events: ticks `progress` at most once a second.
  void noteUploadEvent();

  bool isRunning() const { return _running; }
  // Every scan of the scan folders under way: the indexer's own and those others join to it.
  ScanActivity& scans() { return _scans; }
  // Ends both event sequences: later ticks are dropped.
  void closeEvents() { _closed = true; }

 signals:
  void changes();
  void progress();

 private:
  QCoro::Task<void> _runOnce();
  QCoro::Task<void> _runTranscription();
  QCoro::Task<void> _recordBackgroundBreadcrumb(bool attemptedUpload);
  QCoro::Task<qint64> _countPending();
  void _tickChanges();
  void _tickProgress();

  DatabaseService& _database;
  Callbacks _callbacks;
  const Clock& _clock;
  ScanActivity _scans;
  std::optional<qint64> _lastProgressTickMs;
  bool _running = false;
  bool _rerun = false;
  bool _closed = false;
};

// The composition root's scan job for one folder: runs the pipeline over that folder and hands
// its events to `report` to the end. Fails when the folder is not there (an unmounted disk or a
// removed folder would otherwise scan as empty and be marked complete for good), when the scan's
// event sequence fails, and when the scan was cancelled before its end.
QCoro::Task<void> scanFolderWithPipeline(PipelineService& pipeline, QString folderPath, PipelineEventSink report);

// The watcher-refresh job: reads the scan folders, keeps those other than the photo-library
// folder, stops the watcher and, when any remain, starts it on them.
std::function<QCoro::Task<void>()> makeWatcherRefresh(DatabaseService& database,
                                                      std::function<QCoro::Task<void>()> stopWatcher,
                                                      std::function<QCoro::Task<void>(QStringList)> startWatcher);

}  // namespace zentu
