// SPDX-License-Identifier: GPL-3.0-or-later
// The query coordinator's three roads: the local plan, the cloud's reading of the query (against
// a scripted server on 127.0.0.1, its 2 s bound on virtual time) and the plain semantic
// fallback, with the signals that choose between them and the thinking flag's transitions.

#include "app/services/query/intelligence_coordinator.h"

#include "../cloud/api_test_support.h"
#include "app/models/utf8_texts.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/library_reader.h"
#include "app/services/library/sqlite_work_counter.h"
#include "app/services/query/search_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QTemporaryDir>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace zentu {
namespace {

using testing::awaitTask;
using testing::FixedToken;
using testing::ManualTimerSource;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::SqliteStatementRecorder;
using Behaviour = ScriptedReply::Behaviour;

// A fixture library with two pictures, a search service over their vectors, and an API client
// pointed at the scripted server. Tests build a coordinator with make(), send text through run(),
// then check the path in the answer, the plans the runner was given (ranPlans), the requests the
// server saw and the changes of the thinking flag. An empty ranPlans therefore means that no
// filter plan was run. Tests that need the real plan engine call IntelligenceCoordinator::create
// instead of make().
class CoordinatorTest : public ::testing::Test {
 public:
  // Member order matters from here down: each member is built from ones above it (folders from
  // dir, db from folders and clock, api from server, token and timers) and is destroyed before
  // them. Moving one above what it uses would hand it an object that is not yet built.
  QTemporaryDir dir;
  AppFolders folders{dir.path()};
  // 2025-03-15 12:00 UTC, a Saturday.
  ManualClock clock{1'742'040'000'000};
  // Time for the API client and the search service moves when a test advances it, so the 2 s bound
  // on a cloud call can be passed without waiting.
  ManualTimerSource timers;
  std::unique_ptr<DatabaseService> db = awaitTask(DatabaseService::open(folders, clock));
  ScriptedServer server;
  FixedToken token;
  ApiService api{server.baseUrl(), token.provider(), &timers};
  std::unique_ptr<SearchService> searchService;
  // Copies of the plans in the order the runner got them, taken before any result is made, so a
  // test can check limits and filters exactly as the coordinator settled them.
  std::vector<query::QueryPlan> ranPlans;
  std::optional<qint64> matchesCounted;  // what the plan runner says it counted
  // Holds changes and not the starting value: one cloud call leaves {true, false}, and a query
  // that never raises the flag leaves it empty.
  std::vector<bool> thinkingChanges;

  // The two vectors stand at right angles and the encoder below gives {1, 0} for any text. So
  // "sunset" matches whatever is searched for in full, and "forest" not at all. The rows are
  // written before SearchService::load so that the load finds them.
  CoordinatorTest() {
    // The default reply is a dropped connection. A test that scripts nothing gets a failing cloud
    // call, so it cannot reach the cloud path by accident.
    server.always(ScriptedReply::misbehave(Behaviour::drop));
    const qint64 sunset = addImage(QStringLiteral("sunset"));
    addEmbedding(sunset, {1.0f, 0.0f});
    addEmbedding(addImage(QStringLiteral("forest")), {0.0f, 1.0f});
    searchService = awaitTask(SearchService::load(
        *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers));
  }

  // Inserts an item without a vector and returns its row id. The path comes from the name, so a
  // test can look the item up again, as "/photos/sunset.jpg".
  qint64 addImage(const QString& name, const QString& type = QStringLiteral("image")) {
    MediaItem item;
    item.filePath = QStringLiteral("/photos/") + name + QStringLiteral(".jpg");
    // The name's hash in base 16, padded on the left with zeros to 64 characters. Different names
    // give different hashes here without any file being read, and the same name gives the same one
    // again.
    item.fileHash = QStringLiteral("%1").arg(qHash(name), 64, 16, QChar(u'0'));
    item.mediaType = type;
    item.indexedAt = 1;
    return db->insertMedia(item);
  }

  // The media row must exist first, as its id is the key of the record. The record carries
  // kSearchModelId, the model id the search service's vectors are stored under.
  void addEmbedding(qint64 mediaId, std::vector<float> vector) {
    EmbeddingRecord record;
    record.mediaId = mediaId;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = std::move(vector);
    record.createdAt = 1;
    db->upsertEmbedding(record);
  }

