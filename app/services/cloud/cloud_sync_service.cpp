// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/cloud_sync_service.h"

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/event_channels.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/timer_source.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <coroutine>
#include <iterator>
#include <typeinfo>
#include <utility>

namespace zentu {
namespace {

const QString kSyncTag = QStringLiteral("cloud-sync");

QString syncYesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The wait before the try that follows the `failures`-th failed one: the back-off's steps, then
// doubling from its last step up to the longest wait, so that a server that keeps answering
// badly is asked less and less often.
std::chrono::milliseconds backoffAfter(int failures) {
  constexpr int steps = static_cast<int>(std::size(CloudSyncService::kBackoff));
  if (failures <= steps) return CloudSyncService::kBackoff[std::max(failures, 1) - 1];
  std::chrono::milliseconds wait = CloudSyncService::kBackoff[steps - 1];
  for (int k = steps; k < failures && wait < CloudSyncService::kLongestRetryDelay; ++k) wait *= 2;
  return std::min(wait, CloudSyncService::kLongestRetryDelay);
}

// A 2xx whose body is JSON but not an object: the cloud answered, but not with a reply.
bool isMalformedReply(const ApiException& error) {
  const std::optional<int> status = error.statusCode();
  return error.kind() == ApiException::Kind::server && status && *status >= 200 && *status < 300;
}

// Logs a malformed batch reply, once per run however often one comes.
void logMalformedOnce(bool& logged, const QString& what) {
  if (logged) return;
  logError(kSyncTag, QStringLiteral("batch reply unreadable (rows it does not answer go again): ") + what);
  logged = true;
}

}  // namespace

// A wait on the injected timers. The timer's handle lives in the awaiter, which lives in the
// waiting coroutine's frame: destroying the coroutine cancels the timer.
class CloudSyncService::Wait {
 public:
  Wait(TimerSource& timers, std::chrono::milliseconds delay) : _timers(timers), _delay(delay) {}
  bool await_ready() const { return _delay.count() <= 0; }
  void await_suspend(std::coroutine_handle<> waiting) {
    _timer = _timers.startSingleShot(_delay.count(), [waiting] { waiting.resume(); });
  }
  void await_resume() { _timer.reset(); }

 private:
  TimerSource& _timers;
  std::chrono::milliseconds _delay;
  std::unique_ptr<Timer> _timer;
};

CloudSyncService::CloudSyncService(ApiService& api, CaptionEventChannel* captionEvents, DatabaseService& database,
                                   const ThumbnailService& thumbnails, WatcherIndexEventChannel* watcherEvents,
                                   TimerSource& timers, MediaCallback onCaptionPulled, PushAuthority m12PushAuthority,
                                   QObject* parent)
    : QObject(parent),
      _api(api),
      _database(database),
      _thumbnails(thumbnails),
      _timers(timers),
      _onCaptionPulled(std::move(onCaptionPulled)),
      _m12PushAuthority(std::move(m12PushAuthority)),
      _modelId(database.getActiveModelId()) {
  if (captionEvents != nullptr) {
    connect(captionEvents, &CaptionEventChannel::captionEvent, this,
            [this](const CaptionEvent& e) { _onCaptionEvent(e); });
  }
  if (watcherEvents != nullptr) {
    connect(watcherEvents, &WatcherIndexEventChannel::indexed, this,
            [this](const WatcherIndexEvent& e) { onWatcherIndexEvent(e); });
  }
}

CloudSyncService::~CloudSyncService() { _lifetime.end(); }

QCoro::Task<void> CloudSyncService::_wait(std::chrono::milliseconds delay) { co_await Wait(_timers, delay); }

QString CloudSyncService::_deviceId() {
  if (!_deviceIdCache) _deviceIdCache = _database.getOrCreateDeviceId();
  return *_deviceIdCache;
}

void CloudSyncService::_detach(QCoro::Task<void> task, QString what) {
  auto runner = [](QCoro::Task<void> inner, QString label) -> QCoro::Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
      logError(kSyncTag, label + QStringLiteral(" failed: ") + errorText(std::current_exception()));
    }
  };
  runner(std::move(task), std::move(what));
}

// ---- triggers

void CloudSyncService::onWatcherIndexEvent(const WatcherIndexEvent& event) {
  if (std::holds_alternative<WatcherIndexAdded>(event) || std::holds_alternative<WatcherIndexUpdated>(event)) {
    scheduleBulkSync();
  } else if (const auto* removed = std::get_if<WatcherIndexRemoved>(&event)) {
    // Only an item of a folder the cloud includes can have a cloud row; the hash of a private or
    // unshared file is never sent, not even to ask for a deletion.
    if (_cloudEnabled && !removed->fileHash.isEmpty() && _isSharedFolderPath(removed->path)) {
      _detach(_forgetRemoved(removed->fileHash), QStringLiteral("delete"));
    }
  }
}

