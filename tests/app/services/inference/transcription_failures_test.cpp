// Videos whose transcription keeps failing, on virtual time and with a scripted audio extractor
// and speech worker: each failure is remembered in the library, the drain moves on to the videos
// behind them, and a failed video is tried again after 1 h, 6 h and 24 h, then given up.

#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/worker_test_support.h"
#include "support/manual_timer_source.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zentu {
namespace {

using zentu::testing::ManualApiTimerSource;
using zentu::testing::pumpUntil;
using zentu::testing::watch;

}  // namespace

void PrintTo(const TranscriptionDrainResult& r, std::ostream* os) {
  *os << "{remaining " << r.remaining << ", skipped " << r.skipped << ", transcribed " << r.transcribed << "}";
}

namespace {

// How a failing video fails.
enum class Failure { NoVideoPath, AudioUnreadable, WorkerFails };

// Audio as a WAV file of its own per video; the failing videos' audio cannot be read.
class ScriptedAudio final : public AudioExtractor {
 public:
  QCoro::Task<std::optional<QString>> extractAudio(QString videoPath) override {
    ++calls[videoPath];
    if (unreadable.contains(videoPath)) {
      throw AudioExtractionException(QStringLiteral("READ_FAILED"), QStringLiteral("ffmpeg exit 1"));
    }
    const QString wav = _folder.filePath(videoPath.section(u'/', -1) + QStringLiteral(".wav"));
    QFile file(wav);
    file.open(QIODevice::WriteOnly);
    co_return wav;
  }

  std::set<QString> unreadable;
  std::map<QString, int> calls;

 private:
  QTemporaryDir _folder;
};

// A speech worker that answers at once: one segment, or a failure for the audio of the videos
// named.
class ScriptedTranscriber final : public WhisperTranscriber {
 public:
  explicit ScriptedTranscriber(std::set<QString> failing) : _failing(std::move(failing)) {}

  TranscribeCall transcribe(std::string wavPath) override {
    auto events = std::make_shared<TranscribeEventStream>();
    events->add({TranscribeEvent::Kind::Progress, 0, 1});
    events->close();
    const QString video = QString::fromStdString(wavPath).section(u'/', -1).chopped(4);
    return {events, answer(_failing.contains(QStringLiteral("/videos/") + video))};
  }
  QCoro::Task<void> dispose() override { co_return; }

 private:
  static QCoro::Task<std::vector<TranscriptSegment>> answer(bool fail) {
    if (fail) throw WhisperTranscriptionInferenceException("the model failed");
    co_return std::vector<TranscriptSegment>{{0, 1000, " hello", "en", 0.0}};
  }

  std::set<QString> _failing;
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
  ManualApiTimerSource timers;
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

INSTANTIATE_TEST_SUITE_P(Failures, TranscriptionFailuresTest,
                         ::testing::Values(Failure::NoVideoPath, Failure::AudioUnreadable, Failure::WorkerFails),
                         [](const auto& info) {
                           switch (info.param) {
                             case Failure::NoVideoPath: return std::string("NoVideoPath");
                             case Failure::AudioUnreadable: return std::string("AudioUnreadable");
                             case Failure::WorkerFails: return std::string("WorkerFails");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace zentu
