// SPDX-License-Identifier: GPL-3.0-or-later
// The video transcription section of Settings, driven headlessly: the status line and the
// poster-only note over a real library, the switch with the speech models already there or
// fetched from the real cloud stand-in (or a scripted server that fails or stays silent), the
// analytics it records, and the counts refreshed by the pipeline's events.

#include "app/screens/settings/video_transcription_section.h"
#include "support/analytics_events.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/inference/model_files.h"
#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "app/services/inference/download_test_server.h"
#include "app/services/library/sqlite_work_counter.h"
#include "app/widgets/toggle_switch.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// A track beside the video, whole; only the speech worker would read it.
class TrackBeside final : public ExtractedAudio {
 public:
  // The path is all this track carries. The tests never create the .wav file it names, so a run
  // has to end before its contents are needed.
  explicit TrackBeside(QString path) : _path(std::move(path)) {}
  QString path() const override { return _path; }
  // Reporting no failure is what lets the pipeline go on from the extraction to its speech worker.
  std::optional<AudioExtractionException> failure() const override { return std::nullopt; }

 private:
  QString _path;
};

// No audio unless a test gives its videos some: the section uses only the pipeline's events and
// whether its speech worker starts.
class NoAudio final : public AudioExtractor {
 public:
  // The flag is read at each call, so a test can switch the tracks on after the pipeline has been
  // built. Without it the answer is a null pointer, meaning a video with no audio, and not an
  // error.
  QCoro::Task<std::unique_ptr<ExtractedAudio>> extractAudio(QString videoPath) override {
    if (!tracks) co_return std::unique_ptr<ExtractedAudio>();
    co_return std::make_unique<TrackBeside>(videoPath + QStringLiteral(".wav"));
  }
  bool tracks = false;
};