void CloudSyncService::_onCaptionEvent(const CaptionEvent& event) {
  const auto* succeeded = std::get_if<CaptionFileSucceeded>(&event);
  if (succeeded == nullptr || !_cloudEnabled) return;
  auto push = [](CloudSyncService* self, qint64 mediaId) -> QCoro::Task<void> {
    const bool settled = co_await self->syncCaption(mediaId);
    (void)settled;  // an unsettled caption goes up with the next backlog drain
  };
  _detach(push(this, succeeded->mediaId), QStringLiteral("caption push"));
}

// ---- the mode switch

void CloudSyncService::setCloudEnabled(bool enabled) {
  if (_cloudEnabled == enabled) return;
  _cloudEnabled = enabled;
  logInfo(kSyncTag, QStringLiteral("cloudEnabled=") + syncYesNo(enabled));
  if (enabled) {
    scheduleM12Sync(kSnapshotOnEnable);
  } else {
    cancelPendingM12Sync();
    _bulkTimer.reset();
  }
  Q_EMIT cloudEnabledChanged(enabled);
}

// ---- bulk sync

void CloudSyncService::scheduleBulkSync() {
  if (!_cloudEnabled) return;
  _bulkTimer = _timers.startSingleShot(kBulkDebounce.count(), [this] {
    // Forget the timer first: the run below may arm a new one.
    std::unique_ptr<Timer> fired = std::move(_bulkTimer);
    if (_bulkSyncRunning) {
      scheduleBulkSync();
      return;
    }
    _detach(_bulkSyncFromTimer(), QStringLiteral("debounced run"));
  });
}

QCoro::Task<void> CloudSyncService::_bulkSyncFromTimer() {
  if (!_cloudEnabled) co_return;
  _bulkSyncRunning = true;
  const OwnerLifetime::Watch alive = _lifetime.watch();
  try {
    const CloudSyncRunResult result = co_await run();
    (void)result;
  } catch (...) {
    // A failed run leaves its rows unsynced for the next one.
  }
  if (alive) _bulkSyncRunning = false;
}

struct CloudSyncService::PendingRow {
  QString fileHash;
  qint64 mediaId = 0;
  bool withCaption = false;
  model_json::Json row;
};

// What one run carries from batch to batch.
struct CloudSyncService::RunState {
  CloudSyncRunResult result;
  // Rows refused by the cloud or without a row to send, which later batches of the run skip.
  QSet<qint64> visited;
  // A malformed reply is logged once per run, however often it comes.
  bool malformedLogged = false;
  std::function<void(CloudSyncEvent)> emitEvent;
};

struct CloudSyncService::BatchOutcome {
  bool disabled = false;
  bool terminated = false;
};

