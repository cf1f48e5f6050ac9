#include "app/services/cloud/cloud_sync_service.h"

#include "app/services/cloud/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/event_channels.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/timer_source.h"

#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <map>
#include <typeinfo>
#include <utility>

namespace zentu {
namespace {

const QString kSyncTag = QStringLiteral("cloud-sync");

QString syncYesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }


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

CloudSyncService::~CloudSyncService() { *_alive = false; }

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
  std::shared_ptr<bool> alive = _alive;
  try {
    const CloudSyncRunResult result = co_await run();
    (void)result;
  } catch (...) {
    // A failed run leaves its rows unsynced for the next one.
  }
  if (*alive) _bulkSyncRunning = false;
}

struct CloudSyncService::BatchOutcome {
  std::optional<CloudSyncBatchResponse> response;
  bool disabled = false;
  bool terminated = false;
};

QCoro::Task<CloudSyncRunResult> CloudSyncService::run(std::function<void(const CloudSyncEvent&)> onEvent) {
  CloudSyncRunResult result;
  CloudSyncCounts& counts = result.counts;
  auto emitEvent = [&](CloudSyncEvent e) {
    Q_EMIT syncEvent(e);
    if (onEvent) onEvent(e);
  };
  logInfo(kSyncTag, QStringLiteral("run() entering: cloudEnabled=%1 cancelled=false").arg(syncYesNo(_cloudEnabled)));
  if (_cloudEnabled) {
    const qint64 pulled = co_await pullCaptions();
    (void)pulled;
  }

  QSet<qint64> visited;
  int unansweredRounds = 0;
  bool unreadableLogged = false;  // an unreadable reply is logged once per run, however often it comes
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

    std::vector<model_json::Json> rows;
    std::map<QString, std::pair<qint64, bool>> byHash;  // file hash -> (media id, carries a caption)
    for (const MediaItem& item : kept) {
      const CloudMediaRowOrSkip built = co_await buildRowFor(item);
      if (const auto* reason = std::get_if<QString>(&built)) {
        if (item.id) visited.insert(*item.id);
        ++counts.failed;
        logInfo(kSyncTag, QStringLiteral("row skipped media=%1 reason=%2").arg(item.id.value_or(0)).arg(*reason));
        emitEvent(CloudSyncRowFailed{counts});
        continue;
      }
      const model_json::Json& row = std::get<model_json::Json>(built);
      byHash[item.fileHash] = {*item.id, row["caption"].is_string()};
      rows.push_back(row);
    }
    if (rows.empty()) continue;

    BatchOutcome outcome;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
      std::optional<std::chrono::milliseconds> retryIn;
      std::optional<QString> unreadable;
      try {
        CloudSyncBatchResponse response = co_await _api.uploadCloudMediaBatch(rows);
        outcome.response = std::move(response);
      } catch (const ApiCloudNotEnabledException&) {
        outcome.disabled = true;
      } catch (const ApiException& error) {
        if (!error.isTransient() || attempt == kMaxAttempts) {
          logError(kSyncTag, QStringLiteral("batch failed: ") + error.toString());
          outcome.terminated = true;
        } else {
          retryIn = kBackoff[attempt - 1];
          if (const auto* limited = dynamic_cast<const ApiRateLimitException*>(&error)) {
            if (limited->retryAfter()) retryIn = std::min<std::chrono::milliseconds>(*limited->retryAfter(), kLongestRetryDelay);
          }
        }
      } catch (const JsonFormatError& error) {
        unreadable = QString::fromUtf8(error.what());
      } catch (const JsonTypeError& error) {
        unreadable = QString::fromUtf8(error.what());
      }
      // The cloud answered, but not with a batch reply: whether it stored the rows is unknown, so
      // they stay pending and go again, as after any temporary failure.
      if (unreadable) {
        if (!unreadableLogged) {
          logError(kSyncTag, QStringLiteral("batch reply unreadable (its rows stay pending): ") + *unreadable);
          unreadableLogged = true;
        }
        if (attempt < kMaxAttempts) {
          retryIn = kBackoff[attempt - 1];
        } else {
          outcome.terminated = true;
        }
      }
      if (!retryIn) break;
      emitEvent(CloudSyncBatchRetrying{counts});
      co_await _wait(*retryIn);
    }
    if (outcome.disabled) {
      setCloudEnabled(false);
      result.disabled = true;
      break;
    }
    if (outcome.terminated || !outcome.response) {
      result.terminated = true;
      break;
    }

    // The batch's answers, in the cloud's order.
    struct Answer {
      qint64 mediaId;
      bool withCaption;
      bool accepted;
    };
    std::vector<Answer> answers;
    for (const CloudSyncBatchResultEntry& entry : outcome.response->results) {
      const auto found = byHash.find(entry.fileHash);
      if (found == byHash.end()) continue;
      answers.push_back(Answer{found->second.first, found->second.second, entry.status == QLatin1String("ok")});
      byHash.erase(found);
    }
    // One transaction, one write to disk, for the whole batch; its events follow once it is stored.
    if (std::any_of(answers.begin(), answers.end(), [](const Answer& answer) { return answer.accepted; })) {
      _database.runInTransaction([&] {
        recordCurrentFormatBeforeFirstSync(_database);
        for (const Answer& answer : answers) {
          if (answer.accepted) _database.markCloudSynced(answer.mediaId, answer.withCaption);
        }
      });
    }
    for (const Answer& answer : answers) {
      if (answer.accepted) {
        ++counts.synced;
        emitEvent(CloudSyncRowSucceeded{counts});
      } else {
        visited.insert(answer.mediaId);
        ++counts.failed;
        emitEvent(CloudSyncRowFailed{counts});
      }
    }
    logInfo(kSyncTag, QStringLiteral("batch done: synced=%1 failed=%2 (this run)").arg(counts.synced).arg(counts.failed));
    // Rows no entry named stay unsynced and come back in the next query; a cloud that keeps
    // answering none of them must not hold the run in a loop.
    if (answers.empty() && ++unansweredRounds >= kMaxUnansweredRounds) {
      logError(kSyncTag, QStringLiteral("the cloud answered no row of %1 batches; stopping").arg(kMaxUnansweredRounds));
      result.terminated = true;
      break;
    }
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
  emitEvent(CloudSyncCompleted{counts});
  co_return result;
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
