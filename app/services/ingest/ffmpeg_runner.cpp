#include "app/services/ingest/ffmpeg_runner.h"

#include "app/platform/child_process_guard.h"
#include "app/utils/log.h"
#include "shared/frame_plan.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtEndian>

#include <qcoro/qcorosignal.h>

#include <array>

namespace zentu {

namespace {

const QString kFfmpegTag = QStringLiteral("ffmpeg");

// One tool process from start to end. It owns the process and the time limit, and announces
// `ended` exactly once: when the process has finished, could not be started, or was killed and
// did not go away within the reap grace.
class ToolRun final : public QObject {
  Q_OBJECT

 public:
  explicit ToolRun(std::chrono::milliseconds timeLimit) : _timeLimit(timeLimit) {}

  void start(const TimeLimitTimer& timeLimitTimer, const QString& executable, const QStringList& arguments) {
    _process = new QProcess(this);
    _process->setProgram(executable);
    _process->setArguments(arguments);
    _process->setStandardInputFile(QProcess::nullDevice());
    // Standard error is never read; sending it nowhere keeps a chatty tool from filling a pipe
    // and stalling.
    _process->setStandardErrorFile(QProcess::nullDevice());
    ChildProcessGuard::apply(*_process);

    connect(_process, &QProcess::readyReadStandardOutput, this, [this]() { _collect(); });
    connect(_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
      _collect();
      if (!_timedOut) _exitCode = status == QProcess::NormalExit ? exitCode : -1;
      _end();
    });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // Every other error is followed by `finished`.
      if (error != QProcess::FailedToStart || _ended) return;
      // Killed at its limit before it could report its start: still a run past its limit.
      if (!_timedOut) _startError = _process->errorString();
      _end();
    });

    _limit = timeLimitTimer(_timeLimit, [this]() { _onTimeLimit(); });
    _process->start(QIODevice::ReadOnly);
  }

  bool hasEnded() const { return _ended; }
  const QString& startError() const { return _startError; }
  ToolResult result() const { return ToolResult{_timedOut ? -1 : _exitCode, _output}; }

  // The awaiting side is done with the run. A process still running is killed, and left to
  // delete itself once it has been reaped, because destroying a running QProcess blocks until
  // it exits.
  void release() {
    _limit.reset();
    if (_process != nullptr && _process->state() != QProcess::NotRunning) {
      ChildProcessGuard::killTree(*_process);
      disconnect(_process, nullptr, this, nullptr);
      _process->setParent(nullptr);
      connect(_process, &QProcess::finished, _process, &QObject::deleteLater);
      _process = nullptr;
    }
    deleteLater();
  }

 signals:
  void ended();

 private:
  void _collect() { _output += _process->readAllStandardOutput(); }

  void _onTimeLimit() {
    if (_ended || _timedOut) return;
    _timedOut = true;
    logError(kFfmpegTag, QStringLiteral("%1 ran past its limit of %2 ms and was killed")
                          .arg(QFileInfo(_process->program()).fileName())
                          .arg(_timeLimit.count()));
    ChildProcessGuard::killTree(*_process);
    // A killed process is normally reaped at once; one stuck in the kernel is given up on.
    _grace = new QTimer(this);
    _grace->setSingleShot(true);
    connect(_grace, &QTimer::timeout, this, [this]() { _end(); });
    _grace->start(FfmpegRunner::kReapGrace);
  }

  void _end() {
    if (_ended) return;
    _ended = true;
    _limit.reset();
    if (_grace != nullptr) _grace->stop();
    emit ended();
  }

  std::chrono::milliseconds _timeLimit;
  QProcess* _process = nullptr;
  std::unique_ptr<QObject> _limit;
  QTimer* _grace = nullptr;
  QByteArray _output;
  QString _startError;
  int _exitCode = -1;
  bool _timedOut = false;
  bool _ended = false;
};

struct ReleaseToolRun {
  void operator()(ToolRun* run) const { run->release(); }
};

QString toolErrorText(const std::exception& error) {
  if (const auto* start = dynamic_cast<const ToolStartException*>(&error)) return start->message();
  return QString::fromLocal8Bit(error.what());
}