QCoro::Task<CloudSyncRunResult> CloudSyncService::run(std::function<void(const CloudSyncEvent&)> onEvent) {
  RunState state;
  state.emitEvent = [this, &onEvent](CloudSyncEvent e) {
    Q_EMIT syncEvent(e);
    if (onEvent) onEvent(e);
  };
  CloudSyncRunResult& result = state.result;
  CloudSyncCounts& counts = result.counts;
  QSet<qint64>& visited = state.visited;
  logInfo(kSyncTag, QStringLiteral("run() entering: cloudEnabled=%1 cancelled=false").arg(syncYesNo(_cloudEnabled)));
  if (_cloudEnabled) {
    const qint64 pulled = co_await pullCaptions();
    (void)pulled;
  }

  for (;;) {
    if (!_cloudEnabled) {
      result.disabled = true;
      break;
    }
    // Queried again after every batch: each row carries a thumbnail and an embedding, so only
    // one batch of them is ever held.
    const std::vector<MediaItem> candidates = _database.getMediaNotSyncedToCloud(visited.size() + kBatchSize);
    std::vector<MediaItem> kept;
    for (const MediaItem& item : candidates) {
      if (item.id && !visited.contains(*item.id)) kept.push_back(item);
      if (kept.size() == static_cast<size_t>(kBatchSize)) break;
    }
    logInfo(kSyncTag, QStringLiteral("batch query: %1 candidates, %2 to upload (visited=%3)")
                      .arg(candidates.size())
                      .arg(kept.size())
                      .arg(visited.size()));
    if (kept.empty()) break;

    std::vector<PendingRow> batch;
    for (const MediaItem& item : kept) {
      const CloudMediaRowOrSkip built = co_await buildRowFor(item);
      if (const auto* reason = std::get_if<QString>(&built)) {
        if (item.id) visited.insert(*item.id);
        ++counts.failed;
        logInfo(kSyncTag, QStringLiteral("row skipped media=%1 reason=%2").arg(item.id.value_or(0)).arg(*reason));
        state.emitEvent(CloudSyncRowFailed{counts});
        continue;
      }
      const model_json::Json& row = std::get<model_json::Json>(built);
      batch.push_back(PendingRow{item.fileHash, *item.id, row["caption"].is_string(), row});
    }
    if (batch.empty()) continue;

    const BatchOutcome outcome = co_await _sendBatch(std::move(batch), state);
    if (outcome.disabled) {
      setCloudEnabled(false);
      result.disabled = true;
      break;
    }
    if (outcome.terminated) {
      result.terminated = true;
      break;
    }
    logInfo(kSyncTag, QStringLiteral("batch done: synced=%1 failed=%2 (this run)").arg(counts.synced).arg(counts.failed));
  }

  if (!result.disabled && !result.terminated) {
    const qint64 pulled = co_await pullCaptions();
    (void)pulled;
    co_await drainCaptionBacklog();
    co_await drainTranscriptBacklog();
    const qint64 transcripts = co_await pullTranscripts();
    (void)transcripts;
  }
  logInfo(kSyncTag, QStringLiteral("run() done: synced=%1 failed=%2 cancelled=false disabled=%3 terminated=%4")
                    .arg(counts.synced)
                    .arg(counts.failed)
                    .arg(syncYesNo(result.disabled), syncYesNo(result.terminated)));
  if (!result.disabled && !result.terminated && counts.failed == 0 && _database.getMediaNotSyncedToCloud(1).empty() &&
      _database.isCloudResyncPending()) {
    _database.setCloudResyncPending(false);
    logInfo(kSyncTag, QStringLiteral("re-sync complete; banner cleared"));
  }
  state.emitEvent(CloudSyncCompleted{counts});
  co_return result;
}

QCoro::Task<CloudSyncService::BatchOutcome> CloudSyncService::_sendBatch(std::vector<PendingRow> batch,
                                                                         RunState& state) {
  BatchOutcome outcome;
  std::vector<PendingRow> pending = std::move(batch);
  int failures = 0;  // failed tries of this batch so far
  for (;;) {
    std::vector<model_json::Json> rows;
    for (const PendingRow& row : pending) rows.push_back(row.row);
    std::optional<QString> malformed;
    std::optional<std::chrono::milliseconds> retryIn;
    try {
      const CloudSyncBatchResponse reply = co_await _api.uploadCloudMediaBatch(std::move(rows));
      malformed = _recordReply(reply, pending, state);
      // A reply that names rows that were not sent but answers every one that was leaves
      // nothing to send again.
      if (pending.empty()) {
        if (malformed) logMalformedOnce(state.malformedLogged, *malformed);
        co_return outcome;
      }
    } catch (const ApiCloudNotEnabledException&) {
      outcome.disabled = true;
      co_return outcome;
    } catch (const ApiException& error) {
      if (isMalformedReply(error)) {
        malformed = error.toString();
      } else if (!error.isTransient() || failures + 1 >= kMaxAttempts) {
        logError(kSyncTag, QStringLiteral("batch failed: ") + error.toString());
        outcome.terminated = true;
        co_return outcome;
      } else {
        retryIn = backoffAfter(failures + 1);
        if (const auto* limited = dynamic_cast<const ApiRateLimitException*>(&error)) {
          if (limited->retryAfter()) retryIn = std::min<std::chrono::milliseconds>(*limited->retryAfter(), kLongestRetryDelay);
        }
      }
    } catch (const JsonFormatError& error) {
      malformed = QString::fromUtf8(error.what());
    } catch (const JsonTypeError& error) {
      malformed = QString::fromUtf8(error.what());
    }
    ++failures;
    // The cloud answered, but not with an answer to every row: whether it stored the others is
    // unknown, so they stay pending and go again on the back-off, as after a temporary failure.
    // The cloud is there and may come right any time, so these tries never run out; the
    // back-off's ceiling keeps them from hammering it.
    if (malformed) {
      logMalformedOnce(state.malformedLogged, *malformed);
      retryIn = backoffAfter(failures);
    }
    state.emitEvent(CloudSyncBatchRetrying{state.result.counts});
    co_await _wait(*retryIn);
    // Turned off during the wait: nothing more goes to the cloud.
    if (!_cloudEnabled) {
      outcome.disabled = true;
      co_return outcome;
    }
  }
}

