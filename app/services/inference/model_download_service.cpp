// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/model_download_service.h"

#include "app/services/cloud/api_transport.h"
#include "app/services/ingest/sha256_hasher.h"
#include "app/utils/one_shot_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace zentu {
namespace {

// Fetches one model file over HTTP, resumes a partial copy where it can, and accepts the result
// when its SHA-256 matches the configured digest. `download()` is a coroutine that yields events:
// it settles whether the file is already there, then runs a limited number of attempts, with one
// Transfer per request and per redirect hop. A Transfer works from callbacks, writing the body to
// the target and recording its outcome in public fields; it signals a shared Wake, and the
// coroutine then reads those fields. Hashing runs on a worker, and a stamp of size, time and
// digest spares an unchanged file a second hashing.
constexpr qint64 kHashChunkBytes = 1024 * 1024;

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// The integrity of the file rests on its digest, but a plain http location to another computer
// would still tell everyone on the way which models this computer fetches, and let them stall
// or cut it at will; only the local stand-in and tests may use one.
bool isAllowedLocation(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && isLoopbackHost(url.host()));
}

// Upper-case digits are refused because digests are later compared as plain, case-sensitive
// strings.
bool isLowerHexDigest(const QString& text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

DownloadError networkError(QString message) { return {DownloadError::Kind::network, std::move(message)}; }
DownloadError serverError(QString message) { return {DownloadError::Kind::server, std::move(message)}; }
DownloadError fileError(QString message) { return {DownloadError::Kind::file, std::move(message)}; }
DownloadError httpStatusError(int status) { return serverError(QStringLiteral("HTTP %1").arg(status)); }

// Something for a suspended coroutine to wait on: whoever has news signals it, and the coroutine
// goes on from the event loop, never inside the code that signalled (a socket's or a timer's).
struct Wake {
  // Stays set until a waiter takes it, so a signal sent while the coroutine is busy or suspended
  // in a yield is not lost.
  bool signalled = false;
  // True while a resume is queued in the event loop; further signals in that time add no second
  // one.
  bool posted = false;
  std::coroutine_handle<> waiting;
};

// With nobody waiting, the flag alone is left for the next `await_ready()`. Otherwise one
// zero-delay timer is queued, so ten pieces of body arriving in a burst lead to one resume. The
// lambda holds the Wake by shared pointer, which keeps it alive even if the Transfer is gone by
// then.
void signalWake(const std::shared_ptr<Wake>& wake) {
  wake->signalled = true;
  if (!wake->waiting || wake->posted) return;
  wake->posted = true;
  QTimer::singleShot(0, [wake] {
    // Both fields are cleared before the resume, because the coroutine may run on to its next wait
    // inside `resume()`. A handle stored there must not be wiped afterwards, and a signal sent
    // there must be able to queue again.
    wake->posted = false;
    if (auto handle = std::exchange(wake->waiting, {})) handle.resume();
  });
}

// Lives in the waiting coroutine's frame: if that frame is destroyed while it waits (the
// listener dropped the stream), the wake forgets it and a late signal resumes nothing.
class WakeAwaiter {
 public:
  explicit WakeAwaiter(std::shared_ptr<Wake> wake) : _wake(std::move(wake)) {}
  WakeAwaiter(const WakeAwaiter&) = delete;
  WakeAwaiter& operator=(const WakeAwaiter&) = delete;
  ~WakeAwaiter() { _wake->waiting = {}; }

  // A signal that came before the wait lets the coroutine go on without suspending.
  bool await_ready() const { return _wake->signalled; }
  void await_suspend(std::coroutine_handle<> handle) { _wake->waiting = handle; }
  void await_resume() { _wake->signalled = false; }

 private:
  std::shared_ptr<Wake> _wake;
};

// Carries the result back from the worker; `digest` counts only when `error` is empty.
struct HashOutcome {
  QString digest;
  QString error;
};

// The path is captured by value because the lambda outlives this call. Failures are turned into
// text, and each caller decides whether to throw them or to yield a failed event.
auto hashOnWorker(const QString& path) {
  return runOnWorker([path] {
    HashOutcome outcome;
    try {
      outcome.digest = sha256OfFile(path);
    } catch (const std::exception& error) {
      outcome.error = QString::fromStdString(error.what());
    }
    return outcome;
  });
}

}  // namespace