  std::unique_ptr<IntelligenceCoordinator> make(bool cloudPathEnabled, LibraryReader* reader = nullptr) {
    // The lambda is a coroutine: its captured this lives in the closure and not in the coroutine's
    // frame, so the closure has to stay alive while the body runs. It is moved into the
    // coordinator below.
    PlanRunner runner = [this](query::QueryPlan plan) -> QCoro::Task<IntelligenceResult> {
      ranPlans.push_back(plan);
      IntelligenceResult result;
      result.photos.push_back({99, 0.5});
      result.totalMatches = matchesCounted;
      result.interpretation = QString::fromStdString(plan.interpretation);
      result.unavailableDimensions = qtTexts(plan.unavailableDimensions);
      co_return result;
    };
    // The zone is fixed at UTC to go with the fixed clock, so words about dates do not depend on
    // the zone of the machine that runs the tests.
    auto coordinator = std::make_unique<IntelligenceCoordinator>(api, cloudPathEnabled, *db, std::move(runner),
                                                                 *searchService, clock, QTimeZone(QByteArray("UTC")), reader);
    // Connected before the coordinator is handed out, so no change is missed. The slot writes to
    // the fixture, which outlives the coordinators because tests keep them in local variables.
    QObject::connect(&coordinator->cloudThinking(), &BoolNotifier::changed,
                     [this](bool value) { thinkingChanges.push_back(value); });
    return coordinator;
  }

  // Runs one query to its end on the calling thread. topN is the count the caller wants; it
  // becomes the plan's limit when the query names none, which is why tests pass 50 to tell it from
  // the 20 used here.
  IntelligenceCoordinatorResult run(IntelligenceCoordinator& coordinator, const QString& text,
                                    const QString& toggle = QString(), qint64 topN = 20) {
    return awaitTask(coordinator.execute(text, toggle, topN, SearchSensitivity::looselyRelated));
  }

  // Gives the same plan for all requests that follow, replacing the dropped connection set in the
  // constructor. Call it before the query is run.
  void answerDecomposition(const nlohmann::ordered_json& plan) { server.always(ScriptedReply::json(plan)); }
};

// Three spaces are left empty by trimming. The path still reads pureSigLip, but no search is made:
// the result has no photos although the library has a picture that matches any text.
TEST_F(CoordinatorTest, BlankTextAnswersNothingAndCallsNothing) {
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("   "));
  EXPECT_EQ(answer.path, IntelligencePath::pureSigLip);
  EXPECT_TRUE(answer.result.photos.empty());
  EXPECT_TRUE(answer.result.interpretation.isEmpty());
  EXPECT_TRUE(answer.result.unavailableDimensions.empty());
  EXPECT_TRUE(server.requests.empty());
  EXPECT_TRUE(ranPlans.empty());
}

TEST_F(CoordinatorTest, AWordWithoutFiltersFallsBackToSemanticSearch) {
  auto coordinator = make(true);
  // The spaces around the word are trimmed before it is searched and quoted, so the interpretation
  // ends in "sunset" with nothing after it.
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral(" sunset "));
  EXPECT_EQ(answer.path, IntelligencePath::pureSigLip);
  EXPECT_EQ(answer.result.interpretation, QStringLiteral("Searching for: sunset"));
  ASSERT_FALSE(answer.result.photos.empty());
  EXPECT_FALSE(answer.result.totalMatches) << "the semantic fallback counts nothing";
  EXPECT_TRUE(server.requests.empty()) << "no signal asked for the cloud";
  EXPECT_TRUE(ranPlans.empty());
}

// "The newest photo" is answered by one: no more matches are said to wait behind it.
TEST_F(CoordinatorTest, AnAskedCountIsAllTheAnswerCounts) {
  // The runner claims 40 matches in both runs. "The newest photo" asks for one, so the limit is 1
  // despite the wanted 50, and the total is brought down to 1. "Newest photos" names no count and
  // keeps the runner's 40. The runner returns a single photo both times, so the total is not
  // simply the number of photos returned.
  auto coordinator = make(false);
  matchesCounted = 40;
  const IntelligenceCoordinatorResult one = run(*coordinator, QStringLiteral("the newest photo"), QString(), 50);
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_EQ(ranPlans[0].limit, 1);
  EXPECT_EQ(one.result.totalMatches, 1);
  const IntelligenceCoordinatorResult all = run(*coordinator, QStringLiteral("newest photos"), QString(), 50);
  EXPECT_EQ(all.result.totalMatches, 40) << "without a count, more may be shown";
}

// "videos" becomes a filter with nothing left over, so no cloud call is needed even with that road
// on. The query names no limit, so the plan takes the caller's 50.
TEST_F(CoordinatorTest, AMediaTypeAloneRunsTheLocalPlanWithTheWantedCount) {
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("videos"), QString(), 50);
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_EQ(ranPlans[0].structuredFilters.file.mediaType, "video");
  EXPECT_EQ(ranPlans[0].limit, 50);
  EXPECT_EQ(ranPlans[0].decompositionSource, query::DecompositionSource::local);
}

// Nothing to select by and nothing for the picture model: the words ask for everything, which
// the plan without filters gives even where no picture has a vector.
TEST_F(CoordinatorTest, WordsThatOnlyAskRunThePlanOfEverything) {
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("show me everything"), QString(), 50);
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_TRUE(ranPlans[0].structuredFilters.isEmpty());
  EXPECT_TRUE(ranPlans[0].semanticQueries.empty());
  EXPECT_TRUE(server.requests.empty());
}