std::optional<QString> CloudSyncService::_recordReply(const CloudSyncBatchResponse& reply,
                                                      std::vector<PendingRow>& pending, RunState& state) {
  struct Answer {
    qint64 mediaId;
    bool withCaption;
    bool accepted;
  };
  const size_t sent = pending.size();
  std::vector<Answer> answers;  // in the cloud's order
  QSet<QString> answered;
  QStringList notSent;
  for (const CloudSyncBatchResultEntry& entry : reply.results) {
    const auto found = std::find_if(pending.begin(), pending.end(),
                                    [&entry](const PendingRow& row) { return row.fileHash == entry.fileHash; });
    if (found == pending.end()) {
      if (!answered.contains(entry.fileHash)) notSent.append(entry.fileHash);
      continue;
    }
    answers.push_back(Answer{found->mediaId, found->withCaption, entry.status == QLatin1String("ok")});
    answered.insert(entry.fileHash);
    pending.erase(found);
  }
  // One transaction, one write to disk, for the reply; its events follow once it is stored.
  if (std::any_of(answers.begin(), answers.end(), [](const Answer& answer) { return answer.accepted; })) {
    _database.runInTransaction([&] {
      recordCurrentFormatBeforeFirstSync(_database);
      for (const Answer& answer : answers) {
        if (answer.accepted) _database.markCloudSynced(answer.mediaId, answer.withCaption);
      }
    });
  }
  CloudSyncCounts& counts = state.result.counts;
  for (const Answer& answer : answers) {
    if (answer.accepted) {
      ++counts.synced;
      state.emitEvent(CloudSyncRowSucceeded{counts});
    } else {
      state.visited.insert(answer.mediaId);
      ++counts.failed;
      state.emitEvent(CloudSyncRowFailed{counts});
    }
  }
  if (pending.empty() && notSent.isEmpty()) return std::nullopt;
  QString what = QStringLiteral("it answers %1 of the %2 rows sent").arg(answers.size()).arg(sent);
  if (!notSent.isEmpty()) {
    // The cloud's own words: a few of the names it gave are enough to recognise the fault.
    constexpr qsizetype kNamesShown = 3;
    what += QStringLiteral(", and names %1 row(s) not sent: ").arg(notSent.size()) +
            notSent.mid(0, kNamesShown).join(QStringLiteral(", ")) +
            (notSent.size() > kNamesShown ? QStringLiteral(", …") : QString());
  }
  return what;
}

bool CloudSyncService::_isSharedFolderPath(const QString& path) {
  const std::optional<QString> folderPath = _database.resolveScanFolderPath(path);
  if (!folderPath) return false;
  for (const ScanFolder& folder : _database.listScanFolders()) {
    if (folder.path == *folderPath) return folder.cloudIncluded && !folder.isPrivate;
  }
  return false;
}

bool CloudSyncService::_hasSharedCopy(const QString& fileHash) {
  const std::vector<qint64> ids = _database.getMediaIdsByHashes({fileHash})[fileHash];
  return std::any_of(ids.begin(), ids.end(), [this](qint64 id) { return _database.isMediaCloudEligible(id); });
}

QCoro::Task<void> CloudSyncService::deleteFromCloud(QString fileHash) {
  if (!_cloudEnabled) co_return;
  // Items that still exist here go only when one of them may be in the cloud.
  if (!_database.getMediaIdsByHashes({fileHash})[fileHash].empty() && !_hasSharedCopy(fileHash)) co_return;
  co_await _sendDelete(std::move(fileHash));
}

QCoro::Task<void> CloudSyncService::_forgetRemoved(QString fileHash) {
  // The cloud keeps one row per content: while a shared copy of the same bytes remains, the row
  // is that copy's.
  if (!_cloudEnabled || _hasSharedCopy(fileHash)) co_return;
  co_await _sendDelete(std::move(fileHash));
}

QCoro::Task<void> CloudSyncService::_sendDelete(QString fileHash) {
  try {
    const CloudMediaDeleteResult deleted = co_await _api.deleteCloudMedia(fileHash);
    (void)deleted;
  } catch (const ApiException& error) {
    logError(kSyncTag, QStringLiteral("deleteCloudMedia(%1) failed: %2").arg(fileHash, error.toString()));
  }
}

}  // namespace zentu
