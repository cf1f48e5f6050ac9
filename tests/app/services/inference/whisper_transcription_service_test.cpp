// SPDX-License-Identifier: GPL-3.0-or-later
// The speech worker on the real ONNX Runtime, over a tiny encoder and decoder with the real
// models' tensor names and shapes that tests/fixtures/make_whisper_models.py makes at test time,
// scripted to emit a few tokens with timestamps (and to call a silent chunk silent): segments and
// progress across chunks, a stream read window by window as it arrives, silent chunks, failures
// that cost one request, load failures, a worker killed while it works, and dispose.

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/inference/worker_test_support.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "support/tiny_model_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zentu::testing::pumpUntil;
using zentu::testing::TinyModelFolder;
using zentu::testing::watch;
using zentu::testing::WorkerEnvironmentTest;

// Token ids of the installed tokenizer: " hello" and " and"; timestamps of 0, 1 and 2 s.
constexpr char kScript[] = "50364,299,50414,50414,268,50464";

void writeWav(const QString& path, const std::vector<float>& samples) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const auto bytes = static_cast<qint64>(samples.size() * sizeof(float));
  file.write(FfmpegAudioExtractor::_wavHeader(bytes));
  file.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(i * 0.1));
  return samples;
}

class WhisperTranscriptionServiceTest : public WorkerEnvironmentTest {
 protected:
  static void SetUpTestSuite() {
    for (const QStringList& args : {QStringList{QStringLiteral("--tokens"), QLatin1String(kScript)},
                                    QStringList{QStringLiteral("--tokens"), QLatin1String(kScript),
                                                QStringLiteral("--bad-cache"), QStringLiteral("--name"),
                                                QStringLiteral("bad")}}) {
      ASSERT_NO_FATAL_FAILURE(models.make("make_whisper_models.py", args));
    }
  }
  static void TearDownTestSuite() { models.remove(); }
  static std::string model(const char* name) { return models.model(name); }

  // Assets from the source tree (the current folder of a run from there); no installed tree.
  BundledAssetLocations sourceTree() const { return {"/nonexistent/bin/zentu", ZENTU_SOURCE_DIR}; }

