// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/ffmpeg_runner.h"

#include "app/platform/child_process_guard.h"
#include "app/services/ingest/checked_file.h"
#include "app/utils/log.h"
#include "app/utils/native_path.h"
#include "shared/frame_plan.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <qcoro/qcorosignal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zentu {

namespace {
const QString kFfmpegTag = QStringLiteral("ffmpeg");
}  // namespace

namespace detail {

// One tool process from start to end. It owns the process and the time limit (none for a tool
// that runs beside its reader), and announces `ended` exactly once: when the process has
// finished, could not be started, or was killed and did not go away within the reap grace.
class ToolRun final : public QObject {
  Q_OBJECT

 public:
  explicit ToolRun(std::optional<std::chrono::milliseconds> timeLimit) : _timeLimit(timeLimit) {}

  void start(const TimeLimitTimer& timeLimitTimer, const QString& executable, const QStringList& arguments,
             int handedDescriptor = -1) {
    _process = new QProcess(this);
    _process->setProgram(executable);
    _process->setArguments(arguments);
    _process->setStandardInputFile(QProcess::nullDevice());
    // Standard error is never read; sending it nowhere keeps a chatty tool from filling a pipe
    // and stalling. A tool without a limit writes where its arguments say, not to its output.
    _process->setStandardErrorFile(QProcess::nullDevice());
    if (!_timeLimit) _process->setStandardOutputFile(QProcess::nullDevice());
    ChildProcessGuard::apply(*_process, handedDescriptor);

    connect(_process, &QProcess::started, this, [this]() {
      _started = true;
      emit settled();
    });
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

    if (_timeLimit) _limit = timeLimitTimer(*_timeLimit, [this]() { _onTimeLimit(); });
    _process->start(QIODevice::ReadOnly);
  }

  bool hasEnded() const { return _ended; }
  // Running or ended: the start has been decided.
  bool hasSettled() const { return _started || _ended; }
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
  // Started, or ended without starting.
  void settled();

 private:
  void _collect() {
    // A tool without a limit writes where its arguments say; its output goes nowhere.
    if (_timeLimit) _output += _process->readAllStandardOutput();
  }

  void _onTimeLimit() {
    if (_ended || _timedOut) return;
    _timedOut = true;
    logError(kFfmpegTag, QStringLiteral("%1 ran past its limit of %2 ms and was killed")
                          .arg(QFileInfo(_process->program()).fileName())
                          .arg(_timeLimit->count()));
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
    emit settled();
  }

  std::optional<std::chrono::milliseconds> _timeLimit;
  QProcess* _process = nullptr;
  std::unique_ptr<QObject> _limit;
  QTimer* _grace = nullptr;
  QByteArray _output;
  QString _startError;
  int _exitCode = -1;
  bool _timedOut = false;
  bool _started = false;
  bool _ended = false;
};

}  // namespace detail

