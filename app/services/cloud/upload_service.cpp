// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/upload_service.h"

#include "app/models/embedding_record.h"
#include "app/models/media_item.h"
#include "app/services/cloud/api_service.h"
#include "app/utils/timer_source.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/native_path.h"
#include "app/utils/worker_outcome.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zentu {
namespace {

const QString kUploadTag = QStringLiteral("upload");
const QString kVideoTag = QStringLiteral("upload-video");
const QString kPhotoLibrarySource = QStringLiteral("photokit");

// The file's bytes when it exists as a non-empty file that can be read; none otherwise.
std::optional<QByteArray> readNonEmpty(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() <= 0) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError || bytes.isEmpty()) return std::nullopt;
  return bytes;
}

// Counts one item as stored or failed and gives the event that reports it.
UploadEvent countOutcome(bool stored, UploadCounts& counts) {
  if (stored) {
    ++counts.uploaded;
    return UploadFileSucceeded{counts};
  }
  ++counts.failed;
  return UploadFileFailed{counts};
}

}  // namespace

UploadError UploadError::from(const ApiException& error) {
  UploadError result;
  result.kind = error.kind();
  result.statusCode = error.statusCode();
  if (const auto* limited = dynamic_cast<const ApiRateLimitException*>(&error)) result.retryAfter = limited->retryAfter();
  result.text = error.toString();
  return result;
}

// A back-off wait on the injected timers. Cancelling the run ends it early: a run the user
// stopped must not sit out a server's long retry delay first.
class UploadService::Wait {
 public:
  Wait(UploadService& service, std::chrono::milliseconds delay) : _service(service), _delay(delay) {}
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;
  ~Wait() {
    if (_service._waiting == this) _service._waiting = nullptr;
  }

  bool await_ready() const { return _delay.count() <= 0 || _service._cancelled; }
  void await_suspend(std::coroutine_handle<> waiting) {
    _handle = waiting;
    _service._waiting = this;
    _timer = _service._timers.startSingleShot(_delay.count(), [this] { _wake(); });
  }
  void await_resume() const {}

  // Ends the wait on the next turn of the event loop, never inside the caller of cancel.
  void cutShort() { _timer = _service._timers.startSingleShot(0, [this] { _wake(); }); }

 private:
  void _wake() {
    _service._waiting = nullptr;
    std::exchange(_handle, {}).resume();
  }

  UploadService& _service;
  std::chrono::milliseconds _delay;
  std::coroutine_handle<> _handle;
  std::unique_ptr<Timer> _timer;
};

UploadService::UploadService(ApiService& api, DatabaseService& database, const ThumbnailService& thumbnails,
                             TimerSource& timers, const Clock& clock)
    : _api(api),
      _database(database),
      _thumbnails(thumbnails),
      _timers(timers),
      _clock(clock),
      _modelId(database.getActiveModelId()) {}

UploadService::~UploadService() = default;

void UploadService::cancel() {
  _cancelled = true;
  if (_waiting != nullptr) _waiting->cutShort();
}

UploadService::Wait UploadService::_wait(std::chrono::milliseconds delay) { return Wait(*this, delay); }

std::chrono::milliseconds UploadService::_retryDelay(const ApiException& error, int attempt) const {
  if (const auto* limited = dynamic_cast<const ApiRateLimitException*>(&error)) {
    if (const auto asked = limited->retryAfter()) {
      return std::min<std::chrono::milliseconds>(*asked, kLongestRetryDelay);
    }
  }
  return kBackoff[attempt - 1];
}

void UploadService::_recordTermination(const UploadError& error) {
  try {
    _database.recordUploadTermination(error.text);
  } catch (...) {
    // A diagnostic only; the run's end is reported through its events either way.
  }
}

void UploadService::_recordPoison(qint64 mediaId, const QString& text) {
  try {
    _database.recordUploadPoison(mediaId, text);
  } catch (...) {
    // A diagnostic only.
  }
}

