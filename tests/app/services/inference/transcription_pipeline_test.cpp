// SPDX-License-Identifier: GPL-3.0-or-later
// The transcription pipeline end to end on real tools: ffmpeg extracts the audio of videos made
// at test time (tests/fixtures/make_speech_videos.sh: speech, silence, no audio stream, 35 s),
// the speech worker runs the tiny scripted models of make_whisper_models.py on ONNX Runtime, and
// the segments land in a real library where the transcript search finds them.

#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/worker_test_support.h"
#include "app/services/query/search_service.h"
#include "support/manual_timer_source.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace zentu {
namespace {

using ::testing::ElementsAre;
using Kind = TranscriptionPipelineEvent::Kind;
using zentu::testing::ManualTimerSource;
using zentu::testing::pumpUntil;
using zentu::testing::watch;

// Runs a tool to its end and returns true only on exit code 0. A tool that cannot start or takes
// over 120 s counts as failed. ADD_FAILURE records the tool's error output without leaving the
// caller, so the caller has to check the result.
bool runTool(const QString& program, const QStringList& args) {
  QProcess tool;
  tool.start(program, args);
  if (!tool.waitForFinished(120'000) || tool.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << tool.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

class TranscriptionPipelineTest : public ::testing::Test {
 protected:
  // The models and videos are made once and shared by the tests below, which only read them.
  // ASSERT_TRUE returns at the first failing tool, so the second script does not run after the
  // first has failed.
  static void SetUpTestSuite() {
    fixtures = new QTemporaryDir;
    ASSERT_TRUE(runTool(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_whisper_models.py"), fixtures->path(),
                         QStringLiteral("--tokens"), QStringLiteral("50364,299,50414,50414,268,50464")}));
    ASSERT_TRUE(runTool(QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_speech_videos.sh"), {fixtures->path()}));
  }
  // Deleting the QTemporaryDir also removes the folder and the files made in it.
  static void TearDownTestSuite() {
    delete fixtures;
    fixtures = nullptr;
  }

  void SetUp() override {
    // An in-memory database for each test, so no video or transcript carries over from one test to
    // the next.
    db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    WorkerEnvironment env;
    env.liveCounts = &counts;
    env.timers = &timers;
    // Made before the pipeline, which is handed *process; the fixture keeps the ownership of both.
    process = std::make_unique<WhisperTranscriptionProcess>(
        env, BundledAssetLocations{"/nonexistent/bin/zentu", ZENTU_SOURCE_DIR});
    pipeline = TranscriptionPipelineService::production(
        [this](const QString& name, const QJsonObject& properties) { tracked.emplace_back(name, properties); },
        extractor, *db, fixtures->filePath(QStringLiteral("whisper_decoder.onnx")),
        fixtures->filePath(QStringLiteral("whisper_encoder.onnx")),
        [](MediaItem item) -> QCoro::Task<std::optional<QString>> { co_return item.filePath; }, *process,
        {&clock, &timers, [this](const QString& line) { errorLines.push_back(line); }});
    // The connection belongs to this pipeline object. A test that builds another pipeline gets no
    // events from it unless it connects again.
    QObject::connect(pipeline.get(), &TranscriptionPipelineService::pipelineEvent,
                     [this](const TranscriptionPipelineEvent& e) { events.push_back(e); });
  }

  // The file name doubles as the hash, so each file gets its own. The one time given serves as
  // both index time and capture date, which leaves no doubt about which video is newest. Without
  // durationMs the row has no known length.
  qint64 addVideo(const char* file, qint64 indexedAt, std::optional<qint64> durationMs = std::nullopt) {
    MediaItem item;
    item.filePath = fixtures->filePath(QLatin1String(file));
    item.fileHash = QString::fromLatin1(file);
    item.mediaType = QStringLiteral("video");
    item.durationMs = durationMs;
    item.indexedAt = indexedAt;
    item.metadata.dateTaken = indexedAt;
    return db->insertMedia(item);
  }

  // Runs a coroutine to its end from plain test code by pumping the event loop. A timeout or an
  // exception fails the test without stopping it, and the caller then gets T{}, so T needs a value
  // and a default constructor.
  template <typename T>
  T await(QCoro::Task<T> task) {
    auto watched = watch(std::move(task));
    EXPECT_TRUE(pumpUntil([&] { return watched->done; }, 120'000));
    EXPECT_EQ(watched->error, "");
    return watched->value.value_or(T{});
  }

  static QTemporaryDir* fixtures;
  ManualClock clock;
  // Virtual time that no test here advances, so a stall limit cannot end a slow model run; the 120
  // s of await bounds the wait instead.
  ManualTimerSource timers;
  LiveWorkerCounts counts;
  std::unique_ptr<DatabaseService> db;
  std::unique_ptr<WhisperTranscriptionProcess> process;
  FfmpegAudioExtractor extractor{FfmpegTools::standard(), FfmpegRunner()};
  std::unique_ptr<TranscriptionPipelineService> pipeline;
  std::vector<TranscriptionPipelineEvent> events;
  std::vector<std::pair<QString, QJsonObject>> tracked;
  std::vector<QString> errorLines;
};

QTemporaryDir* TranscriptionPipelineTest::fixtures = nullptr;

TEST_F(TranscriptionPipelineTest, ARunStoresSearchableTranscriptsNewestFirstAndSkipsVideosWithoutAudio) {
  const qint64 spoken = addVideo("spoken.mp4", 400);
  const qint64 silence = addVideo("silence.mp4", 300);
  const qint64 noAudio = addVideo("no_audio.mp4", 200);
  const qint64 longOne = addVideo("long.mp4", 100, 35'000);

  // The 3 counts the completed videos, including the silent one: a video with sound but no speech
  // is completed, not skipped.
  EXPECT_EQ(await(pipeline->run()), (TranscriptionRunResult{1, 3}));
  // The index times 400, 300, 200 and 100 set the order. Each 30 s window gives one progress
  // event, so the 35 s video has two, and the video without audio is skipped before any. Only
  // completion events carry the media id here.
  EXPECT_THAT(events, ElementsAre(TranscriptionPipelineEvent{Kind::Started, 0},
                                  TranscriptionPipelineEvent{Kind::VideoStarted, 0},
                                  TranscriptionPipelineEvent{Kind::VideoProgress, 0},
                                  TranscriptionPipelineEvent{Kind::VideoCompleted, spoken},
                                  TranscriptionPipelineEvent{Kind::VideoStarted, 0},
                                  TranscriptionPipelineEvent{Kind::VideoProgress, 0},
                                  TranscriptionPipelineEvent{Kind::VideoCompleted, silence},
                                  TranscriptionPipelineEvent{Kind::VideoStarted, 0},
                                  TranscriptionPipelineEvent{Kind::VideoSkipped, 0},
                                  TranscriptionPipelineEvent{Kind::VideoStarted, 0},
                                  TranscriptionPipelineEvent{Kind::VideoProgress, 0},
                                  TranscriptionPipelineEvent{Kind::VideoProgress, 0},
                                  TranscriptionPipelineEvent{Kind::VideoCompleted, longOne},
                                  TranscriptionPipelineEvent{Kind::BatchCompleted, 0}));
  EXPECT_EQ(db->getTranscriptForMedia(spoken).size(), 2u);
  EXPECT_TRUE(db->getTranscriptForMedia(silence).empty());
  // Silent and soundless videos are marked as extracted although they have no segments. Without
  // the mark the second run below would take them up again.
  EXPECT_TRUE(db->isTranscriptExtracted(silence));
  EXPECT_TRUE(db->isTranscriptExtracted(noAudio));
  const auto longSegments = db->getTranscriptForMedia(longOne);
  // Its second window (30 s to 35 s) is the silence the speech was padded with.
  ASSERT_EQ(longSegments.size(), 2u);
  // An end at 2 s puts the last segment in the first window, so the second window added none.
  EXPECT_EQ(longSegments[1].endMs, 2'000);

  // What was said is found by the transcript search.
  const auto matches = db->searchTranscriptsByFts(SearchIndexRead::transcriptFtsExpression(QStringLiteral("hello")), 40);
  // A set, because several segments of one video may match and the order of the matches does not
  // matter here.
  std::set<qint64> found;
  for (const auto& match : matches) found.insert(match.mediaId);
  EXPECT_EQ(found, (std::set<qint64>{spoken, longOne}));

  // Three completed videos and the batch total make four entries; the skipped video has none of
  // its own and shows only in the total. Entries follow the processing order, so index 1 is the
  // silent video and index 2 the long one.
  ASSERT_EQ(tracked.size(), 4u);
  EXPECT_EQ(tracked[2].first, QStringLiteral("video_transcription_completed"));
  EXPECT_EQ(tracked[2].second.value(QStringLiteral("chunks_processed")).toInt(), 2);
  EXPECT_EQ(tracked[2].second.value(QStringLiteral("chunks_skipped_nospeech")).toInt(), 1);
  EXPECT_EQ(tracked[2].second.value(QStringLiteral("video_duration_ms")).toInteger(), 35'000);
  EXPECT_EQ(tracked[1].second.value(QStringLiteral("chunks_skipped_nospeech")).toInt(), 1);
  EXPECT_EQ(tracked[3].first, QStringLiteral("video_transcription_batch_completed"));
  EXPECT_EQ(tracked[3].second.value(QStringLiteral("transcribed")).toInt(), 3);
  EXPECT_EQ(tracked[3].second.value(QStringLiteral("skipped")).toInt(), 1);
  // The worker lived for the run only.
  EXPECT_EQ(counts.live(WorkerKind::Whisper), 0);

  // Nothing is left to do: no event, no analytics.
  events.clear();
  // events was cleared but tracked was not, so its size must stay at 4.
  EXPECT_EQ(await(pipeline->run()), (TranscriptionRunResult{0, 0}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(tracked.size(), 4u);
}

TEST_F(TranscriptionPipelineTest, AFailedWorkerStartEndsTheRunAndLeavesTheVideosToDo) {
  addVideo("spoken.mp4", 400);
  // The asset folder does not exist either, so the worker cannot start.
  process = std::make_unique<WhisperTranscriptionProcess>(
      WorkerEnvironment{&counts, &timers}, BundledAssetLocations{"/nonexistent/bin/zentu", "/nonexistent"});
  // SetUp's pipeline was built on the process replaced above, so a new one is needed to use this
  // process.
  pipeline = TranscriptionPipelineService::production(
      [this](const QString& name, const QJsonObject& properties) { tracked.emplace_back(name, properties); }, extractor,
      *db, QStringLiteral("/nonexistent/decoder.onnx"), QStringLiteral("/nonexistent/encoder.onnx"),
      [](MediaItem item) -> QCoro::Task<std::optional<QString>> { co_return item.filePath; }, *process,
      {&clock, &timers, [this](const QString& line) { errorLines.push_back(line); }});
  EXPECT_EQ(await(pipeline->run()), (TranscriptionRunResult{0, 0}));
  ASSERT_EQ(errorLines.size(), 1u);
  EXPECT_TRUE(errorLines[0].startsWith(QStringLiteral("[transcription pipeline] whisper spawn failed: ")));
  // The video still counts as missing its transcript, so a later run can pick it up.
  EXPECT_EQ(db->countMediaMissingTranscripts(), 1);
}

// The cases fit 180 s plus three times the duration, but never under 300 s. For 41 s that is 180 +
// 123 = 303 s, and for 600 s it is 180 + 1800 = 1980 s. At 39.9 s the sum is 299.7 s, so the
// minimum applies; 40 s is exactly where both meet. An unknown duration gets the minimum.
TEST_F(TranscriptionPipelineTest, StallLimits) {
  struct Case {
    std::optional<qint64> durationMs;
    qint64 limitMs;
  };
  for (const Case& c : {Case{39'900, 300'000}, Case{40'000, 300'000}, Case{std::nullopt, 300'000},
                        Case{41'000, 303'000}, Case{600'000, 1'980'000}, Case{60'000, 360'000}}) {
    EXPECT_EQ(TranscriptionPipelineService::defaultTranscribeTimeout(c.durationMs), c.limitMs);
  }
}

TEST_F(TranscriptionPipelineTest, AfterShutdownNothingRuns) {
  addVideo("spoken.mp4", 400);
  // shutdown gives no value and await needs one, hence the wrapper returning bool. The lambda
  // object lives until the whole statement ends, so its captures stay valid while await pumps; a
  // task kept for later would outlive them.
  await([&]() -> QCoro::Task<bool> {
    co_await pipeline->shutdown();
    co_return true;
  }());
  // A video is waiting, so the empty result comes from the shutdown and not from a lack of work.
  EXPECT_EQ(await(pipeline->run()), (TranscriptionRunResult{0, 0}));
  EXPECT_EQ(await(pipeline->drain()), (TranscriptionDrainResult{1, 0, 0}));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace zentu