// Beside words that only ask, a word for photos selects the pictures taken (still pictures
// without the screenshots), which the plan gives with nothing for the picture model.
TEST_F(CoordinatorTest, WordsThatOnlyAskBesideTheWordForPhotosRunThePlanOfThePhotos) {
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("show me all my photos"), QString(), 50);
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  // The whole filter structure is compared, so a filter the words did not ask for would fail the
  // test as surely as a missing one.
  query::StructuredFilters photos;
  photos.file.mediaType = "image";
  photos.exclusions.resize(1);
  photos.exclusions[0].file.captureKind = "screenshot";
  EXPECT_EQ(ranPlans[0].structuredFilters, photos);
  EXPECT_TRUE(ranPlans[0].semanticQueries.empty());
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(CoordinatorTest, AHappyPhotoQueryIsExpandedWithTheChipPhrases) {
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("happy photos"));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  const query::QueryPlan& plan = ranPlans[0];
  // This check has to stop the test. With four entries, size() - 5 would wrap round to a huge
  // unsigned number, the loop below would not run at all, and the modes would go unchecked.
  ASSERT_GE(plan.semanticQueries.size(), 5u);
  // Looks at the last five entries and leaves open what may stand before them: with six entries it
  // checks indexes 1 to 5. The chip's phrases must be optional, so that a photo need not match all
  // of them.
  for (std::size_t i = plan.semanticQueries.size() - 5; i < plan.semanticQueries.size(); ++i) {
    EXPECT_EQ(plan.semanticQueries[i].mode, query::SemanticMode::optional);
  }
  EXPECT_EQ(plan.interpretation, "Showing photos that look happy: laughing, smiling, celebrations.");
}

// The comma in "videos, cats" is a sign that the local reading is not enough, so the cloud is
// asked. Its plan then goes through the same runner as a local one, marked with its source.
TEST_F(CoordinatorTest, TheCloudReadsAQueryTheParserCannotAndItsPlanRuns) {
  answerDecomposition({{"structured_filters", {{"file", {{"media_type", "video"}}}}},
                       {"semantic_queries", {{{"term", "cats"}, {"mode", "required"}}}},
                       {"limit", 50},
                       {"interpretation", "Cat videos"}});
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("videos, cats"), QString(), 20);
  EXPECT_EQ(answer.path, IntelligencePath::cloudFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  // The caller wanted 20 and the plan says 50. The wanted count replaces only a limit left at its
  // default.
  EXPECT_EQ(ranPlans[0].limit, 50) << "a cloud plan that names its own limit keeps it";
  EXPECT_EQ(ranPlans[0].decompositionSource, query::DecompositionSource::cloud);
  EXPECT_EQ(thinkingChanges, (std::vector<bool>{true, false}));
  ASSERT_EQ(server.requests.size(), 1u);
  // The query is sent as it was typed, with a context object beside it.
  EXPECT_EQ(server.requests[0].json()["query"], "videos, cats");
  EXPECT_TRUE(server.requests[0].json()["context"].is_object());
}

// One way for the cloud call to go wrong. The name becomes the end of the test's name, so it must
// be unique and hold only letters, digits or underscores, as GoogleTest requires.
struct CloudFailureCase {
  const char* name;
  std::function<void(ScriptedServer&)> script;
  bool late;  // the answer never comes; virtual time passes the 2 s bound
};

class CoordinatorCloudFailureTest : public CoordinatorTest, public ::testing::WithParamInterface<CloudFailureCase> {};

