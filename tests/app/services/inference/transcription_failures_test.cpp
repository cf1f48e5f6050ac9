// SPDX-License-Identifier: GPL-3.0-or-later
// Videos whose transcription keeps failing, on virtual time and with a scripted audio extractor
// and speech worker: each failure is remembered in the library, the drain moves on to the videos
// behind them, and a failed video is tried again after 1 h, 6 h and 24 h, then given up. Audio
// that ffmpeg cuts short is such a failure; a track without a single sample is no audio at all.

#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/worker_test_support.h"
#include "support/manual_timer_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zentu {
namespace {

using zentu::testing::ManualTimerSource;
using zentu::testing::pumpUntil;
using zentu::testing::watch;

}  // namespace

void PrintTo(const TranscriptionDrainResult& r, std::ostream* os) {
  *os << "{remaining " << r.remaining << ", skipped " << r.skipped << ", transcribed " << r.transcribed << "}";
}

namespace {

// How a failing video fails.
enum class Failure { NoVideoPath, AudioUnreadable, AudioCutShort, WorkerFails };

// The audio of a video, named after it (the worker below never reads it), and how ffmpeg ended.
class NamedAudio final : public ExtractedAudio {
 public:
  NamedAudio(QString path, bool cutShort) : _path(std::move(path)), _cutShort(cutShort) {}
  QString path() const override { return _path; }
  std::optional<AudioExtractionException> failure() const override {
    if (!_cutShort) return std::nullopt;
    return AudioExtractionException(QStringLiteral("READ_FAILED"), QStringLiteral("ffmpeg exit 1"));
  }

 private:
  QString _path;
  bool _cutShort;
};

// The audio of the videos named cannot be probed, or ffmpeg fails on it halfway.
class ScriptedAudio final : public AudioExtractor {
 public:
  QCoro::Task<std::unique_ptr<ExtractedAudio>> extractAudio(QString videoPath) override {
    if (unreadable.contains(videoPath)) {
      throw AudioExtractionException(QStringLiteral("READER_FAILED"), QStringLiteral("ffprobe exit 1"));
    }
    co_return std::make_unique<NamedAudio>(QStringLiteral("/audio/") + videoPath.section(u'/', -1) + QStringLiteral(".wav"),
                                           cutShort.contains(videoPath));
  }

  std::set<QString> unreadable;
  std::set<QString> cutShort;
};

// A speech worker that answers at once: a segment for each of its chunks, or a failure for the
// audio of the videos named.
class ScriptedTranscriber final : public WhisperTranscriber {
 public:
  explicit ScriptedTranscriber(std::set<QString> failing, int chunks = 1) : _failing(std::move(failing)), _chunks(chunks) {}

  TranscribeCall transcribe(std::string wavPath) override {
    auto events = std::make_shared<TranscribeEventStream>();
    for (int chunk = 0; chunk < _chunks; ++chunk) events->add({TranscribeEvent::Kind::Progress, chunk, 0});
    events->close();
    const QString video = QString::fromStdString(wavPath).section(u'/', -1).chopped(4);
    return {events, answer(_failing.contains(QStringLiteral("/videos/") + video), _chunks)};
  }
  QCoro::Task<void> dispose() override { co_return; }

 private:
  static QCoro::Task<std::vector<TranscriptSegment>> answer(bool fail, int chunks) {
    if (fail) throw WhisperTranscriptionInferenceException("the model failed");
    std::vector<TranscriptSegment> segments;
    for (int chunk = 0; chunk < chunks; ++chunk) segments.push_back({chunk * 30'000, chunk * 30'000 + 1000, " hello", "en", 0.0});
    co_return segments;
  }

  std::set<QString> _failing;
  int _chunks;
};

class TranscriptionFailuresTest : public ::testing::TestWithParam<Failure> {
 protected:
  static constexpr int kVideos = 12;
  static constexpr int kGood = 2;  // the oldest; the ten newer ones fail

  void SetUp() override {
    db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    for (int i = 0; i < kVideos; ++i) {
      MediaItem item;
      item.filePath = QStringLiteral("/videos/v%1.mp4").arg(i);
      item.fileHash = item.filePath;
      item.mediaType = QStringLiteral("video");
      item.indexedAt = 100 + i;
      item.metadata.dateTaken = 100 + i;
      ids.push_back(db->insertMedia(item));
      if (i >= kGood) failing.insert(item.filePath);
    }
    if (GetParam() == Failure::AudioUnreadable) audio.unreadable = failing;
    if (GetParam() == Failure::AudioCutShort) audio.cutShort = failing;
    const std::set<QString> failingInWorker = GetParam() == Failure::WorkerFails ? failing : std::set<QString>{};
    pipeline = std::make_unique<TranscriptionPipelineService>(
        [](const QString&, const QJsonObject&) {}, audio, *db,
        [this](MediaItem item) -> QCoro::Task<std::optional<QString>> {
          ++tries[item.filePath];
          if (GetParam() == Failure::NoVideoPath && failing.contains(item.filePath)) co_return std::nullopt;
          co_return item.filePath;
        },
        [failingInWorker]() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> {
          co_return std::make_unique<ScriptedTranscriber>(failingInWorker);
        },
        TranscriptionPipelineService::Environment{&clock, &timers, [this](const QString& line) { errorLines.push_back(line); }});
  }

