// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the cloud's copy of the library in step while the cloud mode is on: the media rows
// (metadata, caption, embedding, display thumbnail) of the public items under cloud-included
// folders, the captions and transcripts both ways, the library snapshot with its people, and the
// start-up repairs of the synced flags and of the places and cloud identifiers the cloud lacks.
//
// One service for the life of the process. Every operation consults the cloud flag, which only
// setCloudEnabled changes (from the cloud status, the screens' switch, or a "cloud_not_enabled"
// refusal of the server). Only what the store hands out for sending ever leaves: public items
// under a folder that is included and not private, so nothing of a private or unshared folder
// reaches the cloud, also when a folder changed after its items were synced.
//
// Everything runs on the UI thread's loop; waits and debounces use the injected timers.

#include "app/models/api_models.h"
#include "app/models/caption_event.h"
#include "app/models/json_reading.h"
#include "app/models/media_item.h"
#include "app/models/watcher_index_event.h"
#include "app/utils/owner_lifetime.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace zentu {

class CaptionEventChannel;
class ApiService;
class ApiException;
class DatabaseService;
class ThumbnailService;
class Timer;
class TimerSource;
class WatcherIndexEventChannel;

// The running counts of the run that emits an event (0 and 0 outside a run).
struct CloudSyncCounts {
  qint64 synced = 0;
  qint64 failed = 0;
  bool operator==(const CloudSyncCounts&) const = default;
};
struct CloudSyncRowSucceeded : CloudSyncCounts {};
struct CloudSyncRowFailed : CloudSyncCounts {};
struct CloudSyncBatchRetrying : CloudSyncCounts {};
struct CloudSyncCompleted : CloudSyncCounts {};
struct M12SnapshotSyncSucceeded : CloudSyncCounts {};
struct M12SnapshotSyncFailed : CloudSyncCounts {
  QString reason;
  bool cloudNotEnabled = false;
};

using CloudSyncEvent = std::variant<CloudSyncRowSucceeded, CloudSyncRowFailed, CloudSyncBatchRetrying,
                                    CloudSyncCompleted, M12SnapshotSyncSucceeded, M12SnapshotSyncFailed>;

// How a bulk sync ended.
struct CloudSyncRunResult {
  CloudSyncCounts counts;
  bool disabled = false;    // the cloud mode was off, or the server said so
  bool terminated = false;  // a batch could not be delivered
};

// The cloud media row of one item, or why there is none ("no_id", "missing_embedding", ...).
using CloudMediaRowOrSkip = std::variant<model_json::Json, QString>;

class CloudSyncService : public QObject {
  Q_OBJECT