  std::shared_ptr<testing::Watched<std::unique_ptr<WhisperTranscriptionService>>> spawn(
      const std::string& encoder, const std::string& decoder, WhisperTranscriptionProcess& into) {
    auto spawned = watch(WhisperTranscriptionService::spawn(encoder, decoder, into));
    EXPECT_TRUE(pumpUntil([&] { return spawned->done; }, 30'000));
    return spawned;
  }

  std::unique_ptr<WhisperTranscriptionService> spawnGood(const char* prefix = "whisper") {
    auto spawned = spawn(model((std::string(prefix) + "_encoder.onnx").c_str()),
                         model((std::string(prefix) + "_decoder.onnx").c_str()), process);
    EXPECT_EQ(spawned->error, "");
    return spawned->value ? std::move(*spawned->value) : nullptr;
  }

  struct Outcome {
    std::vector<TranscribeEvent> events;
    bool closed = false;
    std::optional<std::vector<TranscriptSegment>> segments;
    std::string error;
  };

  Outcome run(WhisperTranscriber& service, const QString& wav) {
    Outcome outcome;
    TranscribeCall call = service.transcribe(wav.toStdString());
    auto result = watch(std::move(call.result));
    call.events->listen([&](const TranscribeEvent& event) { outcome.events.push_back(event); },
                        [&] { outcome.closed = true; });
    EXPECT_TRUE(pumpUntil([&] { return result->done; }, 60'000));
    outcome.segments = result->value;
    outcome.error = result->error;
    return outcome;
  }

  void disposeAndWait(WhisperTranscriber& service) {
    auto disposed = watch([&]() -> QCoro::Task<bool> {
      co_await service.dispose();
      co_return true;
    }());
    EXPECT_TRUE(pumpUntil([&] { return disposed->done; }, 30'000));
  }

  QString path(const char* name) const { return work.filePath(QLatin1String(name)); }

  static inline TinyModelFolder models;
  QTemporaryDir work;
  WhisperTranscriptionProcess process{environment(), sourceTree()};
};

TranscribeEvent progress(int index, int count) { return {TranscribeEvent::Kind::Progress, index, count}; }
const TranscribeEvent kSkipped{TranscribeEvent::Kind::ChunkSkippedNoSpeech, 0, 0};

TEST_F(WhisperTranscriptionServiceTest, TranscribesTimedSegmentsChunkByChunkWithProgressFirst) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  EXPECT_EQ(process.liveCount(), 1);

  writeWav(path("short.wav"), tone(2));
  Outcome shortFile = run(*service, path("short.wav"));
  ASSERT_TRUE(shortFile.segments) << shortFile.error;
  EXPECT_THAT(*shortFile.segments, ElementsAre(TranscriptSegment{0, 1000, " hello", "en", shortFile.segments->at(0).noSpeechProb},
                                               TranscriptSegment{1000, 2000, " and", "en", shortFile.segments->at(1).noSpeechProb}));
  EXPECT_LT(shortFile.segments->at(0).noSpeechProb, 0.01);
  EXPECT_THAT(shortFile.events, ElementsAre(progress(0, 1)));
  EXPECT_TRUE(shortFile.closed);

  // 95 s: four chunks, each with its own segments, times from the start of the file.
  writeWav(path("long.wav"), tone(95));
  Outcome longFile = run(*service, path("long.wav"));
  ASSERT_TRUE(longFile.segments) << longFile.error;
  EXPECT_THAT(longFile.events, ElementsAre(progress(0, 4), progress(1, 4), progress(2, 4), progress(3, 4)));
  ASSERT_EQ(longFile.segments->size(), 8u);
  EXPECT_EQ(longFile.segments->at(6).startMs, 90'000);
  EXPECT_EQ(longFile.segments->at(7).endMs, 92'000);

  disposeAndWait(*service);
  EXPECT_EQ(process.liveCount(), 0);
  EXPECT_TRUE(errorLines.empty());
}

// A named pipe that a thread of the test fills as the audio extractor's ffmpeg does: a header
// that announces no length, then the samples, in the portions the test lets through.
class StreamedAudio {
 public:
  explicit StreamedAudio(const QString& path) : _path(path.toStdString()) {
    EXPECT_EQ(::mkfifo(_path.c_str(), 0600), 0);
    // Opened for reading too, so that neither side waits for the other to open it.
    _fd = ::open(_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(_fd, 0);
    _thread = std::thread([this] { feed(); });
  }
  ~StreamedAudio() {
    _abandoned = true;
    _portions.release(16);
    _thread.join();
    if (_fd >= 0) ::close(_fd);
  }

  // Lets the next portion through; after the last one the stream ends.
  void send(std::vector<float> samples) {
    {
      std::lock_guard lock(_mutex);
      _queued.push_back(std::move(samples));
    }
    _portions.release();
  }
  void end() { send({}); }
  const std::string& path() const { return _path; }

 private:
  void feed() {
    write(FfmpegAudioExtractor::_wavHeader(std::nullopt));
    for (;;) {
      _portions.acquire();
      std::vector<float> portion;
      {
        std::lock_guard lock(_mutex);
        if (_queued.empty()) return;
        portion = std::move(_queued.front());
        _queued.pop_front();
      }
      if (portion.empty()) break;
      write(QByteArray(reinterpret_cast<const char*>(portion.data()), static_cast<qsizetype>(portion.size() * 4)));
    }
    // The end of the stream: the only writer goes.
    ::close(std::exchange(_fd, -1));
  }
  // Waits for room as the worker reads, giving up when the test has ended.
  void write(const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size() && !_abandoned;) {
      pollfd room{_fd, POLLOUT, 0};
      if (::poll(&room, 1, 100) <= 0) continue;
      const ssize_t written = ::write(_fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
      if (written > 0) at += written;
    }
  }

  std::string _path;
  int _fd = -1;
  std::mutex _mutex;
  std::deque<std::vector<float>> _queued;
  std::counting_semaphore<64> _portions{0};
  std::atomic<bool> _abandoned{false};
  std::thread _thread;
};

TEST_F(WhisperTranscriptionServiceTest, AStreamIsTranscribedWindowByWindowAsItArrives) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  StreamedAudio stream(path("stream.wav"));
  stream.send(tone(30));

  Outcome outcome;
  TranscribeCall call = service->transcribe(stream.path());
  auto result = watch(std::move(call.result));
  call.events->listen([&](const TranscribeEvent& event) { outcome.events.push_back(event); });
  // The first window is taken up while the rest of the audio has not come yet.
  EXPECT_TRUE(pumpUntil([&] { return !outcome.events.empty(); }, 10'000));
  EXPECT_FALSE(result->done);

  stream.send(tone(10));
  stream.end();
  ASSERT_TRUE(pumpUntil([&] { return result->done; }, 30'000));
  ASSERT_TRUE(result->value) << result->error;
  // A stream's length is not known ahead: no count.
  EXPECT_THAT(outcome.events, ElementsAre(progress(0, 0), progress(1, 0)));
  ASSERT_EQ(result->value->size(), 4u);
  EXPECT_EQ(result->value->at(2).startMs, 30'000);
  EXPECT_EQ(result->value->at(3).endMs, 32'000);
  disposeAndWait(*service);
}

TEST_F(WhisperTranscriptionServiceTest, AStreamWhoseWriterLeftBeforeTheWorkerOpenedItIsReadWholeAndEnds) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  // As the audio extractor leaves the pipe of a clip shorter than a second once ffmpeg has ended:
  // everything in it, held by a handle that never reads, and no writer left.
  const std::string pipePath = path("short.wav").toStdString();
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);
  const int holder = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  const int writer = ::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::vector<float> samples = tone(0.9);
  const QByteArray bytes = FfmpegAudioExtractor::_wavHeader(std::nullopt) +
                           QByteArray(reinterpret_cast<const char*>(samples.data()),
                                      static_cast<qsizetype>(samples.size() * sizeof(float)));
  ASSERT_EQ(::write(writer, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
  ::close(writer);

  TranscribeCall call = service->transcribe(pipePath);
  auto result = watch(std::move(call.result));
  EXPECT_TRUE(pumpUntil([&] { return result->done; }, 10'000));
  ASSERT_TRUE(result->value) << result->error;
  ASSERT_EQ(result->value->size(), 2u);
  EXPECT_EQ(result->value->at(0).text, " hello");
  disposeAndWait(*service);
  ::close(holder);
}

TEST_F(WhisperTranscriptionServiceTest, SilentChunksAreSkippedAndGiveNoSegments) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  // 40 s: a silent chunk, then one with sound.
  std::vector<float> samples(30 * 16000, 0.0f);
  const std::vector<float> sound = tone(10);
  samples.insert(samples.end(), sound.begin(), sound.end());
  writeWav(path("mixed.wav"), samples);
  Outcome outcome = run(*service, path("mixed.wav"));
  ASSERT_TRUE(outcome.segments) << outcome.error;
  EXPECT_THAT(outcome.events, ElementsAre(progress(0, 2), kSkipped, progress(1, 2)));
  ASSERT_EQ(outcome.segments->size(), 2u);
  EXPECT_EQ(outcome.segments->at(0).startMs, 30'000);
  disposeAndWait(*service);
}

TEST_F(WhisperTranscriptionServiceTest, AFailedRequestCostsOnlyItselfAndTheNextSucceeds) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  // 64-bit float samples: a format the worker does not read.
  QByteArray header = FfmpegAudioExtractor::_wavHeader(16);
  header[34] = 64;
  QFile odd(path("double.wav"));
  ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
  odd.write(header + QByteArray(16, '\0'));
  odd.close();
  // A header with no data chunk at all.
  QFile bare(path("bare.wav"));
  ASSERT_TRUE(bare.open(QIODevice::WriteOnly));
  bare.write(FfmpegAudioExtractor::_wavHeader(0).left(36) + QByteArray("LIST\0\0\0\0", 8));
  bare.close();
  writeWav(path("good.wav"), tone(1));

  struct Case {
    const char* file;
    const char* errorPart;  // empty: succeeds
    std::size_t segments;
  };
  for (const Case& c : {Case{"double.wav", "unsupported WAV format: formatTag=3 bitsPerSample=64", 0},
                        Case{"missing.wav", "Cannot open file", 0}, Case{"bare.wav", "", 0},
                        Case{"good.wav", "", 2}}) {
    SCOPED_TRACE(c.file);
    Outcome outcome = run(*service, path(c.file));
    if (*c.errorPart) {
      EXPECT_THAT(outcome.error, StartsWith("WhisperTranscriptionInferenceException: "));
      EXPECT_THAT(outcome.error, HasSubstr(c.errorPart));
    } else {
      ASSERT_TRUE(outcome.segments) << outcome.error;
      EXPECT_EQ(outcome.segments->size(), c.segments);
    }
    EXPECT_TRUE(outcome.closed);
  }
  EXPECT_FALSE(service->hasExited());
  disposeAndWait(*service);
}

TEST_F(WhisperTranscriptionServiceTest, ADecoderCacheOfTheWrongSizeFailsTheRequest) {
  auto service = spawnGood("bad");
  ASSERT_TRUE(service);
  writeWav(path("good.wav"), tone(1));
  Outcome outcome = run(*service, path("good.wav"));
  EXPECT_THAT(outcome.error, HasSubstr("expected 1536 floats, got 2048"));
  disposeAndWait(*service);
}

TEST_F(WhisperTranscriptionServiceTest, LoadFailuresLeaveTheLiveCountAlone) {
  auto missingDecoder = spawn(model("whisper_encoder.onnx"), model("nothing_decoder.onnx"), process);
  EXPECT_THAT(missingDecoder->error, StartsWith("WhisperTranscriptionLoadException: Cannot open file"));
  EXPECT_EQ(process.liveCount(), 0);

  // Only the filter bank is where the worker looks; the tokenizer is nowhere.
  QTemporaryDir tree;
  ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("assets/models")));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZENTU_SOURCE_DIR "/assets/models/whisper_mel_filters.bin"),
                          tree.filePath(QStringLiteral("assets/models/whisper_mel_filters.bin"))));
  const BundledAssetLocations nowhere{"/nonexistent/bin/zentu", tree.path().toStdString()};
  WhisperTranscriptionProcess elsewhere(environment(), nowhere);
  auto noTokenizer = spawn(model("whisper_encoder.onnx"), model("whisper_decoder.onnx"), elsewhere);
  EXPECT_EQ(noTokenizer->error, "WhisperTranscriptionLoadException: bundled asset not found from any known layout: "
                                "assets/models/whisper_tokenizer.json (exe: /nonexistent/bin/zentu, cwd: " +
                                    tree.path().toStdString() + ") (#200)");
  EXPECT_EQ(process.liveCount(), 0);
}

TEST_F(WhisperTranscriptionServiceTest, AssetsAreFoundBesideTheProgramBeforeTheCurrentFolder) {
  QTemporaryDir tree;
  const QString installed = tree.filePath(QStringLiteral("bin/data/assets/models/whisper_tokenizer.json"));
  const QString local = tree.filePath(QStringLiteral("cwd/zentu/assets/models/whisper_tokenizer.json"));
  for (const QString& file : {installed, local}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const BundledAssetLocations locations{tree.filePath(QStringLiteral("bin/zentu")).toStdString(),
                                        tree.filePath(QStringLiteral("cwd")).toStdString()};
  EXPECT_EQ(resolveBundledAssetFile(kWhisperTokenizerAsset, locations), installed.toStdString());
  ASSERT_TRUE(QFile::remove(installed));
  EXPECT_EQ(resolveBundledAssetFile(kWhisperTokenizerAsset, locations), local.toStdString());
  ASSERT_TRUE(QFile::remove(local));
  EXPECT_EQ(resolveBundledAssetFile(kWhisperTokenizerAsset, locations), std::nullopt);
}

// A request whose file is a pipe keeps the worker inside the request until the test lets go. The
// test holds the pipe open at both ends, as the audio extractor does, so that the worker finds a
// writer that has written nothing yet, and waits.
class BlockedRequest {
 public:
  explicit BlockedRequest(const QString& path) : _path(path.toStdString()) {
    EXPECT_EQ(::mkfifo(_path.c_str(), 0600), 0);
    _holder = ::open(_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(_holder, 0);
  }
  ~BlockedRequest() { release(); }
  // True once the worker has opened the pipe, which keeps it reading until release: a handle on
  // the pipe in this process other than the test's own.
  bool workerIsReading() const {
    struct stat pipe {};
    if (::stat(_path.c_str(), &pipe) != 0) return false;
    DIR* handles = ::opendir("/proc/self/fd");
    if (handles == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(handles)) {
      struct stat handle {};
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(_holder) ||
          ::stat(("/proc/self/fd/" + name).c_str(), &handle) != 0) {
        continue;
      }
      found = found || (handle.st_dev == pipe.st_dev && handle.st_ino == pipe.st_ino);
    }
    ::closedir(handles);
    return found;
  }
  // Lets the worker go on: the pipe gives it no bytes, then its end.
  void release() {
    if (_holder >= 0) ::close(std::exchange(_holder, -1));
  }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
  int _holder = -1;
};

TEST_F(WhisperTranscriptionServiceTest, AWorkerKilledMidRunFailsItsRequestAndEveryLaterOne) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  BlockedRequest blocked(path("pipe.wav"));
  TranscribeCall call = service->transcribe(blocked.path());
  auto result = watch(std::move(call.result));
  ASSERT_TRUE(pumpUntil([&] { return blocked.workerIsReading(); }, 10'000));
  // Queued behind the blocked one: dropped by the kill.
  TranscribeCall queued = service->transcribe(path("later.wav").toStdString());
  auto queuedResult = watch(std::move(queued.result));

  service->killWorkerForTest();
  EXPECT_TRUE(pumpUntil([&] { return result->done && queuedResult->done; }, 10'000));
  EXPECT_EQ(result->error, "WhisperTranscriptionInferenceException: whisper isolate died unexpectedly");
  EXPECT_EQ(queuedResult->error, "WhisperTranscriptionInferenceException: whisper isolate died unexpectedly");
  EXPECT_TRUE(call.events->isClosed());
  EXPECT_TRUE(service->hasExited());

  // Fails at once, without sending anything.
  TranscribeCall after = service->transcribe(path("after.wav").toStdString());
  EXPECT_TRUE(after.events->isClosed());
  auto afterResult = watch(std::move(after.result));
  EXPECT_TRUE(afterResult->done);
  EXPECT_EQ(afterResult->error, "WhisperTranscriptionInferenceException: whisper isolate died unexpectedly");

  // No handshake, no time-out line, the count lowered once.
  disposeAndWait(*service);
  disposeAndWait(*service);
  EXPECT_EQ(process.liveCount(), 0);
  EXPECT_TRUE(errorLines.empty());
  blocked.release();
}

TEST_F(WhisperTranscriptionServiceTest, DisposeOfABusyWorkerGivesUpAfterFiveSecondsAndSaysSo) {
  auto service = spawnGood();
  ASSERT_TRUE(service);
  BlockedRequest blocked(path("pipe.wav"));
  TranscribeCall call = service->transcribe(blocked.path());
  auto result = watch(std::move(call.result));
  ASSERT_TRUE(pumpUntil([&] { return blocked.workerIsReading(); }, 10'000));
  auto disposed = watch([&]() -> QCoro::Task<bool> {
    co_await service->dispose();
    co_return true;
  }());
  pumpUntil([] { return false; }, 50);
  EXPECT_FALSE(disposed->done);
  timers.advanceMs(5'000);
  EXPECT_TRUE(pumpUntil([&] { return disposed->done; }, 10'000));
  EXPECT_THAT(errorLines, ElementsAre("WhisperTranscriptionService dispose timed out after 0:00:05.000000; proceeding "
                                      "anyway. ORT cleanup may be incomplete."));
  EXPECT_EQ(process.liveCount(), 0);
  blocked.release();
  // The request the worker was inside still ends (with no samples, no segments).
  EXPECT_TRUE(pumpUntil([&] { return result->done; }, 10'000));
}

}  // namespace
}  // namespace zentu