// However the call fails, the user gets the semantic fallback, no half-read plan reaches the
// runner, and the flag goes up and down exactly once.
TEST_P(CoordinatorCloudFailureTest, AnyCloudFailureFallsBackAndResetsTheFlag) {
  GetParam().script(server);
  auto coordinator = make(true);
  // The task is kept and not awaited at once, because in the late case the test must act while the
  // query is still under way.
  auto task = coordinator->execute(QStringLiteral("videos, cats"), QString(), 20, SearchSensitivity::looselyRelated);
  if (GetParam().late) {
    // Time may move only after the request has reached the server and hangs there. Advanced
    // sooner, it could pass before the call's timer was set, and the query would then wait for a
    // bound that is never reached.
    ASSERT_TRUE(testing::pumpUntil([&] { return server.hangingCount() == 1; }));
    EXPECT_TRUE(coordinator->cloudThinking().value());
    timers.advanceMs(2'000);
  }
  const IntelligenceCoordinatorResult answer = awaitTask(std::move(task));
  EXPECT_EQ(answer.path, IntelligencePath::pureSigLip);
  EXPECT_EQ(answer.result.interpretation, QStringLiteral("Searching for: videos, cats"));
  EXPECT_TRUE(ranPlans.empty());
  // Exactly one rise and one fall: a flag left up would show the user a cloud still thinking after
  // the answer is there.
  EXPECT_EQ(thinkingChanges, (std::vector<bool>{true, false}));
  EXPECT_FALSE(coordinator->cloudThinking().value());
}

// The cases cover a lost connection, an error status, bytes that are not HTTP, valid JSON that is
// a list and not an object, a plan whose term is a number, and silence. All but the last must fall
// back without virtual time moving, since the test advances it only where late is set.
INSTANTIATE_TEST_SUITE_P(
    Table, CoordinatorCloudFailureTest,
    ::testing::Values(
        CloudFailureCase{"Offline", [](ScriptedServer& s) { s.always(ScriptedReply::misbehave(Behaviour::drop)); }, false},
        CloudFailureCase{"ServerError", [](ScriptedServer& s) { s.always(ScriptedReply::json({{"detail", "down"}}, 500)); }, false},
        CloudFailureCase{"NotHttp", [](ScriptedServer& s) { s.always(ScriptedReply::misbehave(Behaviour::garbage)); }, false},
        CloudFailureCase{"NotAPlan", [](ScriptedServer& s) { s.always(ScriptedReply::raw(200, "[1, 2]")); }, false},
        CloudFailureCase{"PlanWithABadTerm",
                         [](ScriptedServer& s) { s.always(ScriptedReply::json({{"semantic_queries", {{{"term", 7}}}}})); }, false},
        CloudFailureCase{"SlowerThanTwoSeconds", [](ScriptedServer& s) { s.always(ScriptedReply::misbehave(Behaviour::hang)); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With the cloud road off the place stays unread. The fallback answers, but it carries over the
// dimension found by the local reading, so the user can still be told what was not understood. The
// flag never rises, as no call is made.
TEST_F(CoordinatorTest, WithTheCloudRoadOffAQueryItCannotReadFallsBackAndKeepsItsDimensions) {
  auto coordinator = make(false);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("beach in Tokyo"));
  EXPECT_EQ(answer.path, IntelligencePath::pureSigLip);
  EXPECT_EQ(answer.result.unavailableDimensions, std::vector<QString>{QStringLiteral("unrecognized_location")});
  EXPECT_TRUE(server.requests.empty());
  EXPECT_TRUE(thinkingChanges.empty());
  EXPECT_TRUE(ranPlans.empty());
}

// A word for photos selects the pictures taken, so a place the library lacks ranks inside them
// rather than sending the query elsewhere; the place is still said to be unread.
TEST_F(CoordinatorTest, WithTheCloudRoadOffAnUnknownPlaceRanksInsideThePhotosAndKeepsItsDimension) {
  auto coordinator = make(false);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("photos from Tokyo"));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  // The runner copies this from the plan, so it also shows that the plan itself was handed over
  // with the unread place noted.
  EXPECT_EQ(answer.result.unavailableDimensions, std::vector<QString>{QStringLiteral("unrecognized_location")});
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_EQ(ranPlans[0].structuredFilters.file.mediaType, "image");
  EXPECT_TRUE(server.requests.empty());
  EXPECT_TRUE(thinkingChanges.empty());
}

// "happy" has a chip and is answered locally; "sad" has none. The text has no comma, joining word
// or question in it, so it is the feeling that sends the query to the cloud.
TEST_F(CoordinatorTest, AFeelingWithoutAChipAsksTheCloud) {
  answerDecomposition({{"semantic_queries", {{{"term", "sad beach"}, {"mode", "required"}}}}});
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("sad beach"));
  EXPECT_EQ(answer.path, IntelligencePath::cloudFilterPlan);
}

// The cloud answers properly here, yet its plan is turned down: it selects by entity clusters
// alone, and neither picture in the library has a caption. The query falls back as it does after a
// failed call, with the flag raised and lowered once.
TEST_F(CoordinatorTest, ACloudPlanOfEntityClustersAloneNeedsCaptionsToRun) {
  answerDecomposition({{"structured_filters", {{"entity_clusters", {{"cluster_ids", {3}}}}}}});
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("our dog"));
  EXPECT_EQ(answer.path, IntelligencePath::pureSigLip) << "no image has a caption";
  EXPECT_EQ(thinkingChanges, (std::vector<bool>{true, false}));
}

// The coverage counts pass over every item: they are taken on a worker, never on the caller's
// (the UI thread's) connection.
TEST_F(CoordinatorTest, WithHalfTheImagesCaptionedAPlanOfEntityClustersRunsAndItsCountsAreTakenOnAWorker) {
  const SqliteStatementRecorder recorder;
  // The fixture's two pictures have no caption, so these two make it 2 of 4 images, which is half
  // and enough for the plan to run.
  db->updateCaption(addImage(QStringLiteral("dog")), QStringLiteral("a dog on a sofa"));
  db->updateCaption(addImage(QStringLiteral("cat")), QStringLiteral("a cat on a sofa"));
  answerDecomposition({{"structured_filters", {{"entity_clusters", {{"cluster_ids", {3}}}}}}});
  auto coordinator = make(true);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("our dog"));
  EXPECT_EQ(answer.path, IntelligencePath::cloudFilterPlan);
  int counts = 0;
  for (const auto& statement : recorder.all()) {
    // The coverage counts are known by this piece of their SQL. If that text changes in the
    // database code, it must change here too.
    if (statement.sql.find("caption IS NOT NULL") == std::string::npos) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id());
    ++counts;
  }
  // Without this the loop could match no statement and the thread check would pass having checked
  // nothing.
  EXPECT_GE(counts, 1);
}