 public:
  static constexpr int kBatchSize = 50;
  // A batch that keeps failing with network errors or 5xx replies ends the run at its fourth try.
  static constexpr int kMaxAttempts = 4;
  // The waits before the tries after the first, 1, 2 and 4 s; the last is the ceiling that every
  // later try of a batch waits (one whose replies keep being malformed goes on at it).
  static constexpr std::chrono::milliseconds kBackoff[3] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(4)};
  // A server may ask for a longer rate-limit wait than a background sync should sit out.
  static constexpr std::chrono::milliseconds kLongestRetryDelay = std::chrono::minutes(5);
  static constexpr std::chrono::milliseconds kBulkDebounce = std::chrono::seconds(5);
  static constexpr std::chrono::milliseconds kSnapshotDebounce = std::chrono::seconds(30);
  static constexpr std::chrono::milliseconds kSnapshotOnEnable = std::chrono::seconds(3);
  static constexpr int kPullPage = 500;
  static constexpr int kDrainPage = 50;
  static constexpr int kBackfillPage = 200;

  using MediaCallback = std::function<void(qint64 mediaId)>;
  using PushAuthority = std::function<bool()>;

  // captionEvents and watcherEvents may be null (nothing to follow). Every collaborator must
  // outlive the service.
  CloudSyncService(ApiService& api, CaptionEventChannel* captionEvents, DatabaseService& database,
                   const ThumbnailService& thumbnails, WatcherIndexEventChannel* watcherEvents, TimerSource& timers,
                   MediaCallback onCaptionPulled = {}, PushAuthority m12PushAuthority = {},
                   QObject* parent = nullptr);
  ~CloudSyncService() override;

  bool isCloudEnabled() const { return _cloudEnabled; }
  bool isBulkSyncRunning() const { return _bulkSyncRunning; }

  // ---- media rows

  // One bulk sync. Its events are also broadcast on `syncEvent`; the last is CloudSyncCompleted.
  // `onEvent`, when given, sees this run's events only.
  QCoro::Task<CloudSyncRunResult> run(std::function<void(const CloudSyncEvent&)> onEvent = {});
  // (Re)arms the 5 s debounce of a bulk sync; nothing while the cloud mode is off.
  void scheduleBulkSync();
  // Asks the cloud to drop one item's row and thumbnail (for it to be sent anew); failures are
  // logged and dropped.
  QCoro::Task<void> deleteFromCloud(QString fileHash);
  // The row the cloud receives for `item`, or the reason it has none.
  QCoro::Task<CloudMediaRowOrSkip> buildRowFor(MediaItem item);

  // ---- captions and transcripts

  QCoro::Task<qint64> pullCaptions();
  QCoro::Task<qint64> pullTranscripts();
  QCoro::Task<void> drainCaptionBacklog();
  QCoro::Task<void> drainTranscriptBacklog();
  // True when settled (sent, nothing to send, or the cloud has no row for it).
  QCoro::Task<bool> syncCaption(qint64 mediaId);
  QCoro::Task<bool> syncTranscript(qint64 mediaId);

  // A live change of a watched folder: an added or changed item schedules a bulk sync, a removed
  // one is deleted from the cloud (both only while the cloud mode is on).
  void onWatcherIndexEvent(const WatcherIndexEvent& event);

  // ---- snapshot and people

  void scheduleM12Sync(std::chrono::milliseconds debounce = kSnapshotDebounce);
  void cancelPendingM12Sync();
  bool isM12SyncArmed() const { return _snapshotTimer != nullptr; }
  bool isM12SyncRunning() const { return _snapshotRunning; }
  QCoro::Task<void> runM12SyncNow();

  // ---- mode switch and start-up repairs

  void setCloudEnabled(bool enabled);
  QCoro::Task<qint64> reconcileCloudSyncedFlags(qint64 serverCount);
  QCoro::Task<qint64> reconcileLocationsBackfill();
  QCoro::Task<qint64> reconcileCloudIdentifiersBackfill();

 Q_SIGNALS:
  // Every event the service emits, of every run and of the snapshot pushes.
  void syncEvent(const zentu::CloudSyncEvent& event);
  // The new value of the cloud flag, each time it changes.
  void cloudEnabledChanged(bool enabled);

 private:
  class Wait;
  struct PendingRow;
  struct RunState;
  struct BatchOutcome;

  QCoro::Task<void> _wait(std::chrono::milliseconds delay);
  // Sends one batch until every row of it has an answer. After a 2xx reply that is malformed or
  // leaves rows unanswered, the rows still unanswered go again on the back-off for as long as the
  // cloud mode stays on. A network error or 5xx reply is tried again on the same back-off unless
  // the batch has failed kMaxAttempts times by then (malformed replies included): that ends the run.
  QCoro::Task<BatchOutcome> _sendBatch(std::vector<PendingRow> batch, RunState& state);
  // Stores and reports the answers a reply gives to rows of `pending`, and takes those rows out
  // of it. Says what is wrong with the reply when it leaves rows unanswered or names rows that
  // were not sent.
  std::optional<QString> _recordReply(const CloudSyncBatchResponse& reply, std::vector<PendingRow>& pending,
                                      RunState& state);
  QString _deviceId();
  void _onCaptionEvent(const CaptionEvent& event);
  // The path lies under a scan folder that the cloud includes and that is not private.
  bool _isSharedFolderPath(const QString& path);
  // Some item with these bytes is one the cloud may hold.
  bool _hasSharedCopy(const QString& fileHash);
  // A removed file's cloud row goes once no shared copy of its bytes is left.
  QCoro::Task<void> _forgetRemoved(QString fileHash);
  QCoro::Task<void> _sendDelete(QString fileHash);
  QCoro::Task<void> _bulkSyncFromTimer();
  QCoro::Task<void> _snapshotFromTimer();
  QCoro::Task<void> _syncPeople();
  // Starts a task the caller does not wait for; its failure is logged.
  void _detach(QCoro::Task<void> task, QString what);
  // Pushes what `pending(limit)` lists, page by page, until nothing new is left; an id `push`
  // could not settle is not tried again in this drain.
  QCoro::Task<void> _drainBacklog(QString what, std::function<std::vector<qint64>(qint64)> pending,
                                  std::function<QCoro::Task<bool>(qint64)> push);

  ApiService& _api;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  TimerSource& _timers;
  MediaCallback _onCaptionPulled;
  PushAuthority _m12PushAuthority;
  QString _modelId;
  std::optional<QString> _deviceIdCache;
  bool _cloudEnabled = false;
  std::unique_ptr<Timer> _bulkTimer;
  bool _bulkSyncRunning = false;
  std::unique_ptr<Timer> _snapshotTimer;
  bool _snapshotRunning = false;
  QSet<QString> _noCloudCaption;
  QSet<QString> _noCloudTranscript;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