  template <typename T>
  T awaitValue(QCoro::Task<T> task) {
    auto watched = watch(std::move(task));
    EXPECT_TRUE(pumpUntil([&] { return watched->done; }, 10'000));
    EXPECT_EQ(watched->error, "");
    return watched->value.value_or(T{});
  }

  TranscriptionDrainResult drain() { return awaitValue(pipeline->drain()); }

  // How many times each failing video has been taken up.
  std::set<int> triesOfFailing() {
    std::set<int> counts;
    for (const QString& path : failing) counts.insert(tries[path]);
    return counts;
  }

  ManualClock clock;
  ManualTimerSource timers;
  std::unique_ptr<DatabaseService> db;
  ScriptedAudio audio;
  std::unique_ptr<TranscriptionPipelineService> pipeline;
  std::vector<qint64> ids;
  std::set<QString> failing;
  std::map<QString, int> tries;
  std::vector<QString> errorLines;
};

TEST_P(TranscriptionFailuresTest, FailingVideosAreRememberedSoTheOlderOnesGetTheirTurn) {
  // Two runs in one drain: the eight newest fail, then the two behind them fail and the two
  // oldest are transcribed.
  EXPECT_EQ(drain(), (TranscriptionDrainResult{kVideos - kGood, kVideos - kGood, kGood}));
  for (int i = 0; i < kGood; ++i) EXPECT_EQ(db->getTranscriptForMedia(ids[i]).size(), 1u) << i;
  EXPECT_EQ(triesOfFailing(), std::set<int>{1});
  EXPECT_EQ(db->transcriptFailureCount(ids.back()), 1);

  // A drain before the first wait is over takes nobody up; the failed videos still count as
  // remaining, so the periodic drain keeps coming back for them.
  clock.advanceMs(3'600'000 - 1);
  EXPECT_EQ(drain(), (TranscriptionDrainResult{kVideos - kGood, 0, 0}));
  EXPECT_EQ(triesOfFailing(), std::set<int>{1});

  // Then the second, third and fourth tries, each after its wait; the fourth failure gives up.
  for (const qint64 waitMs : {qint64{1}, qint64{21'600'000}, qint64{86'400'000}}) {
    clock.advanceMs(waitMs);
    const TranscriptionDrainResult result = drain();
    EXPECT_EQ(result.skipped, kVideos - kGood);
    EXPECT_EQ(result.transcribed, 0);
  }
  EXPECT_EQ(triesOfFailing(), std::set<int>{4});
  EXPECT_EQ(db->countMediaMissingTranscripts(), 0);
  EXPECT_EQ(std::count_if(errorLines.begin(), errorLines.end(),
                          [](const QString& line) { return line.endsWith(QStringLiteral("failed 4 times — giving up")); }),
            kVideos - kGood);

  // Given up for good: a month later nothing is taken up.
  clock.advanceMs(30LL * 86'400'000);
  EXPECT_EQ(drain(), (TranscriptionDrainResult{0, 0, 0}));
  EXPECT_EQ(triesOfFailing(), std::set<int>{4});
  for (int i = kGood; i < kVideos; ++i) EXPECT_FALSE(db->isTranscriptExtracted(ids[i])) << i;
}

TEST(TranscriptionWithoutSamplesTest, ATrackWithoutASampleCountsAsNoAudio) {
  ManualClock clock;
  ManualTimerSource timers;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  MediaItem item;
  item.filePath = QStringLiteral("/videos/empty.mp4");
  item.fileHash = item.filePath;
  item.mediaType = QStringLiteral("video");
  item.indexedAt = 1;
  const qint64 id = db->insertMedia(item);
  ScriptedAudio audio;
  std::vector<TranscriptionPipelineEvent::Kind> events;
  TranscriptionPipelineService pipeline(
      [](const QString&, const QJsonObject&) {}, audio, *db,
      [](MediaItem media) -> QCoro::Task<std::optional<QString>> { co_return media.filePath; },
      []() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> {
        co_return std::make_unique<ScriptedTranscriber>(std::set<QString>{}, /*chunks=*/0);
      },
      TranscriptionPipelineService::Environment{&clock, &timers, [](const QString&) {}});
  QObject::connect(&pipeline, &TranscriptionPipelineService::pipelineEvent,
                   [&](const TranscriptionPipelineEvent& e) { events.push_back(e.kind); });
  auto ran = watch(pipeline.run());
  ASSERT_TRUE(pumpUntil([&] { return ran->done; }));
  EXPECT_EQ(ran->value, (TranscriptionRunResult{1, 0}));
  using EventKind = TranscriptionPipelineEvent::Kind;
  EXPECT_EQ(events, (std::vector<EventKind>{EventKind::Started, EventKind::VideoStarted, EventKind::VideoSkipped,
                                            EventKind::BatchCompleted}));
  EXPECT_TRUE(db->isTranscriptExtracted(id));
  EXPECT_EQ(db->transcriptFailureCount(id), 0);
}

// A speech model that does not load is held by the pipeline for the screens until a later start
// of the worker succeeds.
TEST(TranscriptionModelLoadTest, AWorkerThatDoesNotLoadIsHeldUntilALaterStartSucceeds) {
  ManualClock clock;
  ManualTimerSource timers;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  MediaItem item;
  item.filePath = QStringLiteral("/videos/talk.mp4");
  item.fileHash = item.filePath;
  item.mediaType = QStringLiteral("video");
  item.indexedAt = 1;
  db->insertMedia(item);
  ScriptedAudio audio;
  bool loads = false;
  TranscriptionPipelineService pipeline(
      [](const QString&, const QJsonObject&) {}, audio, *db,
      [](MediaItem media) -> QCoro::Task<std::optional<QString>> { co_return media.filePath; },
      [&loads]() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> {
        if (!loads) throw WhisperTranscriptionLoadException("protobuf parsing failed");
        co_return std::make_unique<ScriptedTranscriber>(std::set<QString>{}, /*chunks=*/0);
      },
      TranscriptionPipelineService::Environment{&clock, &timers, [](const QString&) {}});
  int changes = 0;
  QObject::connect(&pipeline.modelLoad(), &ModelLoadState::changed, [&] { ++changes; });
  auto failed = watch(pipeline.run());
  ASSERT_TRUE(pumpUntil([&] { return failed->done; }));
  EXPECT_TRUE(pipeline.modelLoad().hasFailed());

  loads = true;
  auto ran = watch(pipeline.run());
  ASSERT_TRUE(pumpUntil([&] { return ran->done; }));
  EXPECT_FALSE(pipeline.modelLoad().hasFailed());
  EXPECT_EQ(changes, 2);
}

// A speech worker busy with its request until it is disposed, which fails the request, as a
// killed worker's does.
class BusyTranscriber final : public WhisperTranscriber {
 public:
  explicit BusyTranscriber(bool& asked) : _asked(asked) {}
  TranscribeCall transcribe(std::string) override {
    _asked = true;
    auto events = std::make_shared<TranscribeEventStream>();
    return {events, answer(_killed)};
  }
  QCoro::Task<void> dispose() override {
    _killer.send(true);
    co_return;
  }

 private:
  static QCoro::Task<std::vector<TranscriptSegment>> answer(std::shared_ptr<ReplyPort<bool>> killed) {
    PortReceipt<bool> receipt = co_await killed->next();
    (void)receipt;
    throw WhisperTranscriptionInferenceException("the worker was killed");
  }

  bool& _asked;
  std::shared_ptr<ReplyPort<bool>> _killed = std::make_shared<ReplyPort<bool>>();
  // Held until the kill, so that the request waits for it.
  ReplySendPort<bool> _killer = _killed->sendPort();
};

TEST(TranscriptionShutdownTest, ATryCutShortByTheShutdownIsNotCountedAgainstTheVideo) {
  ManualClock clock;
  ManualTimerSource timers;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  MediaItem item;
  item.filePath = QStringLiteral("/videos/long.mp4");
  item.fileHash = item.filePath;
  item.mediaType = QStringLiteral("video");
  item.indexedAt = 1;
  const qint64 id = db->insertMedia(item);
  ScriptedAudio audio;
  bool asked = false;
  TranscriptionPipelineService pipeline(
      [](const QString&, const QJsonObject&) {}, audio, *db,
      [](MediaItem media) -> QCoro::Task<std::optional<QString>> { co_return media.filePath; },
      [&asked]() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> { co_return std::make_unique<BusyTranscriber>(asked); },
      TranscriptionPipelineService::Environment{&clock, &timers, [](const QString&) {}});
  auto ran = watch(pipeline.run());
  ASSERT_TRUE(pumpUntil([&] { return asked; }));
  // Named, so that the captures outlive the coroutine.
  const auto shutdown = [&]() -> QCoro::Task<bool> {
    co_await pipeline.shutdown();
    co_return true;
  };
  auto shutDown = watch(shutdown());
  timers.advanceMs(TranscriptionPipelineService::kShutdownTimeoutMs);
  ASSERT_TRUE(pumpUntil([&] { return ran->done && shutDown->done; }));
  EXPECT_EQ(db->transcriptFailureCount(id), 0);
  EXPECT_EQ(db->getMediaMissingTranscripts(), (std::vector<qint64>{id}));
}

INSTANTIATE_TEST_SUITE_P(Failures, TranscriptionFailuresTest,
                         ::testing::Values(Failure::NoVideoPath, Failure::AudioUnreadable, Failure::AudioCutShort,
                                           Failure::WorkerFails),
                         [](const auto& info) {
                           switch (info.param) {
                             case Failure::NoVideoPath: return std::string("NoVideoPath");
                             case Failure::AudioUnreadable: return std::string("AudioUnreadable");
                             case Failure::AudioCutShort: return std::string("AudioCutShort");
                             case Failure::WorkerFails: return std::string("WorkerFails");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace zentu