// executePlan takes a ready plan and reads no text. The "videos" toggle sets the media type and
// drops the entity clusters and colours, while the plan's own limit of 12 stays. The cloud road is
// on, yet the flag does not move.
TEST_F(CoordinatorTest, ExecutePlanNarrowsToTheToggleAndNeverTouchesTheFlag) {
  auto coordinator = make(true);
  query::QueryPlan plan;
  plan.structuredFilters.entityClusters.clusterIds = std::vector<std::int64_t>{4};
  plan.structuredFilters.color.colors = {"red"};
  plan.limit = 12;
  const IntelligenceCoordinatorResult answer = awaitTask(coordinator->executePlan(plan, QStringLiteral("videos")));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_EQ(ranPlans[0].structuredFilters.file.mediaType, "video");
  EXPECT_FALSE(ranPlans[0].structuredFilters.entityClusters.clusterIds);
  EXPECT_TRUE(ranPlans[0].structuredFilters.color.colors.empty());
  EXPECT_EQ(ranPlans[0].limit, 12);
  EXPECT_TRUE(thinkingChanges.empty());
}

// Uses create() and so the real engine in place of the fixture's runner. The library holds two
// images and one video, so "videos" must give that one item and a count of 1.
TEST_F(CoordinatorTest, TheRealEngineAnswersTheLocalRoadAndCountsTheMatches) {
  const qint64 clip = addImage(QStringLiteral("clip"), QStringLiteral("video"));
  auto coordinator = IntelligenceCoordinator::create(api, *db, nullptr, *searchService, clock);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("videos"));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(answer.result.photos.size(), 1u);
  EXPECT_EQ(answer.result.photos[0].mediaId, clip);
  EXPECT_EQ(answer.result.totalMatches, 1);
  EXPECT_EQ(answer.result.interpretation, QStringLiteral("videos"));
}

// ---- without picture vectors

// A search service without a text model: it never holds vectors, though the library has some.
class NoPicturesTest : public CoordinatorTest {
 public:
  NoPicturesTest() {
    // The base constructor has already loaded a service with vectors; this replaces it before any
    // coordinator holds a reference to it. The empty encoder stands for the lack of a text model,
    // and the reload shows that the vectors in the database are still left out.
    searchService = std::make_unique<SearchService>(*db, QueryEncoder(), timers, QString());
    awaitTask(searchService->reload());
  }
};

TEST_F(NoPicturesTest, TheIndexStaysEmptyAndTheFallbackSaysTheWholeQueryWaits) {
  EXPECT_TRUE(searchService->matrix().empty());
  auto coordinator = make(false);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral(" sunset "));
  EXPECT_EQ(answer.path, IntelligencePath::pureSigLip);
  EXPECT_TRUE(answer.result.photos.empty());
  EXPECT_EQ(answer.result.interpretation, QStringLiteral("Searching for: sunset"));
  // The words that wait, then whether the whole query waits. It is true here, as nothing but the
  // missing picture index could have answered "sunset".
  EXPECT_EQ(answer.pictureWait, (PictureWait{{QStringLiteral("sunset")}, true}));
}

// "videos" can be answered without vectors and "sunset" cannot. The plan runs with the word taken
// out of both its semantic queries and its interpretation, so the answer does not claim to have
// searched for it. The word is reported as waiting, with false because part of the query was
// answered.
TEST_F(NoPicturesTest, LeftoverWordsLeaveThePlanAndWait) {
  auto coordinator = make(false);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("videos sunset"));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_TRUE(ranPlans[0].semanticQueries.empty());
  EXPECT_EQ(ranPlans[0].structuredFilters.file.mediaType, "video");
  EXPECT_EQ(ranPlans[0].interpretation, "videos");
  EXPECT_EQ(answer.pictureWait, (PictureWait{{QStringLiteral("sunset")}, false}));
}

// The notice of what waits quotes the words as the user typed them, though they are searched
// folded.
TEST_F(NoPicturesTest, TheWaitingWordsKeepTheUsersLetterCase) {
  auto coordinator = make(false);
  // Each pair is the query and the one entry expected to wait. Words read as filters or as filler
  // leave the text: "videos of the Sunset Glow" keeps "Sunset Glow". "Sunset over Lisbon" has no
  // such word and stays whole, as one entry.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("videos sunset"), QStringLiteral("sunset")},
      {QStringLiteral("videos of the Sunset Glow"), QStringLiteral("Sunset Glow")},
      {QStringLiteral("VIDEOS SUNSET"), QStringLiteral("SUNSET")},
      {QStringLiteral("Sunset over Lisbon"), QStringLiteral("Sunset over Lisbon")},
  };
  for (const auto& [query, words] : cases) {
    const IntelligenceCoordinatorResult answer = run(*coordinator, query);
    // Has to stop the test, since the next line reads through the optional.
    ASSERT_TRUE(answer.pictureWait.has_value()) << query.toStdString();
    EXPECT_EQ(answer.pictureWait->words, std::vector<QString>{words}) << query.toStdString();
  }
}

