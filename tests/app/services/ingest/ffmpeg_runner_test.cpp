// SPDX-License-Identifier: GPL-3.0-or-later
// The tool runner and the frame and audio extractors, on fake tools and on real videos.

#include "video_test_support.h"

#include "support/checked_file_of.h"
#include "support/manual_timer_source.h"

#include <QImage>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>

namespace zentu::testing {
namespace {

using namespace std::chrono_literals;

// ---- Tool location

TEST(FfmpegToolsTest, FindsToolsInTheFolderAndNothingElseWithoutPath) {
  // The tools are asked for anew after each change to the folder, so each answer reflects what is
  // in it at that moment.
  FakeToolFolder folder;
  EXPECT_FALSE(folder.tools().ffmpegPath());
  EXPECT_FALSE(folder.tools().videoDecodeAvailable());

  folder.write(QStringLiteral("ffmpeg"), QStringLiteral("exit 0"));
  EXPECT_EQ(folder.tools().ffmpegPath(), folder.filePath(QStringLiteral("ffmpeg")));
  // Decoding video needs ffmpeg alone: this holds while ffprobe is still missing, as the next line
  // shows.
  EXPECT_TRUE(folder.tools().videoDecodeAvailable());
  EXPECT_FALSE(folder.tools().ffprobePath());

  // A file that cannot be run is no tool.
  QFile plain(folder.filePath(QStringLiteral("ffprobe")));
  // QFile creates the file without execute permission, so the name matches but the lookup must
  // still pass it over.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  EXPECT_FALSE(folder.tools().ffprobePath());
}

TEST(FfmpegToolsTest, TheFolderComesBeforePath) {
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (onPath.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
  FakeToolFolder folder;
  // The folder is still empty here, so the search falls through to PATH. Once the folder has an
  // ffmpeg of its own, that one wins.
  EXPECT_EQ(FfmpegTools(folder.path(), /*searchPath=*/true).ffmpegPath(), onPath);
  folder.write(QStringLiteral("ffmpeg"), QStringLiteral("exit 0"));
  EXPECT_EQ(FfmpegTools(folder.path(), /*searchPath=*/true).ffmpegPath(), folder.filePath(QStringLiteral("ffmpeg")));
}

// ---- Runner

class RunnerTest : public ::testing::Test {
 protected:
  FakeToolFolder folder;
  // The time limit takes its cue from the marker file. A script that is to run into the limit
  // touches '{marker}' when it is ready, so the tests need not wait for the limit to pass.
  FfmpegRunner runner{expireOnMarker(folder.marker())};

  ToolResult run(const QString& tool, const QStringList& arguments = {}) {
    return awaitTask(runner.runTool(folder.filePath(tool), arguments, 30s));
  }
};

TEST_F(RunnerTest, CollectsStandardOutputAndTheExitCode) {
  folder.write(QStringLiteral("ok"), QStringLiteral("printf 'frame'; echo 'noise' >&2; exit 0"));
  // A non-zero exit is a result and not an exception: the code and the output so far both come
  // back, and the caller decides what they are worth.
  folder.write(QStringLiteral("fails"), QStringLiteral("printf 'partial'; exit 3"));
  // More than any pipe holds at once.
  folder.write(QStringLiteral("big"), QStringLiteral("head -c 3000000 /dev/zero"));

  const ToolResult ok = run(QStringLiteral("ok"));
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.output, QByteArray("frame"));  // standard error is not mixed in

  const ToolResult fails = run(QStringLiteral("fails"));
  EXPECT_EQ(fails.exitCode, 3);
  EXPECT_EQ(fails.output, QByteArray("partial"));

  // A tool blocks once its output pipe is full, so the runner has to read while the tool runs.
  // Waiting for the exit first would leave both sides waiting for each other.
  const ToolResult big = run(QStringLiteral("big"));
  EXPECT_EQ(big.exitCode, 0);
  EXPECT_EQ(big.output.size(), 3'000'000);
}

TEST_F(RunnerTest, ArgumentsReachTheToolIntact) {
  // The quoted "$@" keeps each argument whole, and printf repeats its format for each one, which
  // gives one line per argument.
  folder.write(QStringLiteral("echo-args"), QStringLiteral("printf '%s\\n' \"$@\""));
  // Spaces, quotes, variables, wildcards and command substitution would all be changed by a shell.
  // They come back unchanged only if the arguments go to the process directly.
  const QStringList arguments{QStringLiteral("/videos/my holiday.mp4"), QStringLiteral("$HOME"),
                              QStringLiteral("a;rm -rf b"),            QStringLiteral("\"quoted\" 'single'"),
                              QStringLiteral("*.mp4"),                 QStringLiteral("`id`"),
                              QStringLiteral("Ünïcødé ✓"),             QStringLiteral("")};
  const ToolResult result = run(QStringLiteral("echo-args"), arguments);
  ASSERT_EQ(result.exitCode, 0);
  // The output ends in a newline, so splitting it gives one empty piece after the eight arguments.
  // mid() drops that piece before the comparison.
  EXPECT_EQ(QString::fromUtf8(result.output).split(QLatin1Char('\n')).mid(0, arguments.size()), arguments);
}

TEST_F(RunnerTest, NothingIsReadFromStandardInput) {
  // cat returns only at the end of its input. If standard input were left open, "done" would not
  // be printed and the run would hang.
  folder.write(QStringLiteral("reads-input"), QStringLiteral("cat; echo done"));
  const ToolResult result = run(QStringLiteral("reads-input"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, QByteArray("done\n"));
}

TEST_F(RunnerTest, AToolPastItsLimitIsKilledWithWhatItStartedAndReportsMinusOne) {
  // The script writes its own id ($$) here and that of its background sleep ($!) to the other
  // file. It touches the marker only afterwards, so both ids are on disk before the limit can
  // strike.
  const QString toolPid = folder.filePath(QStringLiteral("tool.pid"));
  const QString helperPid = folder.filePath(QStringLiteral("helper.pid"));
  // Exits 0 when it is allowed to finish; the limit must win over that.
  folder.write(QStringLiteral("hangs"), QStringLiteral("printf 'before'\n"
                                                       "sleep 600 &\n"
                                                       "echo $! > '%1'\n"
                                                       "echo $$ > '%2'\n"
                                                       "touch '{marker}'\n"
                                                       "wait\n"
                                                       "exit 0")
                                            .arg(helperPid, toolPid));
  const ToolResult result = run(QStringLiteral("hangs"));
  EXPECT_EQ(result.exitCode, -1);
  // What the tool wrote before it was killed is kept, so only the exit code tells a stopped run
  // from a finished one.
  EXPECT_EQ(result.output, QByteArray("before"));
  EXPECT_TRUE(processEnds(pidFrom(toolPid)));
  // The helper is a child of the tool and would sleep on for ten minutes if only the tool itself
  // were killed. Its end shows that the kill reaches the whole process group.
  EXPECT_TRUE(processEnds(pidFrom(helperPid)));
}

TEST_F(RunnerTest, AKilledRunReturnsWhileSomethingElseHoldsItsOutputOpen) {
  // The escaped $$ is expanded by the inner shell and not by the outer one, so the file holds the
  // holder's own id. exec then keeps that id for the sleep.
  const QString holderPid = folder.filePath(QStringLiteral("holder.pid"));
  // The holder leaves the tool's process group and keeps standard output open for a while.
  // It gives the limit its cue only once it has left, so that the kill cannot catch it.
  folder.write(QStringLiteral("leaks-output"),
               QStringLiteral("setsid sh -c \"echo \\$\\$ > '%1'; touch '{marker}'; exec sleep 30\" &\n"
                              "exec sleep 600")
                   .arg(holderPid));
  const ToolResult result = run(QStringLiteral("leaks-output"));
  EXPECT_EQ(result.exitCode, -1);
  const qint64 holder = pidFrom(holderPid);
  // Must be fatal: kill() with an id of 0 would signal the test's own process group.
  ASSERT_GT(holder, 0);
  // The run did not wait for the end of its output.
  EXPECT_TRUE(processRuns(holder));
  ::kill(static_cast<pid_t>(holder), SIGKILL);
}

TEST_F(RunnerTest, AToolKilledBySignalIsNoSuccess) {
  folder.write(QStringLiteral("crashes"), QStringLiteral("printf 'x'; kill -SEGV $$"));
  // A crash is reported as -1, like a run past its limit, and not as a shell's 128 plus the signal
  // number. Callers therefore need only compare with 0 to know success.
  EXPECT_EQ(run(QStringLiteral("crashes")).exitCode, -1);
}

TEST_F(RunnerTest, AToolThatCannotStartThrows) {
  folder.writeUnstartable(QStringLiteral("bad-interpreter"));

  for (const QString& tool : {QStringLiteral("missing"), QStringLiteral("bad-interpreter")}) {
    // A failed start is told apart from a failed run: it throws, where a tool that ran and failed
    // gives an exit code. The exception passes out of the coroutine through awaitTask.
    EXPECT_THROW(run(tool), ToolStartException) << tool.toStdString();
  }
}

TEST(ToolPathArgumentTest, PathsAreAlwaysAbsolute) {
  EXPECT_EQ(toolPathArgument(QStringLiteral("/v/a b.mp4")), QStringLiteral("/v/a b.mp4"));
  // ffmpeg would take the first of these for an option and the others for protocols. With a
  // leading slash each can only be a file path.
  for (const char* relative : {"-version", "pipe:0", "http:x.mp4"}) {
    const QString argument = toolPathArgument(QString::fromUtf8(relative));
    EXPECT_TRUE(argument.startsWith(QLatin1Char('/'))) << argument.toStdString();
    EXPECT_TRUE(argument.endsWith(QString::fromUtf8(relative))) << argument.toStdString();
  }
}

// ---- Frames

QCoro::Task<std::vector<FrameResult>> collectFrames(FrameExtractor& extractor, std::shared_ptr<const CheckedFile> video,
                                                    qint64 durationMs, std::size_t stopAfter = SIZE_MAX) {
  std::vector<FrameResult> frames;
  auto generator = extractor.extractFrames(std::move(video), durationMs);
  // Awaiting begin() runs the generator up to its first frame, or to its end when there is none.
  // The iterator may be read only after that.
  auto it = co_await generator.begin();
  while (it != generator.end()) {
    frames.push_back(*it);
    // Leaves before the iterator is advanced, so the generator is not resumed and does not go on
    // to another frame. The test on stopping early counts tool runs to prove it.
    if (frames.size() >= stopAfter) break;
    co_await ++it;
  }
  co_return frames;
}

struct SeekCase {
  qint64 ms;
  const char* text;
};

// The fraction is padded to three digits: 1 ms must be written 0.001 and not 0.1. The last case,
// one millisecond short of a day, shows that seconds are not split into minutes or hours.
TEST(FrameSeekTextTest, ThreeDecimalsFromWholeMilliseconds) {
  for (const SeekCase& c : {SeekCase{0, "0.000"}, SeekCase{1, "0.001"}, SeekCase{1500, "1.500"},
                            SeekCase{10'000, "10.000"}, SeekCase{290'001, "290.001"},
                            SeekCase{86'399'999, "86399.999"}}) {
    EXPECT_EQ(FfmpegFrameExtractor::_seekText(c.ms), QString::fromUtf8(c.text)) << c.ms;
  }
}

// Runs the frame extractor against a scripted ffmpeg that logs its arguments. The order of the
// members matters: the log lies in the folder, the extractor uses the folder and its marker, and
// the video is made from the path.
class FakeFrameTest : public ::testing::Test {
 protected:
  FakeToolFolder folder;
  QString log = folder.filePath(QStringLiteral("runs.log"));
  QTemporaryDir videos;
  QString path = videos.filePath(QStringLiteral("my holiday.mp4"));
  // Built before a test has written its ffmpeg script, so the extractor must look for the tool
  // when it extracts and not when it is constructed.
  FfmpegFrameExtractor extractor{folder.tools(), FfmpegRunner(expireOnMarker(folder.marker()))};
  // Checked, then its name given to another file: the tool must still read the checked one.
  std::shared_ptr<const CheckedFile> video = [this] {
    writeFile(path, "holiday");
    std::shared_ptr<const CheckedFile> checked = checkedFileOf(path);
    // Removing the name first makes the next write create a new file. Writing over the old one
    // would change the very bytes that had been checked.
    QFile::remove(path);
    writeFile(path, "another file");
    return checked;
  }();

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  }

  // Every run appends its arguments, one line with them separated by '|'.
  void writeFfmpeg(const QString& behaviour) {
    // "$*" joins the arguments with the first character of IFS. The subshell keeps that change
    // away from the behaviour that follows. Both place markers are filled in one call, so text in
    // the behaviour is not taken for a marker.
    folder.write(QStringLiteral("ffmpeg"), QStringLiteral("(IFS='|'; echo \"$*\") >> '%1'\n%2").arg(log, behaviour));
  }

  // No log means that no tool ran, which is why a file that cannot be opened counts as an empty
  // list. Skipping empty parts drops the piece after the last newline.
  QStringList runs() const {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
};

TEST_F(FakeFrameTest, OneRunPerPlannedFrameWithTheFullCommandLine) {
  // The arguments begin -v error -ss TIME -i PATH, so $4 is the seek time and $6 the input.
  // Printing the input's content shows which file was opened: it must say "holiday", not "another
  // file".
  writeFfmpeg(QStringLiteral("printf 'jpeg at %s of ' \"$4\"; cat \"$6\""));
  const auto frames = awaitTask(collectFrames(extractor, video, 25'000));

  // Frames are planned every ten seconds from 0 while the time lies within the video: 25 s gives
  // 0, 10 and 20 s.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (FrameResult{0, "jpeg at 0.000 of holiday"}));
  EXPECT_EQ(frames[1], (FrameResult{10'000, "jpeg at 10.000 of holiday"}));
  EXPECT_EQ(frames[2], (FrameResult{20'000, "jpeg at 20.000 of holiday"}));
  // The whole command line is pinned. -ss stands before -i, so ffmpeg seeks in the input and does
  // not decode up to the frame. min() prevents enlarging, and the two force options keep the
  // aspect ratio and make both sides even.
  const QString firstRun =
      QStringLiteral("-v|error|-ss|0.000|-i|%1|-frames:v|1|-vf|"
                     "scale=w='min(iw,1024)':h='min(ih,1024)':force_original_aspect_ratio=decrease:force_divisible_by=2|"
                     "-f|image2pipe|-c:v|mjpeg|-q:v|3|pipe:1")
          .arg(video->openablePath());
  // Fatal, because first() below needs a list that is not empty.
  ASSERT_EQ(runs().size(), 3);
  EXPECT_EQ(runs().first(), firstRun);
}

TEST_F(FakeFrameTest, FramesTheToolCannotMakeAreLeftOut) {
  // At 10 s it fails, at 20 s it writes nothing, at 30 s it hangs past its limit.
  writeFfmpeg(QStringLiteral("case \"$4\" in\n"
                             "  10.000) printf 'broken'; exit 1 ;;\n"
                             "  20.000) exit 0 ;;\n"
                             "  30.000) touch '{marker}'; exec sleep 600 ;;\n"
                             "esac\n"
                             "printf 'jpeg'"));
  // 45 s plans five frames, at 0, 10, 20, 30 and 40 s. A failed exit, empty output and a hang each
  // cost only their own frame, and the one at 40 s is still made.
  const auto frames = awaitTask(collectFrames(extractor, video, 45'000));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timestampMs, 0);
  EXPECT_EQ(frames[1].timestampMs, 40'000);
  // Five runs for two frames: a failure neither stops the later runs nor causes a second try.
  EXPECT_EQ(runs().size(), 5);
}

TEST_F(FakeFrameTest, StopsStartingToolsWhenTheConsumerStops) {
  writeFfmpeg(QStringLiteral("printf 'jpeg'"));
  const auto frames = awaitTask(collectFrames(extractor, video, 600'000, /*stopAfter=*/2));
  EXPECT_EQ(frames.size(), 2u);
  // Ten minutes would call for dozens of runs. Two show that the frames are made on demand, one
  // run for each frame the consumer asks for.
  EXPECT_EQ(runs().size(), 2);
}

TEST_F(FakeFrameTest, NoToolNoFramesAndNoDurationNoRuns) {
  // No script has been written yet, so the missing tool gives an empty sequence and no exception.
  EXPECT_TRUE(awaitTask(collectFrames(extractor, video, 25'000)).empty());
  writeFfmpeg(QStringLiteral("printf 'jpeg'"));
  // ffmpeg is present now, so the empty log checked next is owed to the zero duration and not to a
  // missing tool.
  EXPECT_TRUE(awaitTask(collectFrames(extractor, video, 0)).empty());
  EXPECT_TRUE(runs().isEmpty());
}

// A real video, the duration handed to the extractor, and the frames it must give. The size
// applies to each frame, so a case without frames leaves it empty and it is not compared.
struct RealFrameCase {
  const char* name;
  const char* file;
  qint64 durationMs;
  std::vector<qint64> timestamps;
  QSize size;
};

class RealFrameTest : public ::testing::TestWithParam<RealFrameCase> {};

TEST_P(RealFrameTest, ExtractsScaledJpegFrames) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  const RealFrameCase& c = GetParam();
  // No folder is given, so the tools come from PATH, and the runner keeps its default timer in
  // place of the marker.
  FfmpegFrameExtractor extractor(FfmpegTools(QString(), /*searchPath=*/true), FfmpegRunner());
  const auto frames = awaitTask(collectFrames(extractor, checkedFileOf(fixture(c.file)), c.durationMs));

  std::vector<qint64> timestamps;
  for (const FrameResult& frame : frames) {
    timestamps.push_back(frame.timestampMs);
    // FF D8 is the start of a JPEG. Checking it first tells wrong output apart from a JPEG that
    // does not decode.
    ASSERT_TRUE(frame.jpeg.startsWith("\xFF\xD8")) << frame.timestampMs;
    const QImage image = QImage::fromData(frame.jpeg, "JPEG");
    ASSERT_FALSE(image.isNull()) << frame.timestampMs;
    EXPECT_EQ(image.size(), c.size) << frame.timestampMs;
  }
  EXPECT_EQ(timestamps, c.timestamps);
}

// For the large video, 768 * 1024 / 1366 is about 575.7, which comes out as the even 576. The
// videos of 3 s and 520 ms end before the second planned time, so they give the frame at 0 alone.
INSTANTIATE_TEST_SUITE_P(
    Videos, RealFrameTest,
    ::testing::Values(
        RealFrameCase{"twelve_seconds_two_frames", "clip.mp4", 12'000, {0, 10'000}, QSize(320, 240)},
        // Shown upright: the frame comes out turned.
        RealFrameCase{"quarter_turn_upright", "rotated90.mp4", 12'000, {0, 10'000}, QSize(240, 320)},
        // 1366x768 scaled to fit 1024 with both sides even.
        RealFrameCase{"large_video_scaled_even", "camera.mov", 3000, {0}, QSize(1024, 576)},
        RealFrameCase{"half_second", "short.mp4", 520, {0}, QSize(320, 240)},
        RealFrameCase{"audio_only_has_no_frames", "tone.m4a", 2000, {}, QSize()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Audio

TEST(WavHeaderTest, DescribesMonoFloatAt16kHz) {
  const QByteArray header = FfmpegAudioExtractor::_wavHeader(12);
  ASSERT_EQ(header.size(), 44);
  // The fields are read by byte offset and as little-endian, which works without regard to
  // alignment or the byte order of the machine.
  const auto u32 = [&header](int at) { return qFromLittleEndian<quint32>(header.constData() + at); };
  const auto u16 = [&header](int at) { return qFromLittleEndian<quint16>(header.constData() + at); };
  EXPECT_EQ(header.mid(0, 4), QByteArray("RIFF"));
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header, plus 12 of
  // samples, makes 48.
  EXPECT_EQ(u32(4), 48u);
  EXPECT_EQ(header.mid(8, 8), QByteArray("WAVEfmt "));
  EXPECT_EQ(u32(16), 16u);
  // Format 3 is IEEE float in a WAV file. Plain integer samples would be 1, and a reader would
  // then take the floats for noise.
  EXPECT_EQ(u16(20), 3);
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 16'000u);
  // Bytes per second: 16,000 samples of 4 bytes on one channel. The two fields after it, 4 bytes
  // per frame and 32 bits per sample, have to agree with this.
  EXPECT_EQ(u32(28), 64'000u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 32);
  EXPECT_EQ(header.mid(36, 4), QByteArray("data"));
  EXPECT_EQ(u32(40), 12u);
}

TEST(WavHeaderTest, ALengthThatIsUnknownOrPastFourGibibytesIsWrittenAsUnknownRatherThanWrapped) {
  struct Case {
    std::optional<qint64> dataSize;
    quint32 riffSize;
    quint32 dataField;
  };
  // The RIFF size is the data size plus 36. 0xFFFFFFDA + 36 = 0xFFFFFFFE is the largest that fits.
  // One byte more gives 0xFFFFFFFF, which already stands for unknown, so both fields take that
  // value. Cut to 32 bits, the third size would read as a mere 16 bytes.
  for (const Case& c : {Case{0xFFFF'FFDALL, 0xFFFF'FFFEu, 0xFFFF'FFDAu}, Case{0xFFFF'FFDBLL, 0xFFFF'FFFFu, 0xFFFF'FFFFu},
                        Case{0x1'0000'0010LL, 0xFFFF'FFFFu, 0xFFFF'FFFFu}, Case{std::nullopt, 0xFFFF'FFFFu, 0xFFFF'FFFFu}}) {
    SCOPED_TRACE(c.dataSize ? std::to_string(*c.dataSize) : std::string("unknown"));
    const QByteArray header = FfmpegAudioExtractor::_wavHeader(c.dataSize);
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 4), c.riffSize);
    EXPECT_EQ(qFromLittleEndian<quint32>(header.constData() + 40), c.dataField);
  }
}

TEST(AudioExtractionExceptionTest, TextForm) {
  const AudioExtractionException error(QStringLiteral("READ_FAILED"), QStringLiteral("ffmpeg exit 1"));
  EXPECT_EQ(error.toString(), QStringLiteral("AudioExtractionException(READ_FAILED): ffmpeg exit 1"));
  // what() has to give the same text as toString(), so a handler that knows only std::exception
  // still sees the code and the message.
  EXPECT_STREQ(error.what(), "AudioExtractionException(READ_FAILED): ffmpeg exit 1");
}

// Reads a stream to its end on a thread of its own, as the speech worker does, while the event
// loop turns (the stream ends from the loop, once ffmpeg has ended). `whileReading` runs at every
// look, on the loop's thread.
QByteArray readToEnd(const QString& path, const std::function<void()>& whileReading = {}) {
  // The two flags are all that the threads share while both run. The bytes belong to the reader
  // until join(), and only then does this thread touch them.
  std::atomic<bool> done{false};
  std::atomic<bool> abandoned{false};
  QByteArray bytes;
  std::thread reader([&] {
    // Without O_NONBLOCK, opening a pipe would wait for a writer, and a read could block with no
    // way to notice that the reader has been abandoned.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::vector<char> buffer(64 * 1024);
    while (fd >= 0 && !abandoned) {
      // Read first, wait only when the pipe says it has a writer and nothing yet: poll never
      // reports the end of a pipe whose writers all left before it was opened.
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) bytes.append(buffer.data(), got);
      // A read of 0 means that no writer has the pipe open any more, which is the end of the
      // stream. EAGAIN and EINTR only mean that nothing has come yet, and other errors end the
      // loop.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (got < 0) {
        // The wait is cut off after 100 ms so that the loop looks at the abandoned flag again even
        // when no data comes.
        pollfd wait{fd, POLLIN, 0};
        ::poll(&wait, 1, 100);
      }
    }
    if (fd >= 0) ::close(fd);
    done = true;
  });
  // Not fatal on purpose: the thread must still be joined below, since destroying a running
  // std::thread ends the whole process.
  EXPECT_TRUE(pumpUntil(
      [&] {
        if (whileReading) whileReading();
        return done.load();
      },
      60'000));
  // After a timeout this releases the reader so that join() returns. After a normal end it changes
  // nothing.
  abandoned = true;
  reader.join();
  return bytes;
}

bool isPipe(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Gives the extractor scripted tools and a temporary root of its own, so that a test can count
// what is left there. As with the frames, the scripts are written after the extractor is built and
// found when it runs.
class FakeAudioTest : public ::testing::Test {
 protected:
  FakeToolFolder folder;
  QTemporaryDir temporaryRoot;
  FfmpegAudioExtractor extractor{folder.tools(), FfmpegRunner(expireOnMarker(folder.marker())),
                                 temporaryRoot.path()};

  std::unique_ptr<ExtractedAudio> extract() {
    return awaitTask(extractor.extractAudio(QStringLiteral("/videos/a b.mp4")));
  }
};

// ffmpeg's last argument is where it writes the raw samples.
const QString kWritesTwelveBytes = QStringLiteral("for a; do last=$a; done; printf 'abcdefghijkl' > \"$last\"");

TEST_F(FakeAudioTest, StreamsTheHeaderThenTheSamplesThroughAPrivatePipe) {
  // Any text from ffprobe stands for an audio track. The test without a track prints only a blank
  // and a newline, so blank output counts as none.
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio\\n'"));
  folder.write(QStringLiteral("ffmpeg"), kWritesTwelveBytes);
  std::unique_ptr<ExtractedAudio> audio = extract();
  ASSERT_TRUE(audio);
  // A pipe, not a file: nothing of the audio is kept on disk.
  EXPECT_TRUE(isPipe(audio->path()));
  // The one entry is the pipe itself.
  EXPECT_EQ(filesBelow(temporaryRoot.path()).size(), 1);
  // Masks out the bits for group and others: whatever the owner may do, nobody else may read or
  // write the pipe.
  EXPECT_EQ(QFileInfo(audio->path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                      QFile::WriteOther),
            QFile::Permissions());
  const QFileInfo privateFolder(QFileInfo(audio->path()).absolutePath());
  // The pipe lies in a folder that the extractor made below the root. That folder has to be closed
  // to others as well, including the execute bit that would let them enter it.
  EXPECT_NE(privateFolder.absoluteFilePath(), QFileInfo(temporaryRoot.path()).absoluteFilePath());
  EXPECT_EQ(privateFolder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                           QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
            QFile::Permissions());

  // The header goes out before ffmpeg has finished, when the length is not yet known. It therefore
  // carries the mark for an unknown length and not 12.
  EXPECT_EQ(readToEnd(audio->path()), FfmpegAudioExtractor::_wavHeader(std::nullopt) + QByteArray("abcdefghijkl"));
  EXPECT_EQ(audio->failure(), std::nullopt);
  // Dropping the audio is what removes the pipe, so this has to come before the check for leftover
  // files.
  audio.reset();
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

TEST_F(FakeAudioTest, WithoutAnAudioTrackThereIsNothingAndNoFile) {
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf ' \\n'"));
  folder.write(QStringLiteral("ffmpeg"), kWritesTwelveBytes);
  EXPECT_EQ(extract(), nullptr);
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

TEST_F(FakeAudioTest, AnFfmpegThatWritesNothingGivesAStreamOfTheHeaderAlone) {
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio\\n'"));
  folder.write(QStringLiteral("ffmpeg"), QStringLiteral("exit 0"));
  std::unique_ptr<ExtractedAudio> audio = extract();
  ASSERT_TRUE(audio);
  EXPECT_EQ(readToEnd(audio->path()), FfmpegAudioExtractor::_wavHeader(std::nullopt));
  // An exit code of 0 without samples is a success. A caller sees the silence only in the stream,
  // which holds the 44 bytes of the header and then ends.
  EXPECT_EQ(audio->failure(), std::nullopt);
  audio.reset();
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

TEST_F(FakeAudioTest, AMissingToolGivesNothing) {
  folder.write(QStringLiteral("ffmpeg"), kWritesTwelveBytes);
  EXPECT_EQ(extract(), nullptr);
  EXPECT_TRUE(folder.tools().videoDecodeAvailable());  // frames still work without ffprobe

  // The reverse case: ffprobe would report a track, but there is no ffmpeg to decode it. Either
  // missing tool gives a null result and no exception.
  FakeToolFolder probeOnly;
  probeOnly.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio'"));
  FfmpegAudioExtractor withoutFfmpeg(probeOnly.tools(), FfmpegRunner(), temporaryRoot.path());
  EXPECT_EQ(awaitTask(withoutFfmpeg.extractAudio(QStringLiteral("/videos/a.mp4"))), nullptr);
}

// The script bodies of both tools and the error they must lead to. The message is compared by its
// beginning only, so more detail may follow it.
struct AudioFailureCase {
  const char* name;
  const char* ffprobe;  // script bodies
  const char* ffmpeg;
  const char* code;
  const char* message;  // the message starts with this
};

// FakeAudioTest already derives from ::testing::Test, so the parameter comes from the interface
// class. TestWithParam would bring in a second Test base.
class AudioFailureTest : public FakeAudioTest, public ::testing::WithParamInterface<AudioFailureCase> {};

TEST_P(AudioFailureTest, FailsWithItsCodeAndLeavesNoFile) {
  const AudioFailureCase& c = GetParam();
  folder.write(QStringLiteral("ffprobe"), QString::fromUtf8(c.ffprobe));
  folder.write(QStringLiteral("ffmpeg"), QString::fromUtf8(c.ffmpeg));
  // Caught by hand and not with EXPECT_THROW, because the code and the message are examined too.
  try {
    extract();
    ADD_FAILURE() << "no failure";
  } catch (const AudioExtractionException& error) {
    EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
    EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.message))) << error.message().toStdString();
  }
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

// Both cases fail in the probe. In the first the exit code outweighs the "audio" that was printed.
// In the second the probe runs into the limit, and the runner's -1 shows up in the message.
INSTANTIATE_TEST_SUITE_P(
    Failures, AudioFailureTest,
    ::testing::Values(
        AudioFailureCase{"probe_exits_non_zero", "printf 'audio'; exit 1", "exit 0", "READER_FAILED", "ffprobe exit 1"},
        AudioFailureCase{"probe_hangs", "touch '{marker}'; exec sleep 600", "exit 0", "READER_FAILED", "ffprobe exit -1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeAudioTest, AnFfmpegThatFailsHalfwayEndsTheStreamAndSaysSo) {
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio'"));
  folder.write(QStringLiteral("ffmpeg"), QStringLiteral("for a; do last=$a; done; printf 'half' > \"$last\"; exit 2"));
  std::unique_ptr<ExtractedAudio> audio = extract();
  ASSERT_TRUE(audio);
  // The extraction has already returned by the time ffmpeg fails, so nothing can be thrown from
  // it. The reader gets the bytes written so far and a normal end, and must ask failure() whether
  // the audio is complete.
  EXPECT_EQ(readToEnd(audio->path()), FfmpegAudioExtractor::_wavHeader(std::nullopt) + QByteArray("half"));
  const std::optional<AudioExtractionException> failure = audio->failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), QStringLiteral("READ_FAILED"));
  EXPECT_EQ(failure->message(), QStringLiteral("ffmpeg exit 2"));
  audio.reset();
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

// ffmpeg writes and ends before anyone opens the stream: what it wrote is still read, and the
// stream still ends.
struct EndedBeforeReadCase {
  const char* name;
  const char* ffmpeg;  // script body
  QByteArray samples;
  int exitCode;
};

class AudioEndedBeforeReadTest : public FakeAudioTest, public ::testing::WithParamInterface<EndedBeforeReadCase> {};

TEST_P(AudioEndedBeforeReadTest, TheReaderStillGetsEveryByteAndTheEnd) {
  const EndedBeforeReadCase& c = GetParam();
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio'"));
  folder.write(QStringLiteral("ffmpeg"), QString::fromUtf8(c.ffmpeg));
  std::unique_ptr<ExtractedAudio> audio = extract();
  ASSERT_TRUE(audio);
  // The extractor has seen ffmpeg end before the stream is opened at all.
  ASSERT_TRUE(pumpUntil([&] { return audio->failure().has_value(); }, 10'000));
  const QByteArray expected = FfmpegAudioExtractor::_wavHeader(std::nullopt) + c.samples;
  const QByteArray read = readToEnd(audio->path());
  EXPECT_EQ(read.size(), expected.size());
  // Compared as a plain truth value, so a mismatch does not print tens of thousands of bytes. The
  // size check before it gives the useful hint.
  EXPECT_TRUE(read == expected);
  EXPECT_EQ(audio->failure()->message(), QStringLiteral("ffmpeg exit %1").arg(c.exitCode));
  audio.reset();
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

// At 16,000 samples of 4 bytes a second, 32,000 bytes are half a second. They must fit in the pipe
// because nobody reads while ffmpeg writes: a larger amount would block the script before it could
// exit.
INSTANTIATE_TEST_SUITE_P(
    Orders, AudioEndedBeforeReadTest,
    ::testing::Values(
        // Half a second of samples, well within what the pipe holds.
        EndedBeforeReadCase{"a_short_clip_then_a_failure",
                            "for a; do last=$a; done; head -c 32000 /dev/zero | tr '\\0' 'a' > \"$last\"; exit 2",
                            QByteArray(32'000, 'a'), 2},
        EndedBeforeReadCase{"a_failure_at_once", "exit 1", QByteArray(), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeAudioTest, AnFfmpegThatHangsIsStoppedWhenItsAudioIsDropped) {
  const QString pidFile = folder.filePath(QStringLiteral("ffmpeg.pid"));
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio'"));
  folder.write(QStringLiteral("ffmpeg"), QStringLiteral("for a; do last=$a; done; printf 'half' > \"$last\"; echo $$ > '%1'; "
                                                        "exec sleep 600")
                                             .arg(pidFile));
  std::unique_ptr<ExtractedAudio> audio = extract();
  ASSERT_TRUE(audio);
  // The script writes its samples before its id, so once the id can be read the stream is known to
  // be in use. exec keeps that id for the sleep.
  ASSERT_TRUE(pumpUntil([&] { return pidFrom(pidFile) > 0; }, 10'000));
  // An empty failure means that nothing has gone wrong so far. It is the same while ffmpeg runs
  // and after it ended well, so it does not tell that the stream is complete.
  EXPECT_EQ(audio->failure(), std::nullopt);  // still going
  audio.reset();
  // Dropping the audio must stop the process. Otherwise it would sleep on for ten minutes with
  // nobody left to read from it.
  EXPECT_TRUE(processEnds(pidFrom(pidFile)));
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

TEST_F(FakeAudioTest, ToolsThatCannotStartFailWithTheirName) {
  folder.write(QStringLiteral("ffmpeg"), kWritesTwelveBytes);
  folder.writeUnstartable(QStringLiteral("ffprobe"));
  try {
    extract();
    ADD_FAILURE() << "no failure";
  } catch (const AudioExtractionException& error) {
    EXPECT_EQ(error.code(), QStringLiteral("READER_FAILED"));
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("ffprobe: "))) << error.message().toStdString();
  }

  // A working probe takes the place of the broken one, so that the extraction gets as far as
  // starting ffmpeg.
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf 'audio'"));
  folder.writeUnstartable(QStringLiteral("ffmpeg"));
  try {
    extract();
    ADD_FAILURE() << "no failure";
  } catch (const AudioExtractionException& error) {
    // An ffmpeg that cannot start is thrown from the extraction itself, while one that fails after
    // its start is reported by failure(). Both carry the code READ_FAILED.
    EXPECT_EQ(error.code(), QStringLiteral("READ_FAILED"));
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("ffmpeg: "))) << error.message().toStdString();
  }
  EXPECT_EQ(filesBelow(temporaryRoot.path()), QStringList());
}

TEST(RealAudioTest, ExtractsTheTrackAsMonoFloatAt16kHz) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  QTemporaryDir temporaryRoot;
  // Held by pointer so that the test can destroy the extractor and then look at what is left of
  // its folder.
  auto extractor = std::make_unique<FfmpegAudioExtractor>(FfmpegTools(QString(), true), FfmpegRunner(),
                                                          temporaryRoot.path());

  std::unique_ptr<ExtractedAudio> audio = awaitTask(extractor->extractAudio(fixture("clip.mp4")));
  ASSERT_TRUE(audio);
  const QByteArray bytes = readToEnd(audio->path());
  EXPECT_EQ(audio->failure(), std::nullopt);
  ASSERT_GT(bytes.size(), 44);
  EXPECT_EQ(bytes.left(44), FfmpegAudioExtractor::_wavHeader(std::nullopt));
  const qint64 dataSize = bytes.size() - 44;
  // Samples are 4 bytes each, so a remainder would mean that the stream was cut in the middle of
  // one.
  ASSERT_EQ(dataSize % 4, 0);
  // Twelve seconds at 16 kHz, give or take the encoder's padding.
  const qint64 samples = dataSize / 4;
  // 12 * 16,000 = 192,000 samples, with 2 percent or 3,840 samples allowed either way.
  EXPECT_NEAR(static_cast<double>(samples), 12.0 * 16'000, 0.02 * 12 * 16'000);
  // A 440 Hz tone: finite samples of real amplitude.
  float peak = 0;
  for (qint64 i = 0; i < samples; ++i) {
    const float sample = qFromLittleEndian<float>(bytes.constData() + 44 + 4 * i);
    ASSERT_TRUE(std::isfinite(sample));
    peak = std::max(peak, std::fabs(sample));
  }
  // Silence would pass the checks on length and finiteness, so the peak shows that the tone itself
  // came through.
  EXPECT_GT(peak, 0.05f);

  // Whatever callers leave behind goes with the extractor's folder.
  audio.reset();
  extractor.reset();
  // Lists folders as well as files, so the extractor's own folder has to be gone and not merely
  // empty.
  EXPECT_EQ(QDir(temporaryRoot.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST(RealAudioTest, MinutesOfAudioPassWithoutAnythingOnDiskGrowing) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  QTemporaryDir temporaryRoot;
  // The source video gets a folder of its own, because anything under the other root counts as
  // written by the extractor.
  QTemporaryDir videos;
  // Ten minutes of a tone: 38 MB of samples, none of which may land on disk on the way.
  const QString video = videos.filePath(QStringLiteral("ten_minutes.mkv"));
  QProcess make;
  make.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:sample_rate=16000:duration=600"),
                                       QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), video});
  ASSERT_TRUE(make.waitForFinished(60'000));
  ASSERT_EQ(make.exitCode(), 0);

  qint64 mostOnDisk = 0;
  // Keeps the largest total seen and not the last one, so a file that is written and deleted on
  // the way would still show up. A pipe has no size of its own on disk and adds nothing.
  const auto measure = [&] {
    qint64 total = 0;
    for (const QString& file : filesBelow(temporaryRoot.path())) total += QFileInfo(temporaryRoot.filePath(file)).size();
    mostOnDisk = std::max(mostOnDisk, total);
  };
  FfmpegAudioExtractor extractor(FfmpegTools(QString(), true), FfmpegRunner(), temporaryRoot.path());
  std::unique_ptr<ExtractedAudio> audio;
  // Named, so that the captures outlive the coroutine.
  const auto extract = [&]() -> QCoro::Task<void> {
    std::unique_ptr<ExtractedAudio> started = co_await extractor.extractAudio(video);
    audio = std::move(started);
  };
  // Run by hand and not through awaitTask, so that the folder can be measured at each look while
  // the extraction is under way.
  RunningTask extracting(extract());
  ASSERT_TRUE(pumpUntil(
      [&] {
        measure();
        return extracting.done();
      },
      120'000));
  ASSERT_TRUE(audio);
  // Goes on measuring while the samples flow, which is when a copy on disk would grow.
  const QByteArray bytes = readToEnd(audio->path(), measure);
  EXPECT_EQ(audio->failure(), std::nullopt);
  // 600 s * 16,000 samples * 4 bytes is 38,400,000, plus 44 for the header. The length is exact
  // here because the source is uncompressed and already at 16 kHz, so no encoder padding comes in.
  EXPECT_EQ(bytes.size(), 44 + 600 * 16'000 * 4);
  EXPECT_EQ(mostOnDisk, 0);
}

}  // namespace
}  // namespace zentu::testing