QString DownloadError::kindName(Kind kind) {
  switch (kind) {
    case Kind::network:
      return QStringLiteral("DownloadNetworkException");
    case Kind::server:
      return QStringLiteral("DownloadServerException");
    case Kind::notFound:
      return QStringLiteral("DownloadNotFoundException");
    case Kind::size:
      return QStringLiteral("DownloadSizeException");
    case Kind::integrity:
      return QStringLiteral("DownloadIntegrityException");
    case Kind::file:
      return QStringLiteral("DownloadFileException");
    case Kind::noSource:
      return QStringLiteral("DownloadNoSourceException");
  }
  return {};
}

// The visitor has one overload per event type, so an event added to the variant does not compile
// until it gets its text here. Resuming at 400 of 1000 bytes gives "started 400/1000".
QString describeDownloadEvent(const DownloadEvent& event) {
  struct Describe {
    QString operator()(const DownloadStarted& e) const {
      return QStringLiteral("started %1/%2").arg(e.resumeOffset).arg(e.totalBytes);
    }
    QString operator()(const DownloadProgress& e) const {
      return QStringLiteral("progress %1/%2").arg(e.bytesOnDisk).arg(e.totalBytes);
    }
    QString operator()(const DownloadRetrying& e) const {
      // The error text goes in last: a percent sign with a digit inside it would otherwise be
      // taken as a place marker by a later `arg()`.
      return QStringLiteral("retrying %1/%2 after %3 ms: %4").arg(e.retryNumber).arg(e.maxAttempts).arg(e.delayMs).arg(e.error.text());
    }
    QString operator()(const DownloadVerifying&) const { return QStringLiteral("verifying"); }
    QString operator()(const DownloadCompleted&) const { return QStringLiteral("completed"); }
    QString operator()(const DownloadFailed& e) const {
      return (e.retryable ? QStringLiteral("failed (retryable): ") : QStringLiteral("failed: ")) + e.error.text();
    }
  };
  return std::visit(Describe{}, event);
}

// Reads in pieces of kHashChunkBytes, so memory use does not grow with the size of the model. It
// blocks until the whole file is read, hence the worker in `hashOnWorker()`. An empty file gives
// the digest of no data.
QString sha256OfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw ModelFileError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  }
  Sha256Hasher hasher;
  QByteArray buffer(kHashChunkBytes, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(buffer.data(), buffer.size());
    if (read < 0) throw ModelFileError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (read == 0) break;
    hasher.addData(buffer.constData(), static_cast<std::size_t>(read));
  }
  return QString::fromLatin1(hasher.hexDigest());
}

// ---- One exchange of an attempt: the request, the reply's head checked, the body to the file.

class ModelDownloadService::Transfer {
 public:
  // `offset` is the length of the partial file, 0 for a fresh start. `bytesOnDisk` begins there,
  // so it counts from the start of the file and not from the start of this reply. The owner is
  // held by reference and must outlive the Transfer.
  Transfer(const ModelDownloadService& owner, QUrl url, qint64 offset)
      : _owner(owner), _url(std::move(url)), _offset(offset), _file(owner._targetPath) {
    bytesOnDisk = offset;
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The exchange goes first, so that no piece of body arrives for a file already closed.
    _replyTimer.reset();
    _stallTimer.reset();
    _exchange.reset();
    _file.close();
  }

