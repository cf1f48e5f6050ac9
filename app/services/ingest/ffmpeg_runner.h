// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// FFmpeg's two command-line tools as child processes: where they are found, the one runner that
// starts them with a time limit, and the frame and audio extractors built on that runner. The
// application decodes no video itself; each operation is one tool process, short-lived for a frame
// and as long as its reader for a video's audio.

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QTemporaryDir;

namespace zentu {

class CheckedFile;
class ToolInput;

// Where `ffmpeg` and `ffprobe` are: the tool folder first (the program's own folder, where a
// bundled build keeps them), then, unless switched off, the folders of PATH. Tests point the
// folder at fake tools and switch PATH off.
class FfmpegTools {
 public:
  explicit FfmpegTools(QString toolFolder, bool searchPath = true);
  // The program's folder, then PATH.
  static FfmpegTools standard();
  // The folder of the running program's resolved path.
  static QString _defaultToolDirectory();

  const QString& toolFolder() const { return _toolFolder; }
  std::optional<QString> ffmpegPath() const;
  std::optional<QString> ffprobePath() const;
  // Whether frames and audio can be taken from videos at all (only `ffmpeg` is needed for that
  // question; audio extraction also needs `ffprobe`).
  bool videoDecodeAvailable() const;

 private:
  std::optional<QString> _find(const QString& name) const;

  QString _toolFolder;
  bool _searchPath;
};

// What one tool run gave: its exit code (-1 when it was killed at its time limit or died of a
// signal) and everything it wrote to standard output.
struct ToolResult {
  int exitCode = -1;
  QByteArray output;
};

// A tool that could not be started at all (missing, not executable, no resources).
class ToolStartException : public std::runtime_error {
 public:
  explicit ToolStartException(const QString& message);
  const QString& message() const { return _message; }

 private:
  QString _message;
};

// Arms the time limit of one run: calls `expired` once when `limit` has passed, unless the
// returned object is destroyed first. The application uses a real timer; tests expire runs
// on demand instead of waiting.
using TimeLimitTimer =
    std::function<std::unique_ptr<QObject>(std::chrono::milliseconds limit, std::function<void()> expired)>;

namespace detail {
class ToolRun;
}

// A tool that runs beside whoever reads what it writes. Dropping it kills the tool and whatever
// it started.
class RunningTool {
 public:
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  bool hasEnded() const;
  // Once ended: the exit code, -1 when the tool died of a signal.
  int exitCode() const;
  // Called once when the tool has ended (at once when it already has); never after the drop.
  void onEnded(std::function<void()> ended);

 private:
  friend class FfmpegRunner;
  explicit RunningTool(detail::ToolRun* run);
  detail::ToolRun* _run;
  std::function<void()> _ended;
};

// Starts a tool and collects its output without blocking the event loop. Every run is bounded:
// past its limit the tool and whatever it started are killed and the run reports exit code -1;
// a tool started to run beside its reader is bounded by that reader instead. Tools never outlive
// the application (see ChildProcessGuard). Runs are started from the application's main thread;
// the runner holds no state between runs and may be copied freely.
class FfmpegRunner {
 public:
  // How long a killed run waits for the process to be reaped before it gives up on it.
  static constexpr std::chrono::milliseconds kReapGrace{5000};

  explicit FfmpegRunner(TimeLimitTimer timeLimitTimer = realTimeLimitTimer());
  static TimeLimitTimer realTimeLimitTimer();

  // Runs the executable with the arguments as separate words (no shell, so nothing in them is
  // interpreted), the application's environment and working folder, no standard input, and
  // standard error discarded; the tool is handed `input`'s descriptor when given. Throws
  // ToolStartException when the process cannot be started; nothing else escapes.
  QCoro::Task<ToolResult> runTool(QString executable, QStringList arguments, std::chrono::milliseconds timeLimit,
                                  const ToolInput* input = nullptr) const;

  // Starts the executable as runTool does, with its standard output discarded (it writes where
  // its arguments say), and gives it once it runs. Throws ToolStartException when it cannot be
  // started.
  QCoro::Task<std::unique_ptr<RunningTool>> startTool(QString executable, QStringList arguments) const;

 private:
  TimeLimitTimer _timeLimitTimer;
};

// A path as a tool argument: absolute, so that the tool can never read it as an option, a
// protocol ("pipe:", "http:") or anything but a file.
QString toolPathArgument(const QString& path);

// A checked file as a tool's input: the tool is handed the open descriptor under its own number
// and reads the file through it, so it reads the file that was checked whatever has happened to
// its name since (and a name that is not UTF-8, which Qt cannot pass as an argument, does not
// matter). The file must outlive every run it is given to.
class ToolInput {
 public:
  explicit ToolInput(const CheckedFile& file);
  // The argument that names the input to the tool.
  const QString& argument() const { return _argument; }
  int descriptor() const { return _descriptor; }

 private:
  int _descriptor;
  QString _argument;
};

// ---- Frames

// One frame of a video: its position in milliseconds from the start and its JPEG bytes.
struct FrameResult {
  qint64 timestampMs = 0;
  QByteArray jpeg;