// A chip's feeling selects nothing by itself: the plan does not run, and the feeling waits.
TEST_F(NoPicturesTest, AFeelingAloneDoesNotRun) {
  auto coordinator = make(false);
  query::QueryPlan plan;
  plan.structuredFilters.feelings.recognized = "happy";
  // The phrase stands for what a chip adds to the plan. The wait must name the feeling, "happy",
  // and not this phrase, which the user never typed.
  plan.semanticQueries = {{"laughing friends", query::SemanticMode::optional}};
  const IntelligenceCoordinatorResult answer = awaitTask(coordinator->executePlan(plan, QString()));
  EXPECT_TRUE(ranPlans.empty());
  EXPECT_TRUE(answer.result.photos.empty());
  EXPECT_EQ(answer.pictureWait, (PictureWait{{QStringLiteral("happy")}, true}));
}

// The fallback would have had nothing to show, but the filter still selects the clip. "sunset" is
// reported as waiting and does not empty the result, nor does it bring in the picture of that
// name.
TEST_F(NoPicturesTest, TheRealEngineAnswersWhatTheFiltersSelect) {
  const qint64 clip = addImage(QStringLiteral("clip"), QStringLiteral("video"));
  auto coordinator = IntelligenceCoordinator::create(api, *db, nullptr, *searchService, clock);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("videos sunset"));
  ASSERT_EQ(answer.result.photos.size(), 1u);
  EXPECT_EQ(answer.result.photos[0].mediaId, clip);
  EXPECT_EQ(answer.pictureWait, (PictureWait{{QStringLiteral("sunset")}, false}));
}

// Words written in a photo need no picture index: a word found among them is answered by the
// photos that hold it, with the picture words still said to wait; a word found in none waits.
TEST_F(NoPicturesTest, AWordReadInAPhotoFindsItWithoutThePictureIndex) {
  // The item's name does not contain the word, so it can be found only by what is stored as
  // written in it. The stored "RECEIPT" must match the typed "receipt", so letter case does not
  // count.
  const qint64 receipt = addImage(QStringLiteral("till slip"));
  db->storeRecognisedText(receipt, QStringLiteral("eng"),
                          {RecognisedWord{QStringLiteral("RECEIPT"), 90, QRectF(0.1, 0.1, 0.2, 0.1)}});
  auto coordinator = IntelligenceCoordinator::create(api, *db, nullptr, *searchService, clock);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("receipt"));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  ASSERT_EQ(answer.result.photos.size(), 1u);
  EXPECT_EQ(answer.result.photos[0].mediaId, receipt);
  EXPECT_EQ(answer.pictureWait, (PictureWait{{QStringLiteral("receipt")}, false}));

  // The library has a file named sunset.jpg, but a file name is not a word written in a photo.
  // Nothing is found and the whole query waits.
  const IntelligenceCoordinatorResult sunset = run(*coordinator, QStringLiteral("sunset"));
  EXPECT_TRUE(sunset.result.photos.empty());
  EXPECT_EQ(sunset.pictureWait, (PictureWait{{QStringLiteral("sunset")}, true}));
}

// With the picture index, a word alone went to the plain picture search, which knows nothing of
// the words read in the photos: a word read in one runs the plan, which finds both.
TEST_F(CoordinatorTest, AWordReadInAPhotoIsFoundBesideThePictureMatches) {
  // This item gets no vector, so picture search cannot return it; only the word stored below can.
  // In turn sunset.jpg has no stored words and can come only from its vector.
  const qint64 receipt = addImage(QStringLiteral("till slip"));
  db->storeRecognisedText(receipt, QStringLiteral("eng"),
                          {RecognisedWord{QStringLiteral("sunset"), 90, QRectF(0.1, 0.1, 0.2, 0.1)}});
  auto coordinator = IntelligenceCoordinator::create(api, *db, nullptr, *searchService, clock);
  const IntelligenceCoordinatorResult answer = run(*coordinator, QStringLiteral("sunset"));
  EXPECT_EQ(answer.path, IntelligencePath::localFilterPlan);
  std::vector<qint64> ids;
  for (const RankedPhoto& photo : answer.result.photos) ids.push_back(photo.mediaId);
  const std::optional<MediaItem> sunsetPhoto = db->getMediaByPath(QStringLiteral("/photos/sunset.jpg"));
  ASSERT_TRUE(sunsetPhoto && sunsetPhoto->id);
  // Order counts: the picture match comes first, then the photo with the word in it. "forest" is
  // absent, as its vector has nothing in common with the query's.
  EXPECT_EQ(ids, (std::vector<qint64>{*sunsetPhoto->id, receipt}));
  EXPECT_FALSE(answer.pictureWait);
}