  void start() {
    HttpRequest request;
    request.method = "GET";
    request.url = _url;
    // An open-ended range: with 400 bytes on disk the request asks for "bytes=400-", everything
    // from the 401st byte on.
    if (_offset > 0) request.headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(_offset) + '-'});
    request.headReceived = [this] { return _head(); };
    request.bodySink = [this](const char* data, qsizetype size) { return _write(data, size); };
    _exchange = std::make_unique<HttpExchange>(std::move(request));
    // Covers the time from the request to the reply's head; `_head()` drops it and the stall check
    // takes over. The reason is stored before `abort()`, so `_finished()` finds it however soon it
    // is called.
    _replyTimer = _owner._timers->startSingleShot(_owner._options.replyTimeoutMs, [this] {
      _timedOut = QStringLiteral("no reply within %1 ms").arg(_owner._options.replyTimeoutMs);
      _exchange->abort();
    });
    _exchange->start([this] { _finished(); });
  }

  // Closes the file; a failure to close counts as a failure to write.
  void closeFile() {
    if (!_file.isOpen()) return;
    _file.close();
    if (_file.error() != QFileDevice::NoError && !error) {
      error = fileError(QStringLiteral("cannot write %1: %2").arg(_owner._targetPath, _file.errorString()));
    }
  }

  // The coroutine waits on this; it is signalled when the file opens, after a successful write and
  // at the end.
  const std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  // Set by `_finished()`; the fields below are final from then on, apart from what `closeFile()`
  // may add.
  bool ended = false;
  std::optional<DownloadError> error;
  // The server did not continue the partial file where it ends.
  bool discardPartial = false;
  std::optional<QUrl> redirect;
  int redirectStatus = 0;
  bool fileOpened = false;
  qint64 openedAtMs = 0;
  qint64 bytesOnDisk = 0;

 private:
  // Judges the reply before a byte of it is written; returning false refuses the body. The target
  // is opened as the last step, so a redirect or a refused reply leaves the partial file
  // untouched. The order of the checks matters: each relies on the earlier ones having returned.
  bool _head() {
    _replyTimer.reset();
    const int status = _exchange->status();
    const QByteArray locationField = _exchange->header("location");
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && !locationField.isEmpty()) {
      redirect = _url.resolved(QUrl::fromEncoded(locationField.trimmed()));
      redirectStatus = status;
      return false;
    }
    if (status == 404) {
      // User name and password are stripped from the address, since this text travels on in
      // events.
      error = DownloadError{DownloadError::Kind::notFound,
                            QStringLiteral("not found: ") + _url.toString(QUrl::RemoveUserInfo)};
      return false;
    }
    // Stands before the check for 206, so that a busy server does not cost the partial file:
    // `discardPartial` stays false and a later attempt can resume.
    if (status == 429 || (status >= 500 && status <= 599)) {
      error = httpStatusError(status);
      return false;
    }
    if (_offset > 0 && status != 206) {
      // A server that ignores ranges sends the whole file; the next attempt takes it from 0.
      discardPartial = true;
      error = httpStatusError(status);
      return false;
    }
    if (_offset == 0 && status != 200) {
      error = httpStatusError(status);
      return false;
    }
    if (_offset > 0) {
      // Appending a range that starts elsewhere would spoil the file; it is begun anew.
      const QByteArray range = _exchange->header("content-range").trimmed();
      // The closing dash keeps 400 from matching "bytes 4000-". A 206 without this header is let
      // through, and the digest settles the matter later.
      const QByteArray expectedStart = "bytes " + QByteArray::number(_offset) + '-';
      if (!range.isEmpty() && !range.startsWith(expectedStart)) {
        discardPartial = true;
        error = serverError(QStringLiteral("HTTP %1 with the range \"%2\" for a request from byte %3")
                                .arg(status)
                                .arg(QString::fromLatin1(range.left(80)))
                                .arg(_offset));
        return false;
      }
    }
    const QByteArray lengthField = _exchange->header("content-length").trimmed();
    if (!lengthField.isEmpty() && _exchange->header("transfer-encoding").isEmpty()) {
      bool ok = false;
      const qint64 announced = lengthField.toLongLong(&ok);
      // The length in the reply is that of the range, not of the file: with 1000 bytes expected
      // and 400 on disk it must be 600. Text that is no number, or too large for 64 bits, fails as
      // a mismatch too.
      const qint64 remaining = _owner._expectedSize - _offset;
      if (!ok || announced != remaining) {
        error = DownloadError{DownloadError::Kind::size, QStringLiteral("size mismatch: expected=%1, actual=%2")
                                                             .arg(remaining)
                                                             .arg(QString::fromLatin1(lengthField.left(40)))};
        return false;
      }
    }
    // Unbuffered, so that a write the disk refuses fails here and now.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (_offset == 0 ? QIODevice::Truncate : QIODevice::Append);
    if (!_file.open(mode)) {
      error = fileError(QStringLiteral("cannot write %1: %2").arg(_owner._targetPath, _file.errorString()));
      return false;
    }
    fileOpened = true;
    openedAtMs = _owner._clock->nowMs();
    _watchForStall();
    signalWake(wake);
    return true;
  }

  bool _write(const char* data, qsizetype size) {
    // A body without an announced length may run on past the file: the file stops at the
    // expected size, the rest is refused, and the digest decides whether what came is the file.
    const qsizetype wanted = static_cast<qsizetype>(std::min<qint64>(size, _owner._expectedSize - bytesOnDisk));
    // A write the disk cuts short reports no error itself; the next one for the rest says why.
    qsizetype at = 0;
    while (at < wanted) {
      const qint64 written = _file.write(data + at, wanted - at);
      if (written <= 0) {
        error = fileError(QStringLiteral("cannot write %1: %2").arg(_owner._targetPath, _file.errorString()));
        return false;
      }
      bytesOnDisk += written;
      at += static_cast<qsizetype>(written);
    }
    signalWake(wake);
    // With 1000 bytes expected, 900 on disk and a piece of 150, 100 are written and the rest
    // refused. The flag tells `_finished()` that this stop is no failure. A piece that ends
    // exactly at the expected size returns true and leaves the exchange to end by itself.
    if (wanted < size) {
      _reachedExpectedSize = true;
      return false;
    }
    return true;
  }

  // A body that stops coming would otherwise hold the download for good; a check at each
  // interval looks whether anything arrived since the last.
  void _watchForStall() {
    // The check compares byte counts instead of restarting a timer at each piece. A stall is
    // therefore noticed between one and two intervals after the last data: with 30 s, a byte
    // arriving 1 s after a check passes the next one and the abort comes at 60 s.
    const qint64 seen = bytesOnDisk;
    _stallTimer = _owner._timers->startSingleShot(_owner._options.stallTimeoutMs, [this, seen] {
      if (bytesOnDisk != seen) {
        _watchForStall();
        return;
      }
      _timedOut = QStringLiteral("no data for %1 ms").arg(_owner._options.stallTimeoutMs);
      _exchange->abort();
    });
  }

  void _finished() {
    ended = true;
    _replyTimer.reset();
    _stallTimer.reset();
    // The body was refused at the expected size: the data of this attempt has ended.
    if (!error && !redirect && !_reachedExpectedSize) {
      using Failure = HttpExchange::Failure;
      switch (_exchange->failure()) {
        case Failure::none:
          break;
        case Failure::aborted:
          // A timeout ends in `abort()` as well; its own text says more than the exchange's.
          error = networkError(_timedOut.isEmpty() ? _exchange->errorText() : _timedOut);
          break;
        case Failure::tls:
          error = networkError(QStringLiteral("tls handshake failed: ") + _exchange->errorText());
          break;
        default:
          error = networkError(_exchange->errorText());
          break;
      }
    }
    signalWake(wake);
  }

  const ModelDownloadService& _owner;
  QUrl _url;
  qint64 _offset;
  QFile _file;
  std::unique_ptr<HttpExchange> _exchange;
  std::unique_ptr<Timer> _replyTimer;
  std::unique_ptr<Timer> _stallTimer;
  QString _timedOut;
  bool _reachedExpectedSize = false;
};