  bool operator==(const FrameResult&) const = default;
};

class FrameExtractor {
 public:
  virtual ~FrameExtractor() = default;
  // The frames of the frame plan, in time order; a frame the tool cannot produce is left out.
  // Stops, without starting another tool, when the consumer drops the sequence.
  virtual QCoro::AsyncGenerator<FrameResult> extractFrames(std::shared_ptr<const CheckedFile> video,
                                                           qint64 durationMs) = 0;
  // Why no video can be read on this computer, for the user (what to install); none when the
  // tools are there.
  virtual std::optional<QString> missingTools() const { return std::nullopt; }
};

// Pulls single frames as JPEG through a pipe, scaled so that neither side exceeds the maximum
// frame dimension and both sides are even. Frames never touch the disk.
class FfmpegFrameExtractor final : public FrameExtractor {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{30'000};
  static constexpr int kMaxFrameDimension = 1024;

  FfmpegFrameExtractor(FfmpegTools tools, FfmpegRunner runner, std::chrono::milliseconds timeLimit = kTimeLimit,
                       int maxFrameDimension = kMaxFrameDimension);

  QCoro::AsyncGenerator<FrameResult> extractFrames(std::shared_ptr<const CheckedFile> video,
                                                   qint64 durationMs) override;
  std::optional<QString> missingTools() const override;

  // The JPEG of the frame at the position, or nothing when the tool is missing, fails, is
  // killed or writes nothing. `input` must outlive the run.
  QCoro::Task<std::optional<QByteArray>> _extractAt(const ToolInput& input, qint64 timestampMs) const;
  // The seek position as the tool takes it: seconds with exactly three decimals ("1.500").
  static QString _seekText(qint64 timestampMs);

 private:
  FfmpegTools _tools;
  FfmpegRunner _runner;
  std::chrono::milliseconds _timeLimit;
  int _maxFrameDimension;
};

std::unique_ptr<FrameExtractor> defaultFrameExtractor();

// ---- Audio

// A failed audio extraction. code: "READER_FAILED" (the audio probe), "READ_FAILED" (the
// extraction) or "WRITE_FAILED" (the pipe the audio goes through).
class AudioExtractionException : public std::runtime_error {
 public:
  AudioExtractionException(QString code, QString message);
  const QString& code() const { return _code; }
  const QString& message() const { return _message; }
  // "AudioExtractionException(" + code + "): " + message
  QString toString() const;

 private:
  QString _code;
  QString _message;
};

// The first audio track of one video while `ffmpeg` decodes it: a WAV stream (16 kHz mono 32-bit
// float samples behind a header that announces no length) in a named pipe that the speech worker
// reads at its own pace. Nothing the size of the audio is ever written to disk or held in memory:
// the pipe holds 64 KiB and `ffmpeg` waits while it is full, so an hour of audio costs what a
// minute does. The stream ends when `ffmpeg` does; what it wrote stays in the pipe until read, also
// when it ends before the worker opens the pipe. Dropping the object stops `ffmpeg` and removes
// the pipe.
class ExtractedAudio {
 public:
  virtual ~ExtractedAudio() = default;
  // The stream, for the speech worker.
  virtual QString path() const = 0;
  // Once the stream has ended: why the track did not come whole (READ_FAILED, "ffmpeg exit " and
  // the code, -1 when it died of a signal). None while it goes on, and when it came whole.
  virtual std::optional<AudioExtractionException> failure() const = 0;
};

class AudioExtractor {
 public:
  virtual ~AudioExtractor() = default;
  // The video's first audio track as it is decoded; nothing when the video has no audio track or a
  // tool is missing. Fails with AudioExtractionException: READER_FAILED when the track cannot be
  // probed, READ_FAILED when `ffmpeg` cannot start, WRITE_FAILED when the pipe cannot be made.
  virtual QCoro::Task<std::unique_ptr<ExtractedAudio>> extractAudio(QString videoPath) = 0;
};

// Probes for an audio track and lets `ffmpeg` write the track as raw samples into a named pipe
// behind the WAV header this extractor puts there first. The pipes live in a private folder
// (owner-only, unpredictable name) created under the temporary root at the first extraction and
// removed with the extractor, so nobody else on the machine can plant, open or read them.
class FfmpegAudioExtractor final : public AudioExtractor {
 public:
  static constexpr std::chrono::milliseconds kProbeTimeLimit{30'000};

  FfmpegAudioExtractor(FfmpegTools tools, FfmpegRunner runner, QString temporaryRoot = QDir::tempPath());
  ~FfmpegAudioExtractor() override;
  FfmpegAudioExtractor(const FfmpegAudioExtractor&) = delete;
  FfmpegAudioExtractor& operator=(const FfmpegAudioExtractor&) = delete;

  QCoro::Task<std::unique_ptr<ExtractedAudio>> extractAudio(QString videoPath) override;

  std::optional<QString> _ffmpegPath() const { return _tools.ffmpegPath(); }
  std::optional<QString> _ffprobePath() const { return _tools.ffprobePath(); }
  // The 44-byte header of a WAV file of dataSize bytes of 16 kHz mono 32-bit float samples.
  // Without a size, or with one past what the 32-bit fields hold, both size fields say "unknown"
  // (0xFFFFFFFF), which readers take as "to the end of the stream".
  static QByteArray _wavHeader(std::optional<qint64> dataSize);

 private:
  // The private folder, made on first use; throws WRITE_FAILED when it cannot be made.
  QString _workFolder();

  FfmpegTools _tools;
  FfmpegRunner _runner;
  QString _temporaryRoot;
  std::unique_ptr<QTemporaryDir> _work;
  quint64 _extractions = 0;
};

std::unique_ptr<AudioExtractor> defaultAudioExtractor();

}  // namespace zentu