// ---- the embed call with its retries

// What one embed call with its retries gave: the answer, or the error that ended the attempts.
struct UploadService::SendOutcome {
  std::optional<EmbedResponse> answer;
  std::optional<UploadError> lastError;
};

// One embed call with up to kMaxRetries retries of the transient kinds, emitting an
// UploadBatchRetrying before each wait. Other ApiException kinds, the last failure, and a cancel
// found after a wait end the attempts with the last error in `outcome`; any other error fails
// the stream.
QCoro::AsyncGenerator<UploadEvent> UploadService::_sendWithRetries(
    std::vector<QByteArray> jpegs, std::optional<std::vector<std::optional<QString>>> identifiers,
    UploadCounts counts, SendOutcome& outcome) {
  for (int attempt = 1;; ++attempt) {
    std::optional<std::chrono::milliseconds> delay;
    try {
      EmbedResponse answer = co_await _api.embed(jpegs, identifiers);
      outcome.answer = std::move(answer);
      outcome.lastError.reset();
    } catch (const ApiException& error) {
      outcome.lastError = UploadError::from(error);
      if (error.isTransient() && attempt <= kMaxRetries) delay = _retryDelay(error, attempt);
    }
    if (outcome.answer || !delay) co_return;
    UploadBatchRetrying retrying{counts, attempt, kMaxRetries, *delay};
    co_yield retrying;
    co_await _wait(*delay);
    if (_cancelled) co_return;
  }
}

// ---- preparing one photo

QCoro::Task<std::variant<UploadService::Prepared, UploadService::Skip>> UploadService::_prepare(MediaItem item) {
  const qint64 id = *item.id;
  const bool fromPhotoLibrary = item.source == kPhotoLibrarySource;
  bool present = fromPhotoLibrary;
  if (!present) {
    try {
      present = nativePathExists(item.filePath);
    } catch (...) {
      present = false;
    }
  }
  if (!present) co_return Skip{QStringLiteral("source_missing"), std::nullopt};

  Prepared prepared;
  prepared.mediaId = id;
  if (fromPhotoLibrary) {
    try {
      prepared.cloudIdentifier = _database.getMediaCloudIdentifier(id);
    } catch (const std::exception&) {
      // The identifier only helps the service; the image goes without it.
    }
  }

  // The ready upload JPEG of the thumbnail cache comes first: no decoding at all.
  std::optional<QString> cachePath;
  try {
    cachePath = _thumbnails.uploadThumbnailPathFor(item.fileHash);
  } catch (const std::exception&) {
    // A hash that cannot name a cache file has no ready JPEG; the display thumbnail or the
    // source may still give one.
  }
  if (cachePath) {
    if (std::optional<QByteArray> ready = readNonEmpty(*cachePath)) {
      prepared.jpeg = std::move(*ready);
      prepared.cachePath = cachePath;
      co_return prepared;
    }
  }

  std::optional<QByteArray> jpeg;
  const std::optional<QString> display = item.thumbnailPath;
  if (display) {
    try {
      const QString path = *display;
      std::optional<QByteArray> built = co_await runOnWorkerRethrowing([path]() -> std::optional<QByteArray> {
        const std::optional<QByteArray> bytes = readNonEmpty(path);
        if (!bytes) return std::nullopt;
        return buildUploadJpegFromCachedBytes(*bytes);
      });
      jpeg = std::move(built);
    } catch (...) {
      jpeg.reset();
    }
  }

  std::optional<QString> error;
  if (!jpeg) {
    try {
      std::optional<QByteArray> rebuilt = co_await _thumbnails.regenerateUploadJpeg(display, item.filePath);
      jpeg = std::move(rebuilt);
    } catch (...) {
      error = errorText(std::current_exception());
    }
  }
  if (!jpeg || jpeg->isEmpty()) co_return Skip{QStringLiteral("decode_failed"), error};
  prepared.jpeg = std::move(*jpeg);
  co_return prepared;
}