// ---- The service

ModelDownloadService::ModelDownloadService(QString folder, QString expectedSha256, qint64 expectedSize,
                                           QString fileName, QUrl location, Options options)
    : _folder(std::move(folder)),
      _expectedSha256(std::move(expectedSha256)),
      _expectedSize(expectedSize),
      _targetPath(QDir(_folder).filePath(fileName)),
      _location(std::move(location)),
      _options(std::move(options)),
      _ownTimers(_options.timers ? nullptr : std::make_unique<QtTimerSource>()),
      _ownClock(_options.clock ? nullptr : std::make_unique<SystemClock>()),
      _timers(_options.timers ? _options.timers : _ownTimers.get()),
      _clock(_options.clock ? _options.clock : _ownClock.get()) {
  // These checks read the members, as the arguments have been moved from. The members set from
  // `_options` and `_folder` also need those two declared before them, because C++ initialises in
  // order of declaration.
  if (!isLowerHexDigest(_expectedSha256)) {
    throw ModelDownloadConfigurationError(QStringLiteral("the expected SHA-256 of %1 is not 64 lower-case hex digits: \"%2\"")
                                              .arg(fileName, _expectedSha256.left(80)));
  }
  if (_expectedSize < 0) {
    throw ModelDownloadConfigurationError(QStringLiteral("the expected size of %1 is negative").arg(fileName));
  }
  // An empty location is accepted only together with `locate`, which names the address when a
  // download begins. A location that is given must pass even then.
  if (!(_options.locate && _location.isEmpty()) && !isAllowedLocation(_location)) {
    throw ModelDownloadConfigurationError(
        QStringLiteral("the download location of %1 must use https (plain http only to this computer): %2")
            .arg(fileName, _location.toDisplayString(QUrl::RemoveUserInfo)));
  }
}