// "receipt" is near "recent", and beside a year it was taken for a slip of it and left out of the
// plan. Once a photo of the part searched has it written in it, it is the word searched for.
TEST_F(CoordinatorTest, AWordWrittenInAPhotoIsNoSlipForANameNearIt) {
  // The same coordinator answers both times and only the library changes in between. A word kept
  // from the first reading as a slip would therefore fail the second half.
  auto coordinator = make(false);
  run(*coordinator, QStringLiteral("receipt from 2023"));
  ASSERT_EQ(ranPlans.size(), 1u);
  EXPECT_TRUE(ranPlans[0].captionSearchTerms.empty());
  const qint64 slip = addImage(QStringLiteral("till slip"));
  db->storeRecognisedText(slip, QStringLiteral("eng"), {RecognisedWord{QStringLiteral("Receipt"), 90, QRectF(0, 0, 0.2, 0.1)}});
  run(*coordinator, QStringLiteral("receipt from 2023"));
  ASSERT_EQ(ranPlans.size(), 2u);
  // The stored "Receipt" lets the typed word stand, and it is searched in its folded form,
  // "receipt".
  EXPECT_EQ(ranPlans[1].captionSearchTerms, std::vector<std::string>{"receipt"});
}

// The override keeps what can apply to the chosen media type and drops the rest. A plan that
// already has that type comes back untouched, even with the transcript terms that an open plan
// loses under "photos"; "all" changes nothing either.
TEST(CoordinatorRulesTest, MediaToggleOverride) {
  query::QueryPlan plan;
  plan.structuredFilters.file.mediaType = "image";
  plan.structuredFilters.color.colors = {"red"};
  plan.structuredFilters.transcript.searchTerms = {"hello"};
  EXPECT_EQ(IntelligenceCoordinator::applyMediaFilterOverride(plan, QStringLiteral("photos")), plan) << "already images";
  EXPECT_EQ(IntelligenceCoordinator::applyMediaFilterOverride(plan, QStringLiteral("all")), plan);

  // No media type is set here, so the toggle decides. Filters are set for both kinds of media, so
  // each toggle has something to keep and something to drop.
  query::QueryPlan open;
  open.structuredFilters.entityClusters.clusterIds = std::vector<std::int64_t>{1};
  open.structuredFilters.file.extensions = std::vector<std::string>{"heic"};
  open.structuredFilters.file.minWidth = 100;
  open.structuredFilters.people.clusterNames = std::vector<std::string>{"Anna"};
  open.structuredFilters.color.colors = {"red"};
  open.structuredFilters.transcript.searchTerms = {"hello"};
  const query::QueryPlan photos = IntelligenceCoordinator::applyMediaFilterOverride(open, QStringLiteral("photos"));
  EXPECT_EQ(photos.structuredFilters.color, open.structuredFilters.color) << "a photo's colour stays";
  EXPECT_TRUE(photos.structuredFilters.transcript.isEmpty()) << "photos have no transcripts";
  EXPECT_EQ(photos.structuredFilters.file.mediaType, "image");
  EXPECT_EQ(photos.structuredFilters.entityClusters, open.structuredFilters.entityClusters);
  EXPECT_EQ(photos.structuredFilters.file.extensions, open.structuredFilters.file.extensions);
  EXPECT_EQ(photos.structuredFilters.file.minWidth, 100);
  EXPECT_EQ(photos.structuredFilters.people, open.structuredFilters.people);
  const query::QueryPlan videos = IntelligenceCoordinator::applyMediaFilterOverride(open, QStringLiteral("videos"));
  EXPECT_FALSE(videos.structuredFilters.entityClusters.clusterIds);
  EXPECT_TRUE(videos.structuredFilters.color.isEmpty());
  EXPECT_EQ(videos.structuredFilters.transcript, open.structuredFilters.transcript);
}

// A limit left at its default takes the caller's count of 320. A limit of 50 was chosen by the
// plan, so a wanted 20 does not cut it down.
TEST(CoordinatorRulesTest, OnlyTheDefaultLimitIsCapped) {
  query::QueryPlan plan;
  EXPECT_EQ(IntelligenceCoordinator::capPlanResults(plan, 320).limit, 320);
  plan.limit = 50;
  EXPECT_EQ(IntelligenceCoordinator::capPlanResults(plan, 20).limit, 50);
}

struct SignalCase {
  const char* text;
  bool expected;
};