// Real services over one database, all on the same manual clock and timers, so time moves only
// when a test moves it. The model service is left unset, because each test first decides which
// server it fetches from.
class VideoTranscriptionSectionTest : public ::testing::Test {
 protected:
  VideoTranscriptionSectionTest() {
    // With a library in memory the tests can read the counts straight after building a controller.
    // The last test opens one in a file and has to wait for them.
    db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &clock;
    environment.osVersion = QStringLiteral("debian 12");
    analytics = std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0+1"), *db, QString(),
                                                   environment);
    TranscriptionPipelineService::Environment pipelineEnvironment;
    pipelineEnvironment.clock = &clock;
    pipelineEnvironment.timers = &timers;
    // Jobs are dropped by the first callback and a video resolves to its own path. The last
    // callback has no co_return, so it is a plain function that throws at the call itself: a run
    // that gets as far as starting the speech worker finds a model that does not load.
    pipeline = std::make_unique<TranscriptionPipelineService>(
        [](const QString&, const QJsonObject&) {}, audio, *db,
        [](MediaItem item) -> QCoro::Task<std::optional<QString>> { co_return item.filePath; },
        []() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> { throw std::runtime_error("no worker here"); },
        pipelineEnvironment);
  }

  QString modelsFolder() const { return dir.filePath(QStringLiteral("models")); }
  // Call this before makeController(), which hands the service on. A later call would destroy the
  // service that a controller has already been given.
  void useModelsFrom(const QString& baseUrl) {
    ModelDownloadService::Options options;
    options.timers = &timers;
    options.clock = &clock;
    models = std::make_unique<WhisperModelService>(modelsFolder(), fixedModelStore(baseUrl), options);
  }
  // Files of the listed sizes, with no model data in them, are enough for the service to count the
  // models as downloaded. Nothing in these tests loads them.
  void placeModels() {
    QDir().mkpath(modelsFolder());
    for (const ModelFile& model : {model_files::speechEncoder(), model_files::speechDecoder()}) {
      QFile file(QDir(modelsFolder()).filePath(model.fileName));
      // A failed ASSERT leaves only this helper; the test that called it runs on and then fails at
      // its own checks too.
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_TRUE(file.resize(model.size));
    }
  }
  std::unique_ptr<VideoTranscriptionController> makeController() {
    // A default for the tests that are not about downloading. It is built late so that an earlier
    // useModelsFrom() wins.
    if (!models) useModelsFrom(QStringLiteral("http://127.0.0.1:9"));
    return std::make_unique<VideoTranscriptionController>(*db, *analytics, *models, *pipeline, clock);
  }
  // Adds one video with its own path and hash, numbered by a counter. The first is /videos/1.mp4
  // with a hash of 63 zeros and a 1; the tenth ends in "a", since the number is written in base
  // 16.
  qint64 addVideo(bool transcribed = false, bool posterOnly = false) {
    MediaItem item;
    item.filePath = QStringLiteral("/videos/%1.mp4").arg(++_items);
    item.fileHash = QStringLiteral("%1").arg(_items, 64, 16, QLatin1Char('0'));
    item.mediaType = QStringLiteral("video");
    item.videoPosterOnly = posterOnly ? 1 : 0;
    const qint64 id = db->insertMedia(item);
    // An empty list of segments still marks the video as transcribed, as for a video in which
    // nobody speaks. The counts depend on this mark, not on there being any text.
    if (transcribed) db->insertTranscriptSegments(id, {});
    return id;
  }
  // The event's own properties, without those the analytics service adds to every event.
  static QJsonObject own(const AnalyticsEvent& event, const QStringList& keys) {
    QJsonObject picked;
    // A property that the event lacks reads as undefined, and inserting undefined leaves the key
    // out. A missing property therefore makes the comparison fail and is not mistaken for null.
    for (const QString& key : keys) picked.insert(key, event.properties.value(key));
    return picked;
  }
  std::vector<AnalyticsEvent> events(const QString& name) const {
    // Inside this namespace a bare testing:: means zentu::testing, which is why the GoogleTest
    // names are written with leading colons. The events are read from the queue, so nothing has to
    // be sent.
    return testing::eventsNamed(analytics->queue(), name);
  }

  QTemporaryDir dir;
  ManualClock clock{1'700'000'000'000};
  ManualTimerSource timers;
  // The order of these members matters: they are destroyed from the last to the first, so the
  // database, clock and timers outlive the services built on them.
  std::unique_ptr<DatabaseService> db;
  std::unique_ptr<AnalyticsService> analytics;
  NoAudio audio;
  std::unique_ptr<TranscriptionPipelineService> pipeline;
  std::unique_ptr<WhisperModelService> models;

 private:
  int _items = 0;
};

// One library and the texts expected for it. The transcribed videos are among the real ones, while
// the poster-only videos come on top of them.
struct DisplayCase {
  const char* name;
  bool enabled;
  int real;
  int transcribed;
  int posterOnly;
  QString line;
  QString note;
};

class VideoTranscriptionDisplayTest : public VideoTranscriptionSectionTest,
                                      public ::testing::WithParamInterface<DisplayCase> {};

// The switch and the videos are stored before the controller is made, so this checks what it reads
// at its start and not how it follows changes.
TEST_P(VideoTranscriptionDisplayTest, ShowsTheFirstStatusRuleThatAppliesAndThePosterNote) {
  const DisplayCase& shown = GetParam();
  db->setVideoTranscriptionEnabled(shown.enabled);
  // The first videos are the transcribed ones: with 3 real and 2 transcribed, indexes 0 and 1 are
  // marked and 2 is not, which gives "2 of 3".
  for (int i = 0; i < shown.real; ++i) addVideo(i < shown.transcribed);
  for (int i = 0; i < shown.posterOnly; ++i) addVideo(false, true);
  auto controller = makeController();
  EXPECT_EQ(controller->enabled(), shown.enabled);
  EXPECT_EQ(controller->statusLine(), shown.line);
  EXPECT_EQ(controller->posterOnlyNote(), shown.note);

  VideoTranscriptionSection section(*controller);
  EXPECT_EQ(section.findChild<ToggleSwitch*>(QStringLiteral("videoTranscriptionSwitch"))->isChecked(), shown.enabled);
  EXPECT_EQ(section.findChild<ToggleSwitch*>(QStringLiteral("videoTranscriptionSwitch"))->accessibleName(),
            QStringLiteral("Search spoken words in videos"));
  EXPECT_EQ(section.findChild<QLabel*>(QStringLiteral("videoTranscriptionStatus"))->text(), shown.line);
  auto* note = section.findChild<QLabel*>(QStringLiteral("videoTranscriptionPosterNote"));
  // The section is never shown here, so isVisible() would be false for every child. isHidden()
  // tells whether the label itself was hidden.
  EXPECT_EQ(note->isHidden(), shown.note.isEmpty());
}