ModelDownloadService::~ModelDownloadService() = default;

QString ModelDownloadService::verifyStampKey() const { return QStringLiteral("model_verify:") + _targetPath; }

// For example "1000:1700000000000:" followed by the expected digest. A change of size, of
// modification time or of the expected digest makes an old stamp worthless.
std::optional<QString> ModelDownloadService::_currentStamp() const {
  const QFileInfo info(_targetPath);
  if (!info.isFile()) return std::nullopt;
  return QStringLiteral("%1:%2:%3").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch()).arg(_expectedSha256);
}

void ModelDownloadService::_storeStamp(const std::optional<QString>& stamp) const {
  if (stamp && _options.writeVerifyStamp) _options.writeVerifyStamp(verifyStampKey(), *stamp);
}

// Compares sizes first, which costs no reading. `stamp` is filled only when a stamp reader is
// configured; without one a file of the right size is unproven and gets hashed.
ModelDownloadService::Presence ModelDownloadService::_presence(std::optional<QString>& stamp) const {
  const QFileInfo info(_targetPath);
  if (!info.isFile() || info.size() != _expectedSize) return Presence::missing;
  if (_options.readVerifyStamp) {
    stamp = _currentStamp();
    const std::optional<QString> stored = _options.readVerifyStamp(verifyStampKey());
    if (stamp && stored && *stored == *stamp) return Presence::proven;
  }
  return Presence::unproven;
}

// Without `verify` the size alone decides, so a spoilt file of the right length counts as
// downloaded. With it, a wrong digest gives false, while a file that cannot be read throws
// ModelFileError.
QCoro::Task<bool> ModelDownloadService::isDownloaded(bool verify) {
  std::optional<QString> stamp;
  const QFileInfo info(_targetPath);
  if (!info.isFile() || info.size() != _expectedSize) co_return false;
  if (!verify) co_return true;
  const Presence presence = _presence(stamp);
  if (presence == Presence::proven) co_return true;
  if (presence == Presence::missing) co_return false;
  if (_options.beforeHashing) _options.beforeHashing(_targetPath);
  const HashOutcome outcome = co_await hashOnWorker(_targetPath);
  if (!outcome.error.isEmpty()) throw ModelFileError(outcome.error);
  if (outcome.digest != _expectedSha256) co_return false;
  // This stamp was taken before the hashing: if the file changed meanwhile, the stamp no longer
  // fits it and the next check hashes again.
  _storeStamp(stamp);
  co_return true;
}