namespace {

using detail::ToolRun;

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
                                              std::chrono::milliseconds timeLimit, const ToolInput* input) const {
  std::unique_ptr<ToolRun, ReleaseToolRun> run(new ToolRun(timeLimit));
  run->start(_timeLimitTimer, executable, arguments, input != nullptr ? input->descriptor() : -1);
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

QCoro::Task<std::unique_ptr<RunningTool>> FfmpegRunner::startTool(QString executable, QStringList arguments) const {
  std::unique_ptr<ToolRun, ReleaseToolRun> run(new ToolRun(std::nullopt));
  run->start(_timeLimitTimer, executable, arguments);
  if (!run->hasSettled()) {
    const auto settledSignal = co_await qCoro(run.get(), &ToolRun::settled);
    (void)settledSignal;
  }
  if (!run->startError().isEmpty()) {
    throw ToolStartException(QStringLiteral("%1: %2").arg(executable, run->startError()));
  }
  co_return std::unique_ptr<RunningTool>(new RunningTool(run.release()));
}

// ---- A tool beside its reader

RunningTool::RunningTool(detail::ToolRun* run) : _run(run) {
  QObject::connect(_run, &ToolRun::ended, _run, [this]() {
    if (auto ended = std::exchange(_ended, {})) ended();
  });
}

RunningTool::~RunningTool() {
  QObject::disconnect(_run, nullptr, nullptr, nullptr);
  _run->release();
}

bool RunningTool::hasEnded() const { return _run->hasEnded(); }

int RunningTool::exitCode() const { return _run->result().exitCode; }

void RunningTool::onEnded(std::function<void()> ended) {
  if (_run->hasEnded()) {
    ended();
    return;
  }
  _ended = std::move(ended);
}

QString toolPathArgument(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// The tool keeps the descriptor under its number, so the name of the descriptor in the tool's own
// descriptor folder is the one it has here: the open file itself, not whatever now lies at the
// file's name.
ToolInput::ToolInput(const CheckedFile& file) : _descriptor(file.descriptor()), _argument(file.openablePath()) {}

// ---- Frames

FfmpegFrameExtractor::FfmpegFrameExtractor(FfmpegTools tools, FfmpegRunner runner,
                                           std::chrono::milliseconds timeLimit, int maxFrameDimension)
    : _tools(std::move(tools)),
      _runner(std::move(runner)),
      _timeLimit(timeLimit),
      _maxFrameDimension(maxFrameDimension) {}

std::optional<QString> FfmpegFrameExtractor::missingTools() const {
  if (_tools.videoDecodeAvailable()) return std::nullopt;
  // FFmpeg is only recommended by the package: photos need none of it.
  return QStringLiteral("videos need FFmpeg, which the ffmpeg package installs (sudo apt install ffmpeg)");
}

QCoro::AsyncGenerator<FrameResult> FfmpegFrameExtractor::extractFrames(std::shared_ptr<const CheckedFile> video,
                                                                      qint64 durationMs) {
  if (!_tools.videoDecodeAvailable()) co_return;
  const ToolInput input(*video);
  for (const std::int64_t timestamp : calculateFrameTimestamps(durationMs)) {
    auto jpeg = co_await _extractAt(input, timestamp);
    if (!jpeg || jpeg->isEmpty()) continue;
    co_yield FrameResult{timestamp, std::move(*jpeg)};
  }
}

QString FfmpegFrameExtractor::_seekText(qint64 timestampMs) {
  // Whole milliseconds in integer arithmetic: a binary fraction could print 1.499 for 1500 ms.
  return QStringLiteral("%1.%2").arg(timestampMs / 1000).arg(timestampMs % 1000, 3, 10, QLatin1Char('0'));
}

QCoro::Task<std::optional<QByteArray>> FfmpegFrameExtractor::_extractAt(const ToolInput& input, qint64 timestampMs) const {
  const auto ffmpeg = _tools.ffmpegPath();
  if (!ffmpeg) co_return std::nullopt;
  const QString size = QString::number(_maxFrameDimension);
  const QStringList arguments{
      QStringLiteral("-v"), QStringLiteral("error"),
      // The seek comes before the input, so the tool seeks in the file instead of decoding up to
      // the position: a frame costs the same wherever it lies.
      QStringLiteral("-ss"), _seekText(timestampMs),
      QStringLiteral("-i"), input.argument(),
      QStringLiteral("-frames:v"), QStringLiteral("1"),
      QStringLiteral("-vf"),
      QStringLiteral("scale=w='min(iw,%1)':h='min(ih,%1)':force_original_aspect_ratio=decrease:force_divisible_by=2")
          .arg(size),
      QStringLiteral("-f"), QStringLiteral("image2pipe"),
      QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
      QStringLiteral("-q:v"), QStringLiteral("3"),
      QStringLiteral("pipe:1")};
  try {
    const ToolResult result = co_await _runner.runTool(*ffmpeg, arguments, _timeLimit, &input);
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

namespace {

// The audio of one video in a named pipe while `ffmpeg` writes it. The extractor holds the pipe
// open at both ends, through two handles, from before `ffmpeg` starts: `ffmpeg` and the speech
// worker can each open it whenever they come, and the header goes in first. The write handle goes
// when `ffmpeg` ends, so the worker sees the end of the stream then, whether or not `ffmpeg` ever
// opened the pipe. The read handle stays until the object is dropped: a pipe that nobody holds
// open throws away what it has buffered, which would lose the header and the whole of a short clip
// whenever `ffmpeg` ends before the worker opens the pipe.
class PipedAudio final : public ExtractedAudio {
 public:
  explicit PipedAudio(QString path) : _path(std::move(path)) {}
  ~PipedAudio() override {
    _tool.reset();
    closeWriter();
    if (_reader >= 0) ::close(_reader);
    QFile::remove(_path);
  }

  // Opens both handles, the reading one first (a pipe refuses a writer that will not wait while
  // it has no reader); the errno of the open that failed, or 0.
  int open() {
    const QByteArray encodedPath = QFile::encodeName(_path);
    _reader = ::open(encodedPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (_reader < 0) return errno;
    _writer = ::open(encodedPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (_writer < 0) return errno;
    return 0;
  }
  int writer() const { return _writer; }

  void follow(std::unique_ptr<RunningTool> tool) {
    _tool = std::move(tool);
    _tool->onEnded([this]() { closeWriter(); });
  }

  QString path() const override { return _path; }

  std::optional<AudioExtractionException> failure() const override {
    if (!_tool || !_tool->hasEnded() || _tool->exitCode() == 0) return std::nullopt;
    return AudioExtractionException(QStringLiteral("READ_FAILED"),
                                    QStringLiteral("ffmpeg exit %1").arg(_tool->exitCode()));
  }

 private:
  void closeWriter() {
    if (_writer >= 0) ::close(std::exchange(_writer, -1));
  }

  QString _path;
  int _reader = -1;
  int _writer = -1;
  std::unique_ptr<RunningTool> _tool;
};

}  // namespace

FfmpegAudioExtractor::FfmpegAudioExtractor(FfmpegTools tools, FfmpegRunner runner, QString temporaryRoot)
    : _tools(std::move(tools)), _runner(std::move(runner)), _temporaryRoot(std::move(temporaryRoot)) {}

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

QByteArray FfmpegAudioExtractor::_wavHeader(std::optional<qint64> dataSize) {
  // A size the fields cannot hold would wrap to a short one and cut the audio there.
  constexpr quint32 kUnknown = 0xFFFF'FFFFu;
  const bool fits = dataSize && *dataSize >= 0 && *dataSize < qint64{kUnknown} - 36;
  const quint32 size = fits ? static_cast<quint32>(*dataSize) : kUnknown;
  QByteArray header(44, '\0');
  header.replace(0, 4, "RIFF");
  putLe32(header, 4, fits ? size + 36 : kUnknown);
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

QCoro::Task<std::unique_ptr<ExtractedAudio>> FfmpegAudioExtractor::extractAudio(QString videoPath) {
  const auto ffmpeg = _ffmpegPath();
  const auto ffprobe = _ffprobePath();
  if (!ffmpeg || !ffprobe) co_return std::unique_ptr<ExtractedAudio>();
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
  if (QString::fromLatin1(probe.output).trimmed().isEmpty()) co_return std::unique_ptr<ExtractedAudio>();

  const QString path = QDir(_workFolder()).filePath(QStringLiteral("audio_%1.wav").arg(++_extractions));
  const QByteArray encodedPath = QFile::encodeName(path);
  const auto writeFailed = [](int error) {
    return AudioExtractionException(QStringLiteral("WRITE_FAILED"), QString::fromLocal8Bit(std::strerror(error)));
  };
  if (::mkfifo(encodedPath.constData(), 0600) != 0) throw writeFailed(errno);
  // From here on the pipe goes with the object, whatever happens.
  auto audio = std::make_unique<PipedAudio>(path);
  if (const int openError = audio->open(); openError != 0) throw writeFailed(openError);
  // The stream's length is known only at its end; an empty pipe takes the header whole.
  const QByteArray header = _wavHeader(std::nullopt);
  if (::write(audio->writer(), header.constData(), static_cast<size_t>(header.size())) != header.size()) {
    throw writeFailed(errno);
  }

  // Only the first audio track, resampled to 16 kHz and mixed down to one channel, as headerless
  // little-endian 32-bit floats.
  const QStringList extractArguments{
      QStringLiteral("-v"),  QStringLiteral("error"),  QStringLiteral("-i"),   input,
      QStringLiteral("-vn"), QStringLiteral("-map"),   QStringLiteral("0:a:0"), QStringLiteral("-ar"),
      QStringLiteral("16000"), QStringLiteral("-ac"),  QStringLiteral("1"),    QStringLiteral("-c:a"),
      QStringLiteral("pcm_f32le"), QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-y"),
      path};
  try {
    std::unique_ptr<RunningTool> tool = co_await _runner.startTool(*ffmpeg, extractArguments);
    audio->follow(std::move(tool));
  } catch (const std::exception& error) {
    throw AudioExtractionException(QStringLiteral("READ_FAILED"), QStringLiteral("ffmpeg: ") + toolErrorText(error));
  }
  co_return std::unique_ptr<ExtractedAudio>(std::move(audio));
}

std::unique_ptr<AudioExtractor> defaultAudioExtractor() {
  return std::make_unique<FfmpegAudioExtractor>(FfmpegTools::standard(), FfmpegRunner());
}

}  // namespace zentu

#include "ffmpeg_runner.moc"
