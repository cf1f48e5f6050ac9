// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/caption_service.h"

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/utils/timer_source.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "shared/video_caption_format.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <optional>
#include <utility>

namespace zentu {
namespace {

const QString kLogTag = QStringLiteral("caption");

bool isTransient(const ApiException& error) {
  return error.kind() == ApiException::Kind::server || error.kind() == ApiException::Kind::rateLimit ||
         error.kind() == ApiException::Kind::network;
}

}  // namespace

// A wait on the service's timers; if the run is destroyed meanwhile, the timer goes with it. A
// cancel cuts it short from the event loop, so that a run never waits on timers whose owner may
// be going.
class CaptionService::Sleep {
 public:
  Sleep(CaptionService& owner, std::chrono::milliseconds delay) : _owner(owner), _delay(delay) {}
  ~Sleep() {
    if (_owner._sleep == this) _owner._sleep = nullptr;
  }
  Sleep(const Sleep&) = delete;
  Sleep& operator=(const Sleep&) = delete;

  bool await_ready() const { return _delay.count() <= 0 || _owner._cancelled; }
  void await_suspend(std::coroutine_handle<> waiting) {
    _waiting = waiting;
    _owner._sleep = this;
    _timer = _owner._timers.startSingleShot(_delay.count(), [this] { _wake(); });
  }
  void await_resume() const {}

  // Resumes the run from the event loop; nothing happens if the run is destroyed first.
  void cutShort() {
    _timer.reset();
    QTimer::singleShot(0, &_context, [this] { _wake(); });
  }

 private:
  void _wake() {
    _owner._sleep = nullptr;
    if (auto waiting = std::exchange(_waiting, {})) waiting.resume();
  }

  CaptionService& _owner;
  std::chrono::milliseconds _delay;
  std::coroutine_handle<> _waiting;
  std::unique_ptr<Timer> _timer;
  QObject _context;
};

CaptionService::CaptionService(ApiService& api, DatabaseService& database, const ThumbnailService& thumbnails,
                               TimerSource& timers, CaptionScope scope)
    : _api(api), _database(database), _thumbnails(thumbnails), _timers(timers), _scope(scope) {}

CaptionService::~CaptionService() = default;

void CaptionService::cancel() {
  _cancelled = true;
  if (_sleep) _sleep->cutShort();
}

std::chrono::milliseconds CaptionService::_delayFor(const ApiException& error, int attempt) const {
  if (const auto* limited = dynamic_cast<const ApiRateLimitException*>(&error)) {
    if (const auto asked = limited->retryAfter()) return *asked;
  }
  return kBackoff[attempt - 1];
}

QCoro::AsyncGenerator<CaptionEvent> CaptionService::run() {
  QSet<qint64> attempted;
  int failedBatchesInARow = 0;
  for (;;) {
    if (_cancelled) break;
    std::vector<qint64> candidates = _database.getMediaMissingCaptionsPrioritized(attempted.size() + kBatchSize, _scope);
    std::erase_if(candidates, [&](qint64 id) { return attempted.contains(id); });
    if (candidates.size() > static_cast<std::size_t>(kBatchSize)) candidates.resize(kBatchSize);
    if (candidates.empty()) break;

    Batch batch;
    for (qint64 id : candidates) {
      if (_cancelled) break;
      const std::optional<MediaItem> item = _database.getMediaById(id);
      if (!item) {
        attempted.insert(id);
        co_yield CaptionFileSkipped{id, QStringLiteral("no_row")};
        continue;
      }
      if (!item->thumbnailPath || item->thumbnailPath->isEmpty()) {
        attempted.insert(id);
        logInfo(kLogTag, QStringLiteral("SKIP missing_thumbnail media=%1").arg(id));
        co_yield CaptionFileSkipped{id, QStringLiteral("missing_thumbnail")};
        continue;
      }
      std::optional<QByteArray> bytes;
      std::exception_ptr readFailure;
      try {
        bytes = co_await _thumbnails.readDisplayThumbnail(*item->thumbnailPath);
      } catch (...) {
        readFailure = std::current_exception();
      }
      // Cancelled while it waited: nothing it was given is touched again.
      if (_cancelled) break;
      if (readFailure) {
        logInfo(kLogTag, QStringLiteral("SKIP thumbnail_unreadable media=%1 err=%2").arg(id).arg(describeFailure(readFailure)));
      }
      if (!bytes || bytes->isEmpty()) {
        attempted.insert(id);
        co_yield CaptionFileSkipped{id, QStringLiteral("thumbnail_unreadable")};
        continue;
      }
      batch.images.push_back(std::move(*bytes));
      batch.ids.push_back(id);
      batch.hashes.append(item->fileHash);
      batch.isVideo.push_back(item->mediaType == QStringLiteral("video"));
      if (_database.isCaptionRefreshPending(id)) batch.refreshHashes.append(item->fileHash);
    }
    // Cancelled while it read thumbnails: no new batch goes out.
    if (_cancelled) break;
    if (batch.ids.empty()) continue;

    std::optional<CaptionResponse> reply;
    std::exception_ptr batchFailure;
    for (int attempt = 1; attempt <= kMaxAttempts && !reply; ++attempt) {
      // Only the client's own failure kinds are handled here; anything else ends the stream.
      std::exception_ptr failure;
      bool transient = false;
      std::chrono::milliseconds delay{0};
      try {
        reply = co_await _api.caption(batch.images, batch.hashes, batch.refreshHashes);
      } catch (const ApiException& error) {
        failure = std::current_exception();
        transient = isTransient(error);
        if (transient && attempt < kMaxAttempts) delay = _delayFor(error, attempt);
      }
      // Cancelled while the request ran: the reply is not stored and no retry waits.
      if (_cancelled) {
        reply.reset();
        batchFailure = nullptr;
        break;
      }
      if (reply) break;
      if (!transient) {
        co_yield CaptionCompleted{_cancelled, failure};
        co_return;
      }
      batchFailure = failure;
      if (attempt == kMaxAttempts) break;
      co_yield CaptionBatchRetrying{attempt, delay};
      co_await Sleep(*this, delay);
      if (_cancelled) break;
    }

    if (!reply) {
      ++failedBatchesInARow;
      for (qint64 id : batch.ids) {
        attempted.insert(id);
        co_yield CaptionFileFailed{id, QStringLiteral("batch_failed")};
      }
      if (failedBatchesInARow >= kMaxFailedBatches) {
        co_yield CaptionCompleted{_cancelled, batchFailure};
        co_return;
      }
      continue;
    }

    failedBatchesInARow = 0;
    for (std::size_t i = 0; i < batch.ids.size(); ++i) {
      const qint64 id = batch.ids[i];
      attempted.insert(id);
      // The service answers one caption per image; an item it left out is not sent again in
      // this run, or a service that keeps answering short would be asked for ever.
      if (i >= static_cast<std::size_t>(reply->captions.size())) {
        co_yield CaptionFileFailed{id, QStringLiteral("no_caption_in_reply")};
        continue;
      }
      QString caption = reply->captions[static_cast<qsizetype>(i)];
      if (batch.isVideo[i]) {
        caption = QString::fromStdString(formatVideoCaption({{0, caption.toStdString()}}));
      }
      bool stored = true;
      try {
        _database.updateCaption(id, caption);
      } catch (...) {
        stored = false;
      }
      if (stored) {
        co_yield CaptionFileSucceeded{id};
      } else {
        co_yield CaptionFileFailed{id, QStringLiteral("store_failed")};
      }
    }
  }
  co_yield CaptionCompleted{_cancelled, nullptr};
}

}  // namespace zentu