void ModelDownloadService::_removeTarget() {
  QFile file(_targetPath);
  // A file that is already gone counts as removed.
  if (!file.remove() && QFileInfo::exists(_targetPath)) {
    throw ModelFileError(QStringLiteral("cannot delete %1: %2").arg(_targetPath, file.errorString()));
  }
}

// Decides where the next request starts. With 1000 bytes expected, a file of 400 gives 400; one
// that is empty, or has 1000 bytes or more, leaves nothing to ask for, so it is deleted and the
// answer is 0.
qint64 ModelDownloadService::_takeOffset(bool createFolder) {
  const QFileInfo info(_targetPath);
  if (info.exists()) {
    const qint64 length = info.size();
    if (length < 1 || length >= _expectedSize) {
      _removeTarget();
      return 0;
    }
    return length;
  }
  if (createFolder && !QDir().mkpath(_folder)) {
    throw ModelFileError(QStringLiteral("cannot create the folder %1").arg(_folder));
  }
  return 0;
}

// File trouble reaches the listener in two ways. Failures of the first hashing, of `_takeOffset()`
// and of the deletion after a mismatch are thrown as ModelFileError; failures while writing the
// body or hashing it come as a DownloadFailed event.
QCoro::AsyncGenerator<DownloadEvent> ModelDownloadService::download() {
  // Nothing here awaits another coroutine: the stream may be dropped at any wait, and only
  // awaiters that live in this frame go with it cleanly.
  {
    std::optional<QString> stamp;
    Presence presence = _presence(stamp);
    if (presence == Presence::unproven) {
      if (_options.beforeHashing) _options.beforeHashing(_targetPath);
      const HashOutcome outcome = co_await hashOnWorker(_targetPath);
      if (!outcome.error.isEmpty()) throw ModelFileError(outcome.error);
      if (outcome.digest == _expectedSha256) {
        _storeStamp(stamp);
        presence = Presence::proven;
      }
    }
    if (presence == Presence::proven) {
      co_yield DownloadEvent{DownloadCompleted{}};
      co_return;
    }
  }

  // Asked now: nothing is fetched before the user names a service.
  const std::optional<QUrl> location = _options.locate ? _options.locate() : std::optional<QUrl>(_location);
  // The constructor checked the fixed location, but an address from `locate` is seen here for the
  // first time.
  if (!location || !isAllowedLocation(*location)) {
    const QString why = !location ? QStringLiteral("no service is named to fetch it from")
                                  : QStringLiteral("the address must use https (plain http only to this computer): ") +
                                        location->toDisplayString(QUrl::RemoveUserInfo);
    co_yield DownloadEvent{DownloadFailed{DownloadError{DownloadError::Kind::noSource, why}, true}};
    co_return;
  }

  qint64 offset = _takeOffset(true);
  co_yield DownloadEvent{DownloadStarted{_expectedSize, offset}};

  std::optional<DownloadError> lastError;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (attempt > 0) {
      // `backoffMs` is indexed from the first retry, so it needs at least kMaxAttempts - 1
      // entries.
      const qint64 delayMs = _options.backoffMs[static_cast<size_t>(attempt - 1)];
      co_yield DownloadEvent{DownloadRetrying{attempt, kMaxAttempts, delayMs, *lastError}};
      const auto pause = std::make_shared<Wake>();
      const auto timer = _timers->startSingleShot(delayMs, [pause] { signalWake(pause); });
      co_await WakeAwaiter(pause);
      // Measured afresh, since the failed attempt may have added bytes or had its partial file
      // deleted.
      offset = _takeOffset(false);
    }

    std::optional<DownloadError> error;
    bool received = false;
    QUrl url = *location;
    // Redirects stay within one attempt and keep its offset. Each hop builds a new Transfer, and
    // leaving the loop body destroys the old one first, so two never hold the target at once.
    for (int redirects = 0;; ++redirects) {
      Transfer transfer(*this, url, offset);
      transfer.start();
      qint64 reportedBytes = offset;
      qint64 reportedAtMs = 0;
      bool pacing = false;
      // Wakes may be merged, so the state is read anew after each one. The Transfer goes on
      // writing while a yielded event is being handled; its signal is kept and the next wait
      // returns at once.
      while (!transfer.ended) {
        co_await WakeAwaiter(transfer.wake);
        if (!transfer.fileOpened) continue;
        if (!pacing) {
          // The first interval counts from the moment the file was opened.
          reportedAtMs = transfer.openedAtMs;
          pacing = true;
        }
        const qint64 now = _clock->nowMs();
        // Both conditions need new bytes, so a silent connection yields no progress. The event
        // carries the current count, which may be well beyond the threshold that set it off.
        if (transfer.bytesOnDisk > reportedBytes && (transfer.bytesOnDisk - reportedBytes >= kProgressBytes ||
                                                     now - reportedAtMs >= kProgressIntervalMs)) {
          reportedBytes = transfer.bytesOnDisk;
          reportedAtMs = now;
          co_yield DownloadEvent{DownloadProgress{transfer.bytesOnDisk, _expectedSize}};
        }
      }
      transfer.closeFile();
      if (transfer.redirect) {
        // With `maxRedirects` at 5, the sixth redirect fails with its own status. A step from
        // https down to http is refused even when it leads to this computer.
        if (redirects < _options.maxRedirects && isAllowedLocation(*transfer.redirect) &&
            !(url.scheme() == QStringLiteral("https") && transfer.redirect->scheme() != QStringLiteral("https"))) {
          url = *transfer.redirect;
          continue;
        }
        error = httpStatusError(transfer.redirectStatus);
        break;
      }
      if (transfer.discardPartial) {
        // A deletion that fails takes the place of the server's error, so the listener learns of
        // it through an event and not an exception.
        try {
          _removeTarget();
        } catch (const ModelFileError& failure) {
          transfer.error = fileError(QString::fromStdString(failure.what()));
        }
      }
      if (transfer.error) {
        error = transfer.error;
        break;
      }
      received = true;
      // Reported regardless of the pacing above, so the final count is seen before verification.
      co_yield DownloadEvent{DownloadProgress{transfer.bytesOnDisk, _expectedSize}};
      break;
    }

    if (received) {
      co_yield DownloadEvent{DownloadVerifying{}};
      if (_options.beforeHashing) _options.beforeHashing(_targetPath);
      const HashOutcome outcome = co_await hashOnWorker(_targetPath);
      if (!outcome.error.isEmpty()) {
        co_yield DownloadEvent{DownloadFailed{fileError(outcome.error), false}};
        co_return;
      }
      if (outcome.digest == _expectedSha256) {
        _storeStamp(_currentStamp());
        co_yield DownloadEvent{DownloadCompleted{}};
        co_return;
      }
      // The next download starts from nothing rather than resuming a spoilt file.
      _removeTarget();
      co_yield DownloadEvent{DownloadFailed{{DownloadError::Kind::integrity, QStringLiteral("SHA-256 mismatch")}, false}};
      co_return;
    }
    // `error` is set here: each way out of the redirect loop either sets it or sets `received`.
    if (!error->retried()) {
      co_yield DownloadEvent{DownloadFailed{*error, false}};
      co_return;
    }
    lastError = error;
  }
  // Reached when the last attempt failed with an error that may be retried; the listener is told
  // that a new download can still succeed.
  co_yield DownloadEvent{DownloadFailed{*lastError, true}};
}

}  // namespace zentu