bool UploadService::_storePhoto(const Prepared& item, const std::vector<float>& vector, const QString& modelId) {
  try {
    // An empty vector would be stored as a row that every search skips while the photo no
    // longer counts as missing: it is a failure, so the next run sends the photo again.
    if (vector.empty()) throw std::runtime_error("the answer's vector is empty");
    EmbeddingRecord record;
    record.mediaId = item.mediaId;
    record.modelId = modelId;
    record.timestampMs = 0;
    record.vector = vector;
    record.createdAt = _clock.nowSeconds();
    _database.upsertEmbedding(record);
  } catch (...) {
    logError(kUploadTag, QStringLiteral("FAIL persist media=%1 err=%2").arg(item.mediaId).arg(errorText(std::current_exception())));
    return false;
  }
  if (item.cachePath && QFileInfo::exists(*item.cachePath)) QFile::remove(*item.cachePath);
  return true;
}

// ---- the photo pass

QCoro::AsyncGenerator<UploadEvent> UploadService::run() {
  UploadCounts counts;
  QSet<qint64> tried;
  std::optional<UploadError> termination;

  while (!_cancelled) {
    const std::vector<MediaItem> batch = _database.getMediaMissingEmbedding(tried, _modelId);
    if (batch.empty()) break;

    const qsizetype triedBefore = tried.size();
    std::vector<Prepared> prepared;
    for (const MediaItem& item : batch) {
      if (_cancelled) break;
      if (!item.id) continue;
      std::variant<Prepared, Skip> outcome = co_await _prepare(item);
      if (auto* ready = std::get_if<Prepared>(&outcome)) {
        prepared.push_back(std::move(*ready));
        continue;
      }
      const Skip& skip = std::get<Skip>(outcome);
      tried.insert(*item.id);
      QString line = QStringLiteral("SKIP %1 media=%2 path=%3").arg(skip.reason).arg(*item.id).arg(item.filePath);
      if (skip.error) line += QStringLiteral(" err=") + *skip.error;
      logInfo(kUploadTag, line);
      ++counts.skipped;
      UploadFileSkipped skipped{counts};
      co_yield skipped;
    }
    if (prepared.empty()) {
      // A batch of nothing but unusable items goes on to the next batch: ending here would let
      // the same 64 newest broken files stop every run before it reached the rest of the
      // library. The skipped ids are in the tried set, so the next batch holds other items.
      if (tried.size() == triedBefore) break;
      continue;
    }

    std::vector<QByteArray> jpegs;
    std::vector<std::optional<QString>> identifiers;
    for (const Prepared& item : prepared) {
      jpegs.push_back(item.jpeg);
      identifiers.push_back(item.cloudIdentifier);
    }
    SendOutcome sent;
    {
      auto attempts = _sendWithRetries(std::move(jpegs), std::move(identifiers), counts, sent);
      auto it = co_await attempts.begin();
      while (it != attempts.end()) {
        UploadEvent event = *it;
        co_yield event;
        co_await ++it;
      }
    }

    if (sent.answer) {
      const size_t paired = std::min(sent.answer->embeddings.size(), prepared.size());
      for (size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& item = prepared[i];
        tried.insert(item.mediaId);
        const bool answered = i < paired;
        // An answer short of vectors: the photo counts as failed for this run rather than
        // coming back in the next batch, which a service that keeps answering short would
        // turn into a run without end.
        if (!answered) logError(kUploadTag, QStringLiteral("FAIL unanswered media=%1").arg(item.mediaId));
        UploadEvent outcome =
            countOutcome(answered && _storePhoto(item, sent.answer->embeddings[i], sent.answer->modelId), counts);
        co_yield outcome;
      }
      continue;
    }

    const UploadError lastError = *sent.lastError;
    const bool oneByOne =
        lastError.kind == ApiException::Kind::badRequest || lastError.kind == ApiException::Kind::server;
    if (!oneByOne) {
      _recordTermination(lastError);
      termination = lastError;
      break;
    }

    // One image at a time, so that one image the service cannot take does not block the others.
    for (const Prepared& item : prepared) {
      if (_cancelled) break;
      std::optional<EmbedResponse> single;
      std::optional<UploadError> singleError;
      std::vector<QByteArray> oneJpeg{item.jpeg};
      std::optional<std::vector<std::optional<QString>>> oneIdentifier =
          std::vector<std::optional<QString>>{item.cloudIdentifier};
      try {
        EmbedResponse answer = co_await _api.embed(std::move(oneJpeg), std::move(oneIdentifier));
        single = std::move(answer);
      } catch (const ApiException& error) {
        singleError = UploadError::from(error);
      }
      tried.insert(item.mediaId);
      if (single && !single->embeddings.empty()) {
        UploadEvent outcome = countOutcome(_storePhoto(item, single->embeddings.front(), single->modelId), counts);
        co_yield outcome;
        continue;
      }
      if (!singleError) singleError = UploadError{std::nullopt, std::nullopt, std::nullopt, QStringLiteral("the answer held no vector")};
      logError(kUploadTag, QStringLiteral("POISON row media=%1 rejected: %2").arg(item.mediaId).arg(singleError->text));
      _recordPoison(item.mediaId, singleError->text);
      ++counts.failed;
      UploadFileFailed failed{counts};
      co_yield failed;
    }
  }

  UploadCompleted completed{counts, _cancelled, termination};
  co_yield completed;
}