// Each text is tried with an empty plan, so only its wording decides. Question words count as
// whole words at the start, whatever their case and after any leading spaces: "How many dogs"
// does, "whereabouts" does not. "the smith wedding" has a name between the two words and counts,
// while "the wedding" does not.
TEST(CoordinatorRulesTest, TriedAndFailedSignals) {
  const std::vector<SignalCase> cases{
      {"dogs at the beach", false}, {"dogs, cats", true}, {"dogs and cats", true}, {"sunny but cold", true},
      {"our holiday", true}, {"Anna's birthday", true}, {"Anna’s birthday", false} /* only the ASCII apostrophe */,
      {"the smith wedding", true}, {"the wedding", false}, {"How many dogs", true}, {"howmany dogs", false},
      {"where was this", true}, {"whereabouts", false}, {"  who is here", true}, {"party people", false},
  };
  for (const SignalCase& c : cases) {
    EXPECT_EQ(IntelligenceCoordinator::hasTriedAndFailedSignals(QString::fromUtf8(c.text), query::QueryPlan{}), c.expected) << c.text;
  }
  // The plan can give the signal alone: "sunset" has none in its wording, but a person the local
  // reading could not name is reason enough.
  query::QueryPlan flagged;
  flagged.unavailableDimensions = {"unnamed_person"};
  EXPECT_TRUE(IntelligenceCoordinator::hasTriedAndFailedSignals(QStringLiteral("sunset"), flagged));
}


namespace coordinator_reading_test {

// Like the fixture's addImage, with a camera make added. It takes the database as a parameter
// because the test below writes through two different stores.
qint64 addCameraImage(DatabaseService& db, const QString& name, const QString& make) {
  MediaItem item;
  item.filePath = QStringLiteral("/photos/") + name + QStringLiteral(".jpg");
  item.fileHash = QStringLiteral("%1").arg(qHash(name), 64, 16, QChar(u'0'));
  item.mediaType = QStringLiteral("image");
  item.metadata.cameraMake = make;
  item.indexedAt = 1;
  return db.insertMedia(item);
}

}  // namespace coordinator_reading_test

// With a reader, the library's names are gathered and the query read on the reader's thread: the
// UI thread runs no statement for it. The reader keeps its parser between queries, and a name the
// library gains in between is read by the next query, not hidden by what was kept.
TEST_F(CoordinatorTest, AQueryIsReadOffTheUiThreadAgainstTheNamesTheLibraryHoldsNow) {
  // Written through the fixture's store before the recorder starts, so the make is already in the
  // library when the second store opens.
  coordinator_reading_test::addCameraImage(*db, QStringLiteral("first"), QStringLiteral("Leica"));
  // The UI thread's store, opened while the recorder watches its statements.
  const SqliteStatementRecorder recorder;
  const std::unique_ptr<DatabaseService> uiStore = awaitTask(DatabaseService::open(folders, clock));
  // Opened on the path of the same database file, so it sees what the stores write. It is declared
  // before the coordinator, which holds a pointer to it and so must be destroyed first.
  LibraryReader reader(uiStore->path(), clock);
  PlanRunner runner = [this](query::QueryPlan plan) -> QCoro::Task<IntelligenceResult> {
    ranPlans.push_back(plan);
    co_return IntelligenceResult{};
  };
  // Built by hand because make() always passes the fixture's own store, while this test needs the
  // one opened under the recorder.
  IntelligenceCoordinator coordinator(api, false, *uiStore, std::move(runner), *searchService, clock,
                                      QTimeZone(QByteArray("UTC")), &reader);
  // Counts the statements run so far on the calling thread, which plays the UI thread here. Two
  // calls around a query give the number that query ran on it.
  const auto onThisThread = [&recorder] {
    const std::vector<SqliteStatementRecorder::Statement> all = recorder.all();
    return std::count_if(all.begin(), all.end(),
                         [](const auto& statement) { return statement.thread == std::this_thread::get_id(); });
  };

  // Taken after the store is open, so that statements run while opening it are not blamed on the
  // query.
  const auto before = onThisThread();
  run(coordinator, QStringLiteral("leica"));
  EXPECT_EQ(onThisThread(), before) << "the UI thread ran statements to read the query";
  ASSERT_EQ(ranPlans.size(), 1u);
  // The typed "leica" gives the make as the library spells it, "Leica".
  EXPECT_EQ(ranPlans[0].structuredFilters.camera.make, "Leica");

  run(coordinator, QStringLiteral("hasselblad"));
  EXPECT_EQ(ranPlans.size(), 1u) << "a make the library does not hold selects nothing";
  // The make is added after a query has already been read without it. If the reader went on using
  // its kept parser unchanged, the next query would still miss it and ranPlans would stay at one.
  coordinator_reading_test::addCameraImage(*uiStore, QStringLiteral("second"), QStringLiteral("Hasselblad"));
  run(coordinator, QStringLiteral("hasselblad"));
  ASSERT_EQ(ranPlans.size(), 2u);
  EXPECT_EQ(ranPlans[1].structuredFilters.camera.make, "Hasselblad");
}

}  // namespace
}  // namespace zentu