void putLe32(QByteArray& bytes, int offset, quint32 value) {
  qToLittleEndian<quint32>(value, bytes.data() + offset);
}

void putLe16(QByteArray& bytes, int offset, quint16 value) {
  qToLittleEndian<quint16>(value, bytes.data() + offset);
}

}  // namespace

// ---- Tools

FfmpegTools::FfmpegTools(QString toolFolder, bool searchPath)
    : _toolFolder(std::move(toolFolder)), _searchPath(searchPath) {}

FfmpegTools FfmpegTools::standard() { return FfmpegTools(_defaultToolDirectory(), true); }

QString FfmpegTools::_defaultToolDirectory() {
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

std::optional<QString> FfmpegTools::ffmpegPath() const { return _find(QStringLiteral("ffmpeg")); }

std::optional<QString> FfmpegTools::ffprobePath() const { return _find(QStringLiteral("ffprobe")); }

bool FfmpegTools::videoDecodeAvailable() const { return ffmpegPath().has_value(); }

std::optional<QString> FfmpegTools::_find(const QString& name) const {
  if (!_toolFolder.isEmpty()) {
    const QFileInfo bundled(QDir(_toolFolder).filePath(name));
    if (bundled.isFile() && bundled.isExecutable()) return bundled.absoluteFilePath();
  }
  if (_searchPath) {
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty()) return onPath;
  }
  return std::nullopt;
}

// ---- Runner

ToolStartException::ToolStartException(const QString& message)
    : std::runtime_error(message.toStdString()), _message(message) {}

FfmpegRunner::FfmpegRunner(TimeLimitTimer timeLimitTimer) : _timeLimitTimer(std::move(timeLimitTimer)) {}

TimeLimitTimer FfmpegRunner::realTimeLimitTimer() {
  return [](std::chrono::milliseconds limit, std::function<void()> expired) -> std::unique_ptr<QObject> {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(expired));
    timer->start(limit);
    return timer;
  };
}

QCoro::Task<ToolResult> FfmpegRunner::runTool(QString executable, QStringList arguments,
                                              std::chrono::milliseconds timeLimit) const {
  std::unique_ptr<ToolRun, ReleaseToolRun> run(new ToolRun(timeLimit));
  run->start(_timeLimitTimer, executable, arguments);
  // A start failure may be reported before the first wait; nothing else can end the run before
  // the event loop turns.
  if (!run->hasEnded()) {
    const auto endedSignal = co_await qCoro(run.get(), &ToolRun::ended);
    (void)endedSignal;
  }
  if (!run->startError().isEmpty()) {
    throw ToolStartException(QStringLiteral("%1: %2").arg(executable, run->startError()));
  }
  co_return run->result();
}