// ---- the video-frame pass

QCoro::AsyncGenerator<UploadEvent> UploadService::runVideoFrames(UploadCounts start) {
  UploadCounts counts = start;
  QSet<qint64> tried;
  std::optional<UploadError> termination;

  while (!_cancelled) {
    const std::vector<MediaItem> videos = _database.getVideosMissingFrames(_modelId, tried);
    auto next = std::find_if(videos.begin(), videos.end(),
                             [&tried](const MediaItem& video) { return video.id && !tried.contains(*video.id); });
    if (next == videos.end()) break;
    const MediaItem video = *next;
    const qint64 id = *video.id;

    std::optional<std::vector<std::pair<qint64, QByteArray>>> frames;
    QString readError;
    try {
      std::vector<std::pair<qint64, QByteArray>> read = co_await _thumbnails.readFrameThumbnails(video.fileHash);
      frames = std::move(read);
    } catch (...) {
      readError = errorText(std::current_exception());
    }
    if (!frames || frames->empty()) {
      tried.insert(id);
      if (!frames) {
        logInfo(kVideoTag, QStringLiteral("SKIP cache_read_failed media=%1 path=%2 err=%3")
                               .arg(id)
                               .arg(video.filePath, readError));
      } else {
        logInfo(kVideoTag, QStringLiteral("SKIP no_cached_frames media=%1 path=%2").arg(id).arg(video.filePath));
      }
      ++counts.skipped;
      UploadFileSkipped skipped{counts};
      co_yield skipped;
      continue;
    }

    std::vector<QByteArray> jpegs;
    std::vector<qint64> times;
    for (const auto& [timeMs, bytes] : *frames) {
      if (_cancelled || jpegs.size() >= static_cast<size_t>(kMaxFramesPerVideo)) break;
      std::optional<QByteArray> jpeg;
      try {
        const QByteArray frameBytes = bytes;
        std::optional<QByteArray> built =
            co_await runOnWorkerRethrowing([frameBytes] { return regenerateFrameUploadJpeg(frameBytes); });
        jpeg = std::move(built);
      } catch (...) {
        jpeg.reset();
      }
      if (!jpeg || jpeg->isEmpty()) continue;
      jpegs.push_back(std::move(*jpeg));
      times.push_back(timeMs);
    }
    if (_cancelled) break;
    if (jpegs.empty()) {
      tried.insert(id);
      ++counts.skipped;
      UploadFileSkipped skipped{counts};
      co_yield skipped;
      continue;
    }

    SendOutcome sent;
    {
      auto attempts = _sendWithRetries(std::move(jpegs), std::nullopt, counts, sent);
      auto it = co_await attempts.begin();
      while (it != attempts.end()) {
        UploadEvent event = *it;
        co_yield event;
        co_await ++it;
      }
    }
    if (!sent.answer) {
      termination = sent.lastError;
      break;
    }

    const qint64 createdAt = _clock.nowSeconds();
    const size_t paired = std::min(sent.answer->embeddings.size(), times.size());
    bool anyFailed = paired == 0;
    for (size_t i = 0; i < paired; ++i) {
      try {
        if (sent.answer->embeddings[i].empty()) throw std::runtime_error("the answer's vector is empty");
        EmbeddingRecord record;
        record.mediaId = id;
        record.modelId = sent.answer->modelId;
        record.timestampMs = times[i];
        record.vector = sent.answer->embeddings[i];
        record.createdAt = createdAt;
        _database.upsertEmbedding(record);
      } catch (...) {
        anyFailed = true;
        logError(kVideoTag, QStringLiteral("FAIL persist media=%1 ts=%2 err=%3")
                                .arg(id)
                                .arg(times[i])
                                .arg(errorText(std::current_exception())));
      }
    }
    tried.insert(id);
    UploadEvent outcome = countOutcome(!anyFailed, counts);
    co_yield outcome;
  }

  UploadCompleted completed{counts, _cancelled, termination};
  co_yield completed;
}

