// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fetches one model (or data) file over HTTP into a folder and proves it by its SHA-256: an
// interrupted transfer resumes with a range request, network and server failures are retried
// with a short back-off, the length the server announces is checked, and the finished file is
// hashed on a worker thread. A file proven once may carry a verify stamp (size, modification
// time and expected digest) so that later starts need not hash a gigabyte again.
//
// The body goes from the socket to the file a few buffers at a time; the file is never held in
// memory. Plain http is accepted only to this computer (the local stand-in, tests).

#include "app/utils/timer_source.h"
#include "app/utils/clock.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace zentu {

// Why a transfer failed. The text form is the kind's name, ": " and the message.
struct DownloadError {
  enum class Kind {
    network,    // the connection could not be made, broke, or stalled (retried)
    server,     // 429, 5xx, or a status the request does not allow (retried)
    notFound,   // 404
    size,       // the announced length is not what remains to fetch
    integrity,  // the finished file's digest is not the expected one
    file,       // the target file could not be written, measured or deleted (a full disk)
    noSource,   // no service is named to fetch it from, or its address is refused
  };
  Kind kind;
  QString message;

  static QString kindName(Kind kind);
  QString text() const { return kindName(kind) + QStringLiteral(": ") + message; }
  bool retried() const { return kind == Kind::network || kind == Kind::server; }
  bool operator==(const DownloadError&) const = default;
};

struct DownloadStarted {
  qint64 totalBytes;
  qint64 resumeOffset;
};
struct DownloadProgress {
  qint64 bytesOnDisk;
  qint64 totalBytes;
};
struct DownloadRetrying {
  int retryNumber;
  int maxAttempts;
  qint64 delayMs;
  DownloadError error;
};
struct DownloadVerifying {};
struct DownloadCompleted {};
struct DownloadFailed {
  DownloadError error;
  bool retryable;
};
using DownloadEvent =
    std::variant<DownloadStarted, DownloadProgress, DownloadRetrying, DownloadVerifying, DownloadCompleted, DownloadFailed>;

// One line per event, for logs and tests: "started 0/1000", "progress 10/1000",
// "retrying 1/4 after 1000 ms: DownloadServerException: HTTP 503", "verifying", "completed",
// "failed (retryable): ...", "failed: ...".
QString describeDownloadEvent(const DownloadEvent& event);

// A failure outside the transfer's attempts (the existing file could not be measured or
// deleted, the folder not made, the file not hashed): the event stream ends with it.
class ModelFileError : public std::runtime_error {
 public:
  explicit ModelFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The location, size or digest a build gave is unusable.
class ModelDownloadConfigurationError : public std::invalid_argument {
 public:
  explicit ModelDownloadConfigurationError(const QString& message) : std::invalid_argument(message.toStdString()) {}
};

// What a download is given besides its file: the verify-stamp store (read and upsert under a
// key; none keeps no stamps) and the clock and timers.
struct ModelDownloadOptions {
  using ReadVerifyStamp = std::function<std::optional<QString>(const QString& key)>;
  using WriteVerifyStamp = std::function<void(const QString& key, const QString& value)>;

  ReadVerifyStamp readVerifyStamp;
  WriteVerifyStamp writeVerifyStamp;
  // Back-off, time limits; real timers when none.
  TimerSource* timers = nullptr;
  // Paces progress events; the system clock when none.
  const Clock* clock = nullptr;
  // Told each time the file is about to be hashed (a slow step worth logging).
  std::function<void(const QString& path)> beforeHashing;
  // The delays before the second, third and fourth attempts.
  std::array<qint64, 3> backoffMs{1000, 2000, 4000};
  // From the start of an attempt until the reply's status and header fields are in.
  qint64 replyTimeoutMs = 30'000;
  // A body that brings nothing for this long is given up (and resumed by the next attempt).
  qint64 stallTimeoutMs = 60'000;
  // Redirects followed within one attempt (model hubs answer with one to their file servers).
  int maxRedirects = 5;
  // Where the file is fetched from, asked at each download (the service the user named may
  // change); none: no service is named, and the download fails touching nothing. Unset: the
  // location given at construction.
  std::function<std::optional<QUrl>()> locate;
};

class ModelDownloadService {
 public:
  using ReadVerifyStamp = ModelDownloadOptions::ReadVerifyStamp;
  using WriteVerifyStamp = ModelDownloadOptions::WriteVerifyStamp;

  static constexpr int kMaxAttempts = 4;
  static constexpr qint64 kProgressBytes = 1024 * 1024;
  static constexpr qint64 kProgressIntervalMs = 200;

  using Options = ModelDownloadOptions;

  // Touches neither the disk nor the network. Throws ModelDownloadConfigurationError for a
  // digest that is not 64 lower-case hex digits, a negative size, or a location that is neither
  // https nor http to this computer (an empty one with `options.locate` set is none).
  ModelDownloadService(QString folder, QString expectedSha256, qint64 expectedSize, QString fileName, QUrl location,
                       Options options = {});
  ~ModelDownloadService();
  ModelDownloadService(const ModelDownloadService&) = delete;
  ModelDownloadService& operator=(const ModelDownloadService&) = delete;

  QString targetPath() const { return _targetPath; }
  qint64 expectedSize() const { return _expectedSize; }
  const QString& expectedSha256() const { return _expectedSha256; }
  const QUrl& location() const { return _location; }
  // "model_verify:" and the target path.
  QString verifyStampKey() const;

  // Whether the file is there with its expected size; with `verify`, also proven (by a
  // matching stamp, else by hashing). Never changes the file; may store a stamp. Throws
  // ModelFileError when the file cannot be hashed.
  QCoro::Task<bool> isDownloaded(bool verify);

  // The download as a stream of events; the work runs as events are taken. Dropping the stream
  // stops it at once: the socket is closed, the partial file stays for a later resume. The
  // instance must outlive its streams, and one download of an instance runs at a time.
  QCoro::AsyncGenerator<DownloadEvent> download();

 private:
  class Transfer;

  enum class Presence { missing, proven, unproven };
  // Whether the file is there with its size and, when it is, whether its stamp proves it;
  // `stamp` gets the file's current stamp when stamps are read.
  Presence _presence(std::optional<QString>& stamp) const;
  std::optional<QString> _currentStamp() const;
  void _storeStamp(const std::optional<QString>& stamp) const;
  qint64 _takeOffset(bool createFolder);
  void _removeTarget();

  QString _folder;
  QString _expectedSha256;
  qint64 _expectedSize;
  QString _targetPath;
  QUrl _location;
  Options _options;
  std::unique_ptr<TimerSource> _ownTimers;
  std::unique_ptr<Clock> _ownClock;
  TimerSource* _timers;
  const Clock* _clock;
};

// SHA-256 of the file at the path, as 64 lower-case hex digits; throws ModelFileError when it
// cannot be read. Blocking: run it on a worker.
QString sha256OfFile(const QString& path);

}  // namespace zentu