QString toolPathArgument(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// ---- Frames

FfmpegFrameExtractor::FfmpegFrameExtractor(FfmpegTools tools, FfmpegRunner runner,
                                           std::chrono::milliseconds timeLimit, int maxFrameDimension)
    : _tools(std::move(tools)),
      _runner(std::move(runner)),
      _timeLimit(timeLimit),
      _maxFrameDimension(maxFrameDimension) {}

QCoro::AsyncGenerator<FrameResult> FfmpegFrameExtractor::extractFrames(QString path, qint64 durationMs) {
  if (!_tools.videoDecodeAvailable()) co_return;
  for (const std::int64_t timestamp : calculateFrameTimestamps(durationMs)) {
    auto jpeg = co_await _extractAt(path, timestamp);
    if (!jpeg || jpeg->isEmpty()) continue;
    co_yield FrameResult{timestamp, std::move(*jpeg)};
  }
}

QString FfmpegFrameExtractor::_seekText(qint64 timestampMs) {
  // Whole milliseconds in integer arithmetic: a binary fraction could print 1.499 for 1500 ms.
  return QStringLiteral("%1.%2").arg(timestampMs / 1000).arg(timestampMs % 1000, 3, 10, QLatin1Char('0'));
}

QCoro::Task<std::optional<QByteArray>> FfmpegFrameExtractor::_extractAt(QString path, qint64 timestampMs) const {
  const auto ffmpeg = _tools.ffmpegPath();
  if (!ffmpeg) co_return std::nullopt;
  const QString size = QString::number(_maxFrameDimension);
  const QStringList arguments{
      QStringLiteral("-v"), QStringLiteral("error"),
      // The seek comes before the input, so the tool seeks in the file instead of decoding up to
      // the position: a frame costs the same wherever it lies.
      QStringLiteral("-ss"), _seekText(timestampMs),
      QStringLiteral("-i"), toolPathArgument(path),
      QStringLiteral("-frames:v"), QStringLiteral("1"),
      QStringLiteral("-vf"),
      QStringLiteral("scale=w='min(iw,%1)':h='min(ih,%1)':force_original_aspect_ratio=decrease:force_divisible_by=2")
          .arg(size),
      QStringLiteral("-f"), QStringLiteral("image2pipe"),
      QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
      QStringLiteral("-q:v"), QStringLiteral("3"),
      QStringLiteral("pipe:1")};
  try {
    const ToolResult result = co_await _runner.runTool(*ffmpeg, arguments, _timeLimit);
    if (result.exitCode != 0 || result.output.isEmpty()) co_return std::nullopt;
    co_return result.output;
  } catch (const std::exception&) {
    // One frame that cannot be made never stops the others.
    co_return std::nullopt;
  }
}

std::unique_ptr<FrameExtractor> defaultFrameExtractor() {
  return std::make_unique<FfmpegFrameExtractor>(FfmpegTools::standard(), FfmpegRunner());
}

// ---- Audio

AudioExtractionException::AudioExtractionException(QString code, QString message)
    : std::runtime_error(QStringLiteral("AudioExtractionException(%1): %2").arg(code, message).toStdString()),
      _code(std::move(code)),
      _message(std::move(message)) {}

QString AudioExtractionException::toString() const {
  return QStringLiteral("AudioExtractionException(%1): %2").arg(_code, _message);
}

FfmpegAudioExtractor::FfmpegAudioExtractor(FfmpegTools tools, FfmpegRunner runner, QString temporaryRoot,
                                           std::chrono::milliseconds timeLimit)
    : _tools(std::move(tools)),
      _runner(std::move(runner)),
      _temporaryRoot(std::move(temporaryRoot)),
      _timeLimit(timeLimit) {}

FfmpegAudioExtractor::~FfmpegAudioExtractor() = default;

QString FfmpegAudioExtractor::_workFolder() {
  if (!_work) {
    auto work = std::make_unique<QTemporaryDir>(QDir(_temporaryRoot).filePath(QStringLiteral("zentu_audio_XXXXXX")));
    if (!work->isValid()) {
      throw AudioExtractionException(QStringLiteral("WRITE_FAILED"), work->errorString());
    }
    _work = std::move(work);
  }
  return _work->path();
}

QByteArray FfmpegAudioExtractor::_wavHeader(qint64 dataSize) {
  // The size fields hold the low 32 bits, as the format allows nothing wider.
  const auto size = static_cast<quint32>(static_cast<quint64>(dataSize) & 0xFFFF'FFFFu);
  QByteArray header(44, '\0');
  header.replace(0, 4, "RIFF");
  putLe32(header, 4, size + 36);
  header.replace(8, 4, "WAVE");
  header.replace(12, 4, "fmt ");
  putLe32(header, 16, 16);      // format chunk size
  putLe16(header, 20, 3);       // IEEE floating-point samples
  putLe16(header, 22, 1);       // one channel
  putLe32(header, 24, 16000);   // samples per second
  putLe32(header, 28, 64000);   // bytes per second
  putLe16(header, 32, 4);       // bytes per sample frame
  putLe16(header, 34, 32);      // bits per sample
  header.replace(36, 4, "data");
  putLe32(header, 40, size);
  return header;
}

QCoro::Task<std::optional<QString>> FfmpegAudioExtractor::extractAudio(QString videoPath) {
  const auto ffmpeg = _ffmpegPath();
  const auto ffprobe = _ffprobePath();
  if (!ffmpeg || !ffprobe) co_return std::nullopt;
  const QString input = toolPathArgument(videoPath);

  const QStringList probeArguments{QStringLiteral("-v"),           QStringLiteral("error"),
                                   QStringLiteral("-select_streams"), QStringLiteral("a"),
                                   QStringLiteral("-show_entries"),   QStringLiteral("stream=codec_type"),
                                   QStringLiteral("-of"),             QStringLiteral("csv=p=0"),
                                   input};
  ToolResult probe;
  try {
    auto probed = co_await _runner.runTool(*ffprobe, probeArguments, kProbeTimeLimit);
    probe = std::move(probed);
  } catch (const std::exception& error) {
    throw AudioExtractionException(QStringLiteral("READER_FAILED"), QStringLiteral("ffprobe: ") + toolErrorText(error));
  }
  if (probe.exitCode != 0) {
    throw AudioExtractionException(QStringLiteral("READER_FAILED"),
                                   QStringLiteral("ffprobe exit %1").arg(probe.exitCode));
  }
  if (QString::fromLatin1(probe.output).trimmed().isEmpty()) co_return std::nullopt;

  // The raw samples go to a file of their own that is removed on every way out of here.
  const QString folder = _workFolder();
  QTemporaryFile raw(QDir(folder).filePath(QStringLiteral("zentu_audio_XXXXXX.f32")));
  if (!raw.open()) throw AudioExtractionException(QStringLiteral("WRITE_FAILED"), raw.errorString());
  raw.close();

  // Only the first audio track, resampled to 16 kHz and mixed down to one channel, as headerless
  // little-endian 32-bit floats.
  const QStringList extractArguments{
      QStringLiteral("-v"),  QStringLiteral("error"),  QStringLiteral("-i"),   input,
      QStringLiteral("-vn"), QStringLiteral("-map"),   QStringLiteral("0:a:0"), QStringLiteral("-ar"),
      QStringLiteral("16000"), QStringLiteral("-ac"),  QStringLiteral("1"),    QStringLiteral("-c:a"),
      QStringLiteral("pcm_f32le"), QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-y"),
      raw.fileName()};
  ToolResult extraction;
  try {
    auto extracted = co_await _runner.runTool(*ffmpeg, extractArguments, _timeLimit);
    extraction = std::move(extracted);
  } catch (const std::exception& error) {
    throw AudioExtractionException(QStringLiteral("READ_FAILED"), QStringLiteral("ffmpeg: ") + toolErrorText(error));
  }
  if (extraction.exitCode != 0) {
    throw AudioExtractionException(QStringLiteral("READ_FAILED"),
                                   QStringLiteral("ffmpeg exit %1").arg(extraction.exitCode));
  }

  QFile samples(raw.fileName());
  const qint64 dataSize = samples.exists() ? samples.size() : 0;
  if (dataSize <= 0) co_return std::nullopt;

  // The WAV file is removed again unless it was written whole.
  QTemporaryFile wav(QDir(folder).filePath(QStringLiteral("zentu_audio_XXXXXX.wav")));
  const auto fail = [&wav](const QString& message) {
    wav.close();
    return AudioExtractionException(QStringLiteral("WRITE_FAILED"), message);
  };
  if (!wav.open()) throw fail(wav.errorString());
  if (!samples.open(QIODevice::ReadOnly)) throw fail(samples.errorString());
  if (wav.write(_wavHeader(dataSize)) != 44) throw fail(wav.errorString());
  // Copied piece by piece: an hour of audio is a few hundred megabytes.
  std::array<char, 64 * 1024> buffer{};
  qint64 copied = 0;
  while (copied < dataSize) {
    const qint64 read = samples.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (read < 0) throw fail(samples.errorString());
    if (read == 0) break;
    if (wav.write(buffer.data(), read) != read) throw fail(wav.errorString());
    copied += read;
  }
  if (copied != dataSize) throw fail(QStringLiteral("the raw audio file shrank while it was copied"));
  if (!wav.flush()) throw fail(wav.errorString());
  wav.close();
  if (wav.error() != QFileDevice::NoError) throw fail(wav.errorString());
  wav.setAutoRemove(false);
  co_return wav.fileName();
}

std::unique_ptr<AudioExtractor> defaultAudioExtractor() {
  return std::make_unique<FfmpegAudioExtractor>(FfmpegTools::standard(), FfmpegRunner());
}

}  // namespace zentu

#include "ffmpeg_runner.moc"
