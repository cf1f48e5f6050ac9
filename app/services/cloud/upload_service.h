// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The image side of the image-text embedding space is computed by the cloud: one upload run
// sends small JPEGs of the library's photos, then of its videos' cached frames, to the embed
// call and stores the vectors that come back, so that semantic search has something to score.
//
// One UploadService is one run. It works through every photo lacking an embedding of the
// active model in batches of up to 64, then through the videos whose frames lack one, newest
// first, and reports what it does as a stream of UploadEvent. Each next batch, and each next
// video, is chosen among the items this run has not tried yet, so that items which keep failing
// never hold the rest back: neither a batch of nothing but unusable photos nor eight videos in a
// row without usable frames ends the pass while older items wait. Nothing of a run survives it
// but what it stored: an item that was skipped or rejected is offered again by the next run.
//
// Failures, by kind:
// - an item that cannot be prepared (missing source, nothing decodes) is skipped alone;
// - server, rate-limit and network failures of a batch are retried three times after 1, 2 and
//   4 s (or the server's retry delay, at most kLongestRetryDelay);
// - a batch refused as a bad request, or whose server errors persist, is sent one image at a
//   time so that one bad image cannot block the others; an image still refused is recorded as
//   the latest "poison" entry and counted as failed, and the run goes on with the next image
//   (refused images are the newest first, so stopping at a few of them in a row would stop every
//   run there);
// - exhausted rate limits or network failures, an expired session and a cloud-mode refusal end
//   the run with that error, recorded as the latest termination.
// Any other error (a malformed reply, a store failure while querying) ends the run by failing
// the event stream.
//
// Cancelling stops the run at its next check (before each batch, item, video and frame, and
// after each wait); a cloud call under way finishes, a back-off wait ends at once.

#include "app/utils/api_exception.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace zentu {

class ApiService;
class Timer;
class TimerSource;
class Clock;
class DatabaseService;
class ThumbnailService;
struct MediaItem;

// The running counts of a run; every event carries them.
struct UploadCounts {
  qint64 uploaded = 0;  // items whose embeddings were stored
  qint64 skipped = 0;   // items that could not be prepared
  qint64 failed = 0;    // items the cloud rejected or whose vectors could not be stored
  bool operator==(const UploadCounts&) const = default;
};

// A cloud failure as an event carries it: what the caller needs to word it.
struct UploadError {
  // Absent for a failure that is not one of the cloud client's kinds.
  std::optional<ApiException::Kind> kind;
  std::optional<int> statusCode;
  // The server's retry delay of a rate-limit failure, when it gave one.
  std::optional<std::chrono::seconds> retryAfter;
  // "ApiServerException(503): ..." (ApiException::toString).
  QString text;

  static UploadError from(const ApiException& error);
  bool operator==(const UploadError&) const = default;
};

// One photo's vector, or one video's frame vectors, were stored.
struct UploadFileSucceeded : UploadCounts {};
// One item was rejected on its own, or storing it failed.
struct UploadFileFailed : UploadCounts {};
// One item had no usable JPEG (photo) or no usable frames (video).
struct UploadFileSkipped : UploadCounts {};
// Emitted before the wait that precedes a retry of a batch.
struct UploadBatchRetrying : UploadCounts {
  int attempt = 1;  // the retry about to happen: 1 to maxRetries
  int maxRetries = 3;
  std::chrono::milliseconds delay{0};
};
// Once, as the last event of a run.
struct UploadCompleted : UploadCounts {
  bool cancelled = false;
  // The error that ended the run early, or none.
  std::optional<UploadError> terminationError;
};

using UploadEvent =
    std::variant<UploadFileSucceeded, UploadFileFailed, UploadFileSkipped, UploadBatchRetrying, UploadCompleted>;

inline const UploadCounts& countsOf(const UploadEvent& event) {
  return std::visit([](const auto& e) -> const UploadCounts& { return e; }, event);
}

