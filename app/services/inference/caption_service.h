// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One run of the captioning job: the library's uncaptioned media that have an image embedding,
// most valuable first, go to the cloud's caption endpoint as display thumbnails in batches of
// up to 16; the captions are stored and every step is reported as a CaptionEvent.
//
// Transient failures (server, rate limit, network) of a batch are retried after 1, 2 and 4 s,
// or after the service's own delay; a batch that still fails counts its items as failed, and a
// third failed batch in a row ends the run. An expired session, a bad request or the cloud mode
// refused end it at once. Anything else (a store failure, a reply that is no JSON) ends the
// stream with that failure. An item is tried at most once per run.

#include "app/models/api_models.h"
#include "app/models/caption_event.h"
#include "app/models/caption_scope.h"
#include "app/utils/event_channels.h"

#include <qcoro/qcoroasyncgenerator.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

namespace zentu {

class ApiException;
class ApiService;
class TimerSource;
class DatabaseService;
class ThumbnailService;

class CaptionService {
 public:
  static constexpr int kBatchSize = 16;
  static constexpr int kMaxAttempts = 4;
  static constexpr int kMaxFailedBatches = 3;
  static constexpr std::chrono::milliseconds kBackoff[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(4)};

  // Only media of `scope` are captioned: each one's picture goes to the cloud.
  CaptionService(ApiService& api, DatabaseService& database, const ThumbnailService& thumbnails,
                 TimerSource& timers, CaptionScope scope);
  ~CaptionService();
  CaptionService(const CaptionService&) = delete;
  CaptionService& operator=(const CaptionService&) = delete;

  // The run; one listener. Ends with exactly one CaptionCompleted unless it fails.
  QCoro::AsyncGenerator<CaptionEvent> run();
  // Noticed after every wait: from then on the run touches neither the client, the store, the
  // thumbnails nor the timers, cuts a retry wait short, stores no reply that still arrives and
  // completes as cancelled. Its owner may destroy them all once it has cancelled the run.
  void cancel();

 private:
  class Sleep;
  struct Batch {
    std::vector<QByteArray> images;
    std::vector<qint64> ids;
    QStringList hashes;
    QStringList refreshHashes;
    std::vector<bool> isVideo;
  };

  std::chrono::milliseconds _delayFor(const ApiException& error, int attempt) const;

  ApiService& _api;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  TimerSource& _timers;
  CaptionScope _scope;
  bool _cancelled = false;
  Sleep* _sleep = nullptr;  // the retry wait under way
};

using CaptionServiceFactory = std::function<std::unique_ptr<CaptionService>()>;

}  // namespace zentu