const QString kIdle = QStringLiteral("Find videos by what people say in them");
const QString kOneNote = QStringLiteral(
    "1 of your video is stored in iCloud and not downloaded to this Mac. Spoken words in those videos become "
    "searchable once they're downloaded here.");
// A count above 999 is grouped, so 1234 reads as "1,234", and the verb turns plural.
const QString kManyNote = QStringLiteral(
    "1,234 of your videos are stored in iCloud and not downloaded to this Mac. Spoken words in those videos become "
    "searchable once they're downloaded here.");

// The cases follow the order of the rules. Off beats any counts and hides the note even with a
// poster-only video; no videos at all gives the idle line; posters alone give their own line.
// Poster-only videos stay out of the total: 3 real and 1 poster-only is still "of 3", with the
// words "on this Mac" added.
INSTANTIATE_TEST_SUITE_P(
    Lines, VideoTranscriptionDisplayTest,
    ::testing::Values(DisplayCase{"Off", false, 3, 1, 1, kIdle, QString()},
                      DisplayCase{"OnWithoutVideos", true, 0, 0, 0, kIdle, QString()},
                      DisplayCase{"OnAllOnThisComputer", true, 3, 2, 0, QStringLiteral("2 of 3 videos transcribed"),
                                  QString()},
                      DisplayCase{"OnSomePosterOnly", true, 3, 1, 1,
                                  QStringLiteral("1 of 3 videos on this Mac transcribed"), kOneNote},
                      DisplayCase{"OnOnlyPosters", true, 0, 0, 1234,
                                  QStringLiteral("Your videos are stored in iCloud, not on this Mac"), kManyNote}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

TEST_F(VideoTranscriptionSectionTest, TurningOnWithTheModelsThereShowsTheCountsAtOnceWithoutADownload) {
  placeModels();
  addVideo(true);
  addVideo();
  auto controller = makeController();
  // With both files in place nothing is left to fetch, so the counts are there as soon as this
  // task ends.
  awaitTask(controller->setEnabled(true));
  EXPECT_TRUE(db->isVideoTranscriptionEnabled());
  EXPECT_FALSE(controller->downloading());
  EXPECT_EQ(controller->statusLine(), QStringLiteral("1 of 2 videos transcribed"));
  ASSERT_EQ(events(QStringLiteral("video_transcription_enabled")).size(), 1u);
  EXPECT_EQ(own(events(QStringLiteral("video_transcription_enabled"))[0], {QStringLiteral("model_already_downloaded")}),
            (QJsonObject{{QStringLiteral("model_already_downloaded"), true}}));
  EXPECT_TRUE(events(QStringLiteral("whisper_model_download_started")).empty());

  awaitTask(controller->setEnabled(false));
  EXPECT_FALSE(db->isVideoTranscriptionEnabled());
  EXPECT_EQ(controller->statusLine(), kIdle);
  ASSERT_EQ(events(QStringLiteral("video_transcription_disabled")).size(), 1u);
  // The event carries the number of videos transcribed when the switch was turned off, 1 of the 2
  // here.
  EXPECT_EQ(own(events(QStringLiteral("video_transcription_disabled"))[0], {QStringLiteral("videos_transcribed")}),
            (QJsonObject{{QStringLiteral("videos_transcribed"), 1}}));
}

TEST_F(VideoTranscriptionSectionTest, TurningOnWithoutTheModelsFetchesThemWithProgressAndThenShowsTheCounts) {
  CloudStandinProcess standin;
  useModelsFrom(standin.baseUrl());
  addVideo();
  auto controller = makeController();
  VideoTranscriptionSection section(*controller);
  QStringList lines;
  // Keeps the line after every change, because the progress lines are gone again by the time the
  // download has ended.
  QObject::connect(controller.get(), &VideoTranscriptionController::changed, controller.get(),
                   [&] { lines << controller->statusLine(); });
  // Through the switch, as the user turns it.
  section.findChild<ToggleSwitch*>(QStringLiteral("videoTranscriptionSwitch"))->click();
  // The click gives no task to await, so the event loop is run until the completed event is
  // queued. That event comes after both files, hence the separate time limit.
  ASSERT_TRUE(pumpUntil([&] { return !events(QStringLiteral("whisper_model_download_completed")).empty(); }, 60'000));

  EXPECT_TRUE(db->isVideoTranscriptionEnabled());
  EXPECT_FALSE(controller->downloading());
  const qint64 encoderSize = model_files::speechEncoder().size;
  const qint64 decoderSize = model_files::speechDecoder().size;
  EXPECT_EQ(own(events(QStringLiteral("video_transcription_enabled"))[0], {QStringLiteral("model_already_downloaded")}),
            (QJsonObject{{QStringLiteral("model_already_downloaded"), false}}));
  const auto started = events(QStringLiteral("whisper_model_download_started"));
  // One started event for each file, the encoder first, each with the size of its own file and not
  // the sum of both.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(own(started[0], {QStringLiteral("total_bytes")}),
            (QJsonObject{{QStringLiteral("total_bytes"), encoderSize}}));
  EXPECT_EQ(own(started[1], {QStringLiteral("total_bytes")}),
            (QJsonObject{{QStringLiteral("total_bytes"), decoderSize}}));
  // The first completed event already has the decoder's size, so the end of the encoder records
  // none. The duration is 0 because the manual clock stands still during the real transfer.
  EXPECT_EQ(own(events(QStringLiteral("whisper_model_download_completed"))[0],
                {QStringLiteral("duration_ms"), QStringLiteral("total_bytes")}),
            (QJsonObject{{QStringLiteral("duration_ms"), 0}, {QStringLiteral("total_bytes"), decoderSize}}));
  // The line went from the unknown total through the progress back to the counts.
  ASSERT_GE(lines.size(), 3);
  EXPECT_THAT(lines, ::testing::Contains(QStringLiteral("Setting up… 0 MB of ? MB")));
  // One arg() fills both places marked %1. The size is rounded to whole units of 1,048,576 bytes,
  // with halves going up: 1,572,864 bytes would read as 2 MB.
  EXPECT_THAT(lines, ::testing::Contains(QStringLiteral("Setting up… %1 MB of %1 MB")
                                             .arg(std::llround(double(decoderSize) / 1'048'576))));
  EXPECT_EQ(section.findChild<QLabel*>(QStringLiteral("videoTranscriptionStatus"))->text(),
            QStringLiteral("0 of 1 videos transcribed"));
  EXPECT_TRUE(QFile::exists(models->encoderModelPath()));
  EXPECT_TRUE(QFile::exists(models->decoderModelPath()));
}

TEST_F(VideoTranscriptionSectionTest, AFailedDownloadLeavesTheSwitchOnAndRecordsTheFailure) {
  DownloadTestServer missing;  // 404 for every file
  useModelsFrom(missing.baseUrl());
  addVideo();
  auto controller = makeController();
  awaitTask(controller->setEnabled(true));
  // Turning the switch on does not wait for the download, so the failure arrives later and has to
  // be pumped for.
  ASSERT_TRUE(pumpUntil([&] { return !events(QStringLiteral("whisper_model_download_failed")).empty(); }));
  EXPECT_TRUE(controller->enabled());
  EXPECT_TRUE(db->isVideoTranscriptionEnabled());
  EXPECT_FALSE(controller->downloading());
  // After the failure the line falls back to the counts, as if no download had been tried. The
  // wish to transcribe stays stored.
  EXPECT_EQ(controller->statusLine(), QStringLiteral("0 of 1 videos transcribed"));
  EXPECT_EQ(own(events(QStringLiteral("whisper_model_download_failed"))[0],
                {QStringLiteral("error"), QStringLiteral("bytes_downloaded")}),
            (QJsonObject{{QStringLiteral("error"), QStringLiteral("DownloadNotFoundException")},
                         {QStringLiteral("bytes_downloaded"), 0}}));
}

TEST_F(VideoTranscriptionSectionTest, TurningOffDuringTheDownloadStopsItAndAnUnknownTotalShowsAQuestionMark) {
  DownloadTestServer silent;
  // The request is taken and never answered, which keeps the download running for as long as the
  // test needs it.
  silent.handler = [](const DownloadRequest&) {
    DownloadReply reply;
    reply.silent = true;
    return reply;
  };
  useModelsFrom(silent.baseUrl());
  auto controller = makeController();
  QStringList lines;
  QObject::connect(controller.get(), &VideoTranscriptionController::changed, controller.get(),
                   [&] { lines << controller->statusLine(); });
  awaitTask(controller->setEnabled(true));
  ASSERT_TRUE(pumpUntil([&] { return !silent.requests.empty(); }));
  EXPECT_TRUE(controller->downloading());
  // Before the download has told its size, and after (the stand-in's small file).
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[1], QStringLiteral("Setting up… 0 MB of ? MB"));
  // The server has sent nothing yet, so this total comes from the listed size of the model and not
  // from a reply.
  EXPECT_EQ(controller->totalBytes(), model_files::speechEncoder().size);

  awaitTask(controller->setEnabled(false));
  EXPECT_FALSE(controller->downloading());
  EXPECT_FALSE(db->isVideoTranscriptionEnabled());
  // The connection is closed: the download is over, not merely unwatched.
  ASSERT_TRUE(pumpUntil([&] { return silent.closedConnections > 0; }));
  // Ten minutes on the timers given to the download service: a retry or timeout still pending
  // after the stop would fire now and record an event.
  timers.advanceMs(10 * 60 * 1000);
  EXPECT_TRUE(events(QStringLiteral("whisper_model_download_failed")).empty());
  EXPECT_TRUE(events(QStringLiteral("whisper_model_download_completed")).empty());
}

// The pipeline's speech worker cannot start here: with the switch on, that is what the section
// says instead of the counts.
TEST_F(VideoTranscriptionSectionTest, ASpeechModelThatDidNotLoadIsSaidWhileTheSwitchIsOn) {
  // Stored directly and not through setEnabled(), so that no model download starts and changes the
  // line.
  db->setVideoTranscriptionEnabled(true);
  addVideo();
  auto controller = makeController();
  VideoTranscriptionSection section(*controller);
  auto* status = section.findChild<QLabel*>(QStringLiteral("videoTranscriptionStatus"));
  // With a track to transcribe the run reaches the speech worker, whose factory throws. Without
  // one it would not try to load the model.
  audio.tracks = true;
  const TranscriptionRunResult ran = awaitTask(pipeline->run());
  (void)ran;
  EXPECT_EQ(controller->statusLine(), VideoTranscriptionController::kModelFailedLine);
  EXPECT_EQ(status->text(), VideoTranscriptionController::kModelFailedLine);
  // Off comes before the failure in the order of the rules, so the idle line returns although the
  // model still did not load.
  awaitTask(controller->setEnabled(false));
  EXPECT_EQ(status->text(), VideoTranscriptionController::kIdleLine);
}

TEST_F(VideoTranscriptionSectionTest, ThePipelinesCompletionsRefreshTheCounts) {
  db->setVideoTranscriptionEnabled(true);
  const qint64 first = addVideo();
  addVideo();
  auto controller = makeController();
  EXPECT_EQ(controller->statusLine(), QStringLiteral("0 of 2 videos transcribed"));
  db->insertTranscriptSegments(first, {});
  // The events are emitted by hand and the pipeline does not run. The transcript is already
  // stored, yet progress within a video does not count again: the line stays at "0 of 2" until a
  // completion.
  emit pipeline->pipelineEvent(TranscriptionPipelineEvent{TranscriptionPipelineEvent::Kind::VideoProgress, 0});
  EXPECT_EQ(controller->statusLine(), QStringLiteral("0 of 2 videos transcribed"));
  emit pipeline->pipelineEvent(TranscriptionPipelineEvent{TranscriptionPipelineEvent::Kind::VideoCompleted, first});
  EXPECT_EQ(controller->statusLine(), QStringLiteral("1 of 2 videos transcribed"));
  const qint64 third = addVideo();
  db->insertTranscriptSegments(third, {});
  // The end of a batch names no video and makes the controller count everything again, so the
  // video added since then raises the total from 2 to 3 as well.
  emit pipeline->pipelineEvent(TranscriptionPipelineEvent{TranscriptionPipelineEvent::Kind::BatchCompleted, 0});
  EXPECT_EQ(controller->statusLine(), QStringLiteral("2 of 3 videos transcribed"));
}

// The counts step through every video: in a library in a file they are read on a worker, and a
// burst of refreshes keeps the counts shown and ends on the latest.
TEST_F(VideoTranscriptionSectionTest, TheCountsOfALibraryInAFileAreReadOffTheEventLoopAndEndOnTheLatest) {
  auto library = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  library->setVideoTranscriptionEnabled(true);
  // addVideo() writes to the member, so the library in the file takes its place for a moment. The
  // services refer to the database object and not to this pointer, so the swap does not touch
  // them.
  std::swap(db, library);
  const qint64 first = addVideo();
  addVideo();
  std::swap(db, library);
  if (!models) useModelsFrom(QStringLiteral("http://127.0.0.1:9"));
  // Made before the controller, so that the controller's first read is recorded too.
  const SqliteStatementRecorder recorder;
  VideoTranscriptionController controller(*library, *analytics, *models, *pipeline, clock);
  // The read runs on a worker and its answer comes back through the event loop, so the total is
  // not there yet when the constructor returns.
  ASSERT_TRUE(pumpUntil([&] { return controller.progress().total == 2; }));
  EXPECT_EQ(controller.statusLine(), QStringLiteral("0 of 2 videos transcribed"));

  library->insertTranscriptSegments(first, {});
  for (int i = 0; i < 10; ++i) {
    controller.refreshCounts();
    // The counts shown stay until the next are in: never none between.
    EXPECT_EQ(controller.progress().total, 2);
  }
  ASSERT_TRUE(pumpUntil([&] { return controller.progress().extracted == 1; }));
  // Gives a late answer from the burst the chance to arrive. An older one taken last would put the
  // line back to "0 of 2".
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(controller.statusLine(), QStringLiteral("1 of 2 videos transcribed"));
  int reads = 0;
  for (const auto& statement : recorder.all()) {
    // Picks out the count query by a piece of its SQL. If that query is reworded, this text has to
    // follow, or no read is found and the check on their number fails.
    if (statement.sql.find("SUM(transcript_extracted = 1") == std::string::npos) continue;
    // The test's own thread runs the event loop, so a count read on it would hold up the window.
    EXPECT_NE(statement.thread, std::this_thread::get_id());
    ++reads;
  }
  // The first read, then at least one more for the burst. How many more depends on the threads'
  // timing: a read that ends before its answer is awaited comes back at once and lets the next
  // call start another, which a loaded two-core machine does often; so no upper bound.
  EXPECT_GE(reads, 2);
}

}  // namespace
}  // namespace zentu::testing