// ---- the whole run

QCoro::AsyncGenerator<UploadEvent> UploadService::runAll() {
  std::optional<UploadCompleted> photosDone;
  {
    auto photos = run();
    auto it = co_await photos.begin();
    while (it != photos.end()) {
      if (const auto* completed = std::get_if<UploadCompleted>(&*it)) {
        photosDone = *completed;
      } else {
        UploadEvent event = *it;
        co_yield event;
      }
      co_await ++it;
    }
  }
  if (!photosDone) throw std::logic_error("the photo pass ended without its completion");
  if (photosDone->cancelled || photosDone->terminationError) {
    UploadEvent completed = *photosDone;
    co_yield completed;
    co_return;
  }
  auto videos = runVideoFrames(*photosDone);
  auto it = co_await videos.begin();
  while (it != videos.end()) {
    UploadEvent event = *it;
    co_yield event;
    co_await ++it;
  }
}

QCoro::Task<void> runAutomaticUpload(ApiService& api, DatabaseService& database, const ThumbnailService& thumbnails,
                                     TimerSource& timers, const Clock& clock, QString networkKind,
                                     std::function<void(const UploadEvent&)> onEvent) {
  const qint64 pending = co_await useLibraryOffThread(
      database, [](DatabaseService& store) { return store.countMediaMissingEmbedding(DatabaseService::kSearchModelId); });
  if (deferBulkUploadOnCellular(networkKind, pending, database.isUploadWifiOnly())) {
    logInfo(QStringLiteral("indexer"), QStringLiteral("cellular + Wi-Fi-only + large backlog: deferring bulk upload"));
    co_return;
  }
  UploadService service(api, database, thumbnails, timers, clock);
  auto events = service.runAll();
  auto it = co_await events.begin();
  while (it != events.end()) {
    if (onEvent) onEvent(*it);
    co_await ++it;
  }
}

UploadRunSession UploadRunSession::start(std::shared_ptr<UploadService> service) {
  UploadRunSession session;
  session.service = service;
  session.events = service->runAll();
  // Weak: a cancel action kept after the session went must not keep the run's service alive.
  session.cancel = [weak = std::weak_ptr<UploadService>(service)] {
    if (const auto alive = weak.lock()) alive->cancel();
  };
  return session;
}

}  // namespace zentu