class UploadService {
 public:
  static constexpr int kBatchSize = 64;
  static constexpr int kMaxFramesPerVideo = 64;
  static constexpr int kMaxRetries = 3;
  // The back-off before retries 1, 2 and 3.
  static constexpr std::chrono::milliseconds kBackoff[kMaxRetries] = {std::chrono::seconds(1),
                                                                      std::chrono::seconds(2),
                                                                      std::chrono::seconds(4)};
  // A server may ask for up to two hours; a run waiting that long would hold the background
  // indexer busy for hours, so longer requests are waited this long (the retry then either
  // succeeds or is refused again and ends the run for a later one to pick up).
  static constexpr std::chrono::milliseconds kLongestRetryDelay = std::chrono::minutes(5);

  // Reads the active model id once. Every collaborator must outlive the service.
  UploadService(ApiService& api, DatabaseService& database, const ThumbnailService& thumbnails,
                TimerSource& timers, const Clock& clock);
  ~UploadService();
  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

  const QString& modelId() const { return _modelId; }

  // The whole run: the photo pass, then, when that ended neither cancelled nor with an error,
  // the video-frame pass continuing its counts. Exactly one UploadCompleted, the last event.
  QCoro::AsyncGenerator<UploadEvent> runAll();
  // The photo pass alone.
  QCoro::AsyncGenerator<UploadEvent> run();
  // The video-frame pass alone, its counts starting from `start`.
  QCoro::AsyncGenerator<UploadEvent> runVideoFrames(UploadCounts start);

  // Stops the run at its next check; stays set for good.
  void cancel();
  bool isCancelled() const { return _cancelled; }

 private:
  struct Prepared {
    qint64 mediaId = 0;
    QByteArray jpeg;
    std::optional<QString> cloudIdentifier;
    std::optional<QString> cachePath;  // the ready upload JPEG, deleted once stored
  };
  struct Skip {
    QString reason;
    std::optional<QString> error;
  };
  class Wait;
  struct SendOutcome;

  QCoro::Task<std::variant<Prepared, Skip>> _prepare(MediaItem item);
  // Stores one photo's vector; false (and logged) when that failed.
  bool _storePhoto(const Prepared& item, const std::vector<float>& vector, const QString& modelId);
  std::chrono::milliseconds _retryDelay(const ApiException& error, int attempt) const;
  void _recordTermination(const UploadError& error);
  void _recordPoison(qint64 mediaId, const QString& text);
  Wait _wait(std::chrono::milliseconds delay);
  QCoro::AsyncGenerator<UploadEvent> _sendWithRetries(std::vector<QByteArray> jpegs,
                                                      std::optional<std::vector<std::optional<QString>>> identifiers,
                                                      UploadCounts counts, SendOutcome& outcome);

  ApiService& _api;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  TimerSource& _timers;
  const Clock& _clock;
  QString _modelId;
  bool _cancelled = false;
  // The back-off wait under way, so that cancel can end it.
  Wait* _waiting = nullptr;
};

// One run as a screen holds it: its events and its cancel action. The session owns the run's
// service, which lives as long as the session. (Not the headless chunk runner's UploadSession,
// which hands out event names only.)
struct UploadRunSession {
  std::shared_ptr<UploadService> service;
  QCoro::AsyncGenerator<UploadEvent> events;
  std::function<void()> cancel;

  // A session over runAll of `service`.
  static UploadRunSession start(std::shared_ptr<UploadService> service);
};

// The background indexer's automatic upload job: one run of a new UploadService, unless the
// cellular deferral holds (networkKind, the media without an embedding of the search model and
// the Wi-Fi-only setting), in which case it logs that and starts nothing. `onEvent` is called for
// every event of the run (the indexer's progress tick). A failure of the run reaches the caller.
QCoro::Task<void> runAutomaticUpload(ApiService& api, DatabaseService& database, const ThumbnailService& thumbnails,
                                     TimerSource& timers, const Clock& clock, QString networkKind,
                                     std::function<void(const UploadEvent&)> onEvent);

}  // namespace zentu
