// SPDX-License-Identifier: GPL-3.0-or-later
// The search road on Home, driven headlessly: the field's wait, what a query asks of the
// coordinator or the semantic index, "Show more results", the chips, "find similar", failures,
// analytics, and what the results area derives from it all.

#include "app/screens/home/search_road_controller.h"

#include "app/utils/worker_pool.h"
#include "app/screens/home/browse_controller.h"
#include "support/analytics_events.h"
#include "app/screens/home/home_texts.h"
#include "app/screens/home/search_texts.h"
#include "app/services/cloud/analytics_service.h"
#include "app/utils/api_exception.h"
#include "app/models/embedding_record.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"
#include "app/services/query/search_coordinator.h"
#include "home_test_support.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace zentu {
namespace {

using testing::awaitTask;
using testing::ManualTimerSource;

// Holds an answer back until the test opens it.
class Gate : public QObject {
  Q_OBJECT
 public:
  // Read once, at the moment an answer is asked for. Resetting it by hand, without open(), sends
  // no signal: later queries pass while one already held stays held, which is how a test makes an
  // earlier query answer after a later one.
  bool closed = false;
  // Clears the flag before signalling, so code resumed by the signal that asks for another answer
  // finds the gate open instead of waiting for a signal that has already gone by.
  void open() {
    closed = false;
    emit opened();
  }
 Q_SIGNALS:
  // The coordinator's coroutine waits on this signal. A Q_OBJECT class declared in a .cpp needs
  // that file to include its own .moc after the class, hence the include near the end.
  void opened();
};

// The arguments of one execute() call as the road passed them, so a test can check which limit and
// sensitivity a step really asked for. A chip's plan is not recorded here: it goes to planCalls,
// with its limit inside the plan.
struct ExecuteCall {
  QString text;
  QString toggle;
  qint64 topN = 0;
  SearchSensitivity sensitivity = SearchSensitivity::balanced;
};

// Answers in the order the test queued them; an exception_ptr answer is thrown.
class ScriptedCoordinator final : public SearchCoordinator {
 public:
  // Filled before the answer is awaited, so a query held at the gate is already counted here. The
  // tests rely on that to tell "asked" from "answered".
  std::vector<ExecuteCall> calls;
  std::vector<std::pair<query::QueryPlan, QString>> planCalls;
  // One queue serves typed queries and chip plans alike. An answer belongs to whichever call gets
  // past the gate next, not to the call made first, so tests with two queries under way must queue
  // answers in the order they will land.
  std::deque<std::variant<IntelligenceCoordinatorResult, std::exception_ptr>> answers;
  Gate gate;

  // The parameters are taken by value, so the coroutine's frame holds its own copies for as long
  // as the answer waits at the gate.
  QCoro::Task<IntelligenceCoordinatorResult> execute(QString text, QString mediaToggle, qint64 topN,
                                                     SearchSensitivity sensitivity) override {
    calls.push_back({text, mediaToggle, topN, sensitivity});
    co_return co_await next();
  }
  QCoro::Task<IntelligenceCoordinatorResult> executePlan(query::QueryPlan plan, QString mediaToggle) override {
    planCalls.emplace_back(plan, mediaToggle);
    co_return co_await next();
  }
  // The interface asks for this notifier; no scripted answer changes its value.
  BoolNotifier& cloudThinking() override { return _thinking; }

 private:
  // Holds the shared path of both kinds of call: wait at the gate, then take the front answer.
  // Taking it after the wait is what lets a later query overtake an earlier one, because a held
  // call has claimed nothing yet.
  QCoro::Task<IntelligenceCoordinatorResult> next() {
    if (gate.closed) co_await qCoro(&gate, &Gate::opened);
    // With nothing queued the call still succeeds, with a default result. Tests that look only at
    // what was asked can therefore leave the queue empty.
    if (answers.empty()) co_return IntelligenceCoordinatorResult{};
    // Copied out before the pop, since the pop destroys the element the reference points to.
    auto answer = answers.front();
    answers.pop_front();
    // Thrown inside the coroutine, so the error reaches the caller when it awaits the task, the
    // same way a failed request would.
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
    co_return std::get<IntelligenceCoordinatorResult>(answer);
  }
  BoolNotifier _thinking;
};

// Builds an answer with consecutive ids from firstId: a count of 2 from 7 gives 7 and 8.
// totalMatches stays unset unless given, which matters to "Show more": with a total the button
// compares it with what is shown, without one it goes by whether a step filled its limit.
IntelligenceCoordinatorResult answerOf(IntelligencePath path, qint64 count, qint64 firstId = 1, QString interpretation = {},
                                       std::optional<qint64> totalMatches = std::nullopt) {
  IntelligenceCoordinatorResult answer;
  answer.path = path;
  answer.result.totalMatches = totalMatches;
  // Scores fall by 0.001 a photo, so the list is in strict rank order: 1.0, 0.999, 0.998. Long
  // answers run below zero, as at index 2,000, where the score is -1.0; these tests use the scores
  // for order and equality, not as a range.
  for (qint64 i = 0; i < count; ++i) answer.result.photos.push_back({firstId + i, 1.0 - 0.001 * i});
  answer.result.interpretation = std::move(interpretation);
  return answer;
}

// Wires a road to a real database in a temporary folder, with hand-driven clock, timers and
// coordinator. Members are built in the order declared and destroyed in reverse, and later ones
// hold references to earlier ones: the database needs the folders and clock, analytics needs the
// database and timers, and the road needs them all. Moving a member above one it uses breaks
// construction or leaves a dangling reference at the end.
class SearchRoadTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  AppFolders folders{dir.path()};
  ManualClock clock;
  ManualTimerSource timers;
  std::unique_ptr<DatabaseService> db = awaitTask(DatabaseService::open(folders, clock));
  std::unique_ptr<AnalyticsService> analytics = makeAnalytics();
  PrivateModeState privateMode;
  ScriptedCoordinator coordinator;
  // Turns any text into the same vector (1, 0), so no model is needed. The service is built
  // directly here, with no stored embeddings to search; the test of similar photos replaces it
  // with one loaded from the database.
  std::unique_ptr<SearchService> searchService = std::make_unique<SearchService>(
      *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers,
      QStringLiteral("siglip2-vit-b-16"));
  SearchRoadController road{{*db, *analytics, privateMode, timers, clock}};

  // Called from a member initializer, so it may use only members declared above analytics: the
  // timers, the clock and the database.
  std::unique_ptr<AnalyticsService> makeAnalytics() {
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &clock;
    environment.osVersion = QStringLiteral("debian 12");
    return std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0+1"), *db, QString(), environment);
  }

  // Left to each test rather than done in the fixture, because having no engine, or an engine
  // without a coordinator, are cases of their own. It hands over raw pointers, so it has to be
  // called after searchService is replaced, not before.
  void withCoordinator() { road.setEngine(searchService.get(), &coordinator); }

  // Types the text and lets the wait run out.
  void search(const QString& text) {
    // Typing only starts the wait; the query runs inside the timer advance that follows. With the
    // gate open and an answer queued, the results are in place when this helper returns; with the
    // gate closed the road is still searching.
    road.onSearchChanged(text);
    timers.advanceMs(SearchRoadController::kDebounceMs);
  }

  // Null when no event of that name is queued, which tests use both to require an event and to
  // require that there is none.
  const AnalyticsEvent* lastEvent(const QString& name) const {
    return testing::lastEventNamed(analytics->queue(), name);
  }
};

// Each change of text restarts the wait. The three pauses of 299 ms add up to 897 ms, far past the
// 300 ms wait, yet nothing runs until a single pause reaches 300 ms.
TEST_F(SearchRoadTest, TypingWithShortPausesRunsOneSearchForTheLastText) {
  withCoordinator();
  for (const QString& text : {QStringLiteral("d"), QStringLiteral("do"), QStringLiteral("dog")}) {
    road.onSearchChanged(text);
    timers.advanceMs(299);
  }
  EXPECT_TRUE(coordinator.calls.empty());
  // Completes the pause after "dog": 299 + 1 = 300 ms. A wait counted from the first letter would
  // have run long before this.
  timers.advanceMs(1);
  ASSERT_EQ(coordinator.calls.size(), 1u);
  EXPECT_EQ(coordinator.calls[0].text, QStringLiteral("dog"));
  // The defaults of a fresh database and an untouched switch: every type, 20 results, balanced
  // matching. Other tests build on the 20, as in 20 + 300 = 320 for the first "Show more".
  EXPECT_EQ(coordinator.calls[0].toggle, QStringLiteral("all"));
  EXPECT_EQ(coordinator.calls[0].topN, 20);
  EXPECT_EQ(coordinator.calls[0].sensitivity, SearchSensitivity::balanced);
}

// Text of spaces counts as blank. It takes the same wait as any other text, then puts the road
// back to idle instead of asking: the call count stays at 1, and the first query's results, text
// and duration go.
TEST_F(SearchRoadTest, BlankTextClearsTheResultsAndRunsNothing) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 3));
  search(QStringLiteral("dog"));
  ASSERT_EQ(road.results().size(), 3u);
  search(QStringLiteral("   "));
  EXPECT_EQ(coordinator.calls.size(), 1u);
  EXPECT_TRUE(road.results().empty());
  EXPECT_TRUE(road.queryText().isEmpty());
  EXPECT_FALSE(road.lastSearchDurationMs());
  EXPECT_FALSE(road.resultsGridActive());
  EXPECT_EQ(road.chipRow(), ChipRow::emotion);
}

// Follows one answer from the field to everything derived from it. The gate holds the answer so
// that the searching state can be seen and a known time can pass on the clock before it lands.
TEST_F(SearchRoadTest, AnAnswerFillsResultsInterpretationDurationAndAnalytics) {
  withCoordinator();
  db->setSearchSensitivity(SearchSensitivity::strongMatch);
  IntelligenceCoordinatorResult answer = answerOf(IntelligencePath::localFilterPlan, 2, 7, QStringLiteral("with Anna"));
  answer.result.unavailableDimensions = {QStringLiteral("camera")};
  coordinator.answers.push_back(answer);
  coordinator.gate.closed = true;
  search(QStringLiteral("  dogs with Anna "));
  EXPECT_TRUE(road.isSearching());
  // The only time that passes on the clock between question and answer, so the duration shown and
  // the one reported must both be exactly 212.
  clock.advanceMs(212);
  coordinator.gate.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return !road.isSearching(); }));

  EXPECT_FALSE(road.isSearching());
  // Ids and scores from answerOf with a count of 2 from 7: 1.0 for 7 and 1.0 - 0.001 for 8. The
  // order of the answer is kept.
  EXPECT_EQ(road.results(), (std::vector<SearchResult>{{7, 1.0, {}, {}, {}}, {8, 0.999, {}, {}, {}}}));
  EXPECT_EQ(road.interpretation(), QStringLiteral("with Anna"));
  EXPECT_EQ(road.unavailableDimensions(), std::vector<QString>{QStringLiteral("camera")});
  EXPECT_EQ(road.lastSearchDurationMs(), 212);
  // The answer carries a localFilterPlan path and no plan object, so the path alone is enough to
  // make this true.
  EXPECT_TRUE(road.planPathUsed());
  // The count is written on a worker.
  EXPECT_TRUE(testing::pumpUntil([&] { return db->getSearchCount() == 1; }));

  const AnalyticsEvent* event = lastEvent(QStringLiteral("search_executed"));
  ASSERT_NE(event, nullptr);
  // The typed text has spaces on both ends; the count is of the three words "dogs", "with" and
  // "Anna", not of the gaps.
  EXPECT_EQ(event->properties.value(QStringLiteral("query_word_count")).toInteger(), 3);
  EXPECT_EQ(event->properties.value(QStringLiteral("results_returned")).toInteger(), 2);
  EXPECT_EQ(event->properties.value(QStringLiteral("duration_ms")).toInteger(), 212);
  EXPECT_EQ(event->properties.value(QStringLiteral("sensitivity")).toString(), QStringLiteral("strongMatch"));
  EXPECT_EQ(event->properties.value(QStringLiteral("private_mode")).toBool(), false);
  EXPECT_EQ(event->properties.value(QStringLiteral("intelligence_path")).toString(), QStringLiteral("localFilterPlan"));
}

// A null coordinator is a valid engine: the query goes to the semantic index instead. The search
// still counts and is still reported, but the path property is left out of the event altogether
// rather than sent empty.
TEST_F(SearchRoadTest, WithoutACoordinatorTheSemanticIndexAnswersWithNoPath) {
  road.setEngine(searchService.get(), nullptr);
  search(QStringLiteral("sunset"));
  EXPECT_FALSE(road.isSearching());
  EXPECT_TRUE(road.results().empty());
  EXPECT_FALSE(road.interpretation());
  // The count is written on a worker.
  EXPECT_TRUE(testing::pumpUntil([&] { return db->getSearchCount() == 1; }));
  const AnalyticsEvent* event = lastEvent(QStringLiteral("search_executed"));
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->properties.contains(QStringLiteral("intelligence_path")));
}

// With no engine set, the wait runs out and the query is dropped before it becomes the shown
// query, so the page doesn't claim to be showing an answer for "sunset".
TEST_F(SearchRoadTest, NothingRunsBeforeTheSearchEngineIsLoaded) {
  search(QStringLiteral("sunset"));
  EXPECT_FALSE(road.isSearching());
  EXPECT_TRUE(road.queryText().isEmpty());
  EXPECT_EQ(db->getSearchCount(), 0);
}

// One row of the "Show more" table. The expected limit is the stored limit plus 300 for each
// press: 20 + 3 × 300 = 920, and 100 + 12 × 300 = 3,700.
struct ShowMoreCase {
  const char* name;
  int storedLimit;
  IntelligencePath path;
  int presses;
  qint64 expectedTopN;
  bool buttonAfter;
};

class ShowMoreTest : public SearchRoadTest, public ::testing::WithParamInterface<ShowMoreCase> {};

TEST_P(ShowMoreTest, EachPressWidensTheLimitAndLoosensTheMatch) {
  const ShowMoreCase& c = GetParam();
  withCoordinator();
  db->setSearchResultLimit(c.storedLimit);
  // The first answer fills the stored limit and each later one fills its own widened limit. A step
  // that came back short would take the button away and end the loop at its assertion.
  coordinator.answers.push_back(answerOf(c.path, c.storedLimit));
  search(QStringLiteral("beach"));
  for (int press = 1; press <= c.presses; ++press) {
    ASSERT_TRUE(road.showMoreVisible()) << "before press " << press;
    const qint64 wanted = c.storedLimit + 300 * press;
    coordinator.answers.push_back(answerOf(c.path, wanted));
    // Asks at once, with no wait, so the call can be checked without moving the timers.
    road.showMore();
  }
  EXPECT_EQ(coordinator.calls.back().topN, c.expectedTopN);
  // The looser match belongs to the widened queries; the first query still used the stored
  // sensitivity.
  EXPECT_EQ(coordinator.calls.back().sensitivity, SearchSensitivity::looselyRelated);
  EXPECT_EQ(road.showMoreSteps(), c.presses);
  EXPECT_EQ(road.showMoreVisible(), c.buttonAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShowMoreTest,
    ::testing::Values(ShowMoreCase{"FirstPressAsks320", 20, IntelligencePath::pureSigLip, 1, 320, true},
                      ShowMoreCase{"ThirdPressAsks920", 20, IntelligencePath::pureSigLip, 3, 920, true},
                      // No number of steps ends the button while each fills its limit.
                      ShowMoreCase{"TwelfthPressAsks3700", 100, IntelligencePath::pureSigLip, 12, 3700, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The rules differ by answer. With a known total, the button shows while some matches are not on
// the page. Without one, a first answer shows it whatever its size, and after a step it stays only
// if that step filled its limit.
TEST_F(SearchRoadTest, ShowMoreButtonFollowsItsConditions) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 100, 1, {}, 100));
  search(QStringLiteral("beach"));
  EXPECT_FALSE(road.showMoreVisible()) << "a plan that gave all its 100 matches";

  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 100));
  search(QStringLiteral("beach at dusk"));
  EXPECT_TRUE(road.showMoreVisible()) << "plain semantic search with 100 results";

  // The step asked for 320 and got 12, so the index has no more to give and another step would
  // bring nothing new.
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 12));
  road.showMore();
  EXPECT_FALSE(road.showMoreVisible()) << "the last step did not fill its limit";

  // Five results are fewer than the limit of 20, yet the button shows. This is a new query with no
  // step taken, and a looser match may still find more.
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 5));
  search(QStringLiteral("cats"));
  EXPECT_TRUE(road.showMoreVisible());
  road.clearField();
  EXPECT_FALSE(road.showMoreVisible()) << "an empty field";
}

// A plan counts its matches: the button stays while any is not shown, however many there are.
TEST_F(SearchRoadTest, ShowMoreReachesEveryMatchOfAPlan) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 20, 1, {}, 20'000));
  search(QStringLiteral("photos from 2019"));
  // Press n asks for 20 + 300n, so press 66 reaches 19,820 of the 20,000 matches and 180 are still
  // to come. The button must survive all of these steps, since the total and not a number of
  // presses decides.
  for (int press = 1; press <= 66; ++press) {
    ASSERT_TRUE(road.showMoreVisible()) << "before press " << press;
    coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 20 + 300 * press, 1, {}, 20'000));
    road.showMore();
  }
  EXPECT_EQ(coordinator.calls.back().topN, 19'820);
  EXPECT_TRUE(road.showMoreVisible());
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 20'000, 1, {}, 20'000));
  road.showMore();
  // The last step asks past the end: 20 + 67 × 300 = 20,120. What hides the button is that results
  // and total are now both 20,000, even though the step did not fill its limit.
  EXPECT_EQ(coordinator.calls.back().topN, 20'120);
  EXPECT_EQ(road.results().size(), 20'000u);
  EXPECT_EQ(road.totalMatches(), 20'000);
  EXPECT_FALSE(road.showMoreVisible());
}

TEST_F(SearchRoadTest, TheSameQueryKeepsItsStepsAndAnotherResetsThem) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 20));
  search(QStringLiteral("beach"));
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 320));
  road.showMore();
  ASSERT_EQ(road.showMoreSteps(), 1);
  // Searching the same text again keeps the widened limit, so a repeat doesn't shrink the list
  // from 320 back to 20. Any other text, even one letter longer, starts again from the stored
  // limit.
  search(QStringLiteral("beach"));
  EXPECT_EQ(road.showMoreSteps(), 1);
  EXPECT_EQ(coordinator.calls.back().topN, 320);
  search(QStringLiteral("beaches"));
  EXPECT_EQ(road.showMoreSteps(), 0);
  EXPECT_EQ(coordinator.calls.back().topN, 20);
}

// "Show more" loosens the match for the query it sends, but not the user's setting. The event
// reports the setting, so the two differ here on purpose: looselyRelated is asked, balanced is
// reported.
TEST_F(SearchRoadTest, AnalyticsReportTheStoredSensitivityAfterShowMore) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 20));
  search(QStringLiteral("beach"));
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 320));
  road.showMore();
  EXPECT_EQ(coordinator.calls.back().sensitivity, SearchSensitivity::looselyRelated);
  EXPECT_EQ(lastEvent(QStringLiteral("search_executed"))->properties.value(QStringLiteral("sensitivity")).toString(),
            QStringLiteral("balanced"));
}

// A failure leaves the last good results on the page while the query text moves on to the failed
// one. Only the first search is counted, and no event is added for the second.
TEST_F(SearchRoadTest, AFailedSearchKeepsThePreviousResultsAndRecordsNothing) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 4));
  search(QStringLiteral("beach"));
  // Taken after the successful search, so any event the failed one added would show as a
  // difference.
  const qint64 events = static_cast<qint64>(analytics->queue().size());
  QSignalSpy errors(&road, &SearchRoadController::errorRaised);
  coordinator.answers.push_back(std::make_exception_ptr(ApiRateLimitException(QStringLiteral("slow down"), std::chrono::seconds(30))));
  search(QStringLiteral("beach party"));

  ASSERT_EQ(errors.size(), 1);
  // The 30 seconds come from the exception itself; without a retry time the text says "in a
  // moment" instead.
  EXPECT_EQ(errors[0][0].toString(), QStringLiteral("Search: too many requests. Try again in 30s."));
  EXPECT_FALSE(road.isSearching());
  EXPECT_EQ(road.results().size(), 4u);
  EXPECT_EQ(road.queryText(), QStringLiteral("beach party"));
  // The count is written on a worker.
  EXPECT_TRUE(testing::pumpUntil([&] { return db->getSearchCount() == 1; }));
  EXPECT_EQ(static_cast<qint64>(analytics->queue().size()), events);
}

// Clearing the field doesn't stop the request under way: the coordinator still takes its answer
// from the queue once the gate opens. The road has to recognise that answer as belonging to a
// query it has given up, and leave the page idle.
TEST_F(SearchRoadTest, ClearingTheFieldDuringASearchReturnsToIdleAndTheLateAnswerStaysHidden) {
  withCoordinator();
  coordinator.gate.closed = true;
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 4));
  search(QStringLiteral("beach"));
  road.clearField();
  EXPECT_FALSE(road.isSearching());
  EXPECT_FALSE(road.resultsGridActive());
  coordinator.gate.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return coordinator.answers.empty(); }));
  // An empty queue shows only that the coordinator has taken the answer. The pending events are
  // run so that a late result would have its chance to reach the road before the checks.
  QCoreApplication::processEvents();
  EXPECT_TRUE(road.results().empty()) << "the late answer is dropped";
  EXPECT_FALSE(road.resultsGridActive());
}

// Typing on while a slow answer is under way: the earlier query's answer, landing after the
// later one's, never replaces what the field now asks.
TEST_F(SearchRoadTest, AnEarlierQueryAnsweringLateNeverReplacesTheLaterOnesResults) {
  withCoordinator();
  coordinator.gate.closed = true;
  search(QStringLiteral("beach"));
  // Set by hand rather than through open(), so no signal goes out: "beach" stays suspended while
  // "sunset" finds the gate open and takes the first queued answer.
  coordinator.gate.closed = false;
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 2, 100));  // for "sunset", at once
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 4, 1));    // for "beach", late
  search(QStringLiteral("sunset"));
  ASSERT_TRUE(testing::pumpUntil([&] { return road.results().size() == 2; }));
  coordinator.gate.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return coordinator.answers.empty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(road.results().size(), 2u);
  // Id 100 marks the answer meant for "sunset"; the "beach" answer starts at 1 and has four
  // photos, so either check would catch a mix-up.
  EXPECT_EQ(road.results().front().mediaId, 100);
  EXPECT_EQ(road.queryText(), QStringLiteral("sunset"));
  EXPECT_FALSE(road.isSearching());
}

// The switch narrows the whole answer, not the page already shown: the query is asked again in
// the new type, and the field keeps its text.
TEST_F(SearchRoadTest, TheMediaTypeSwitchAsksTheShownQueryAgainInTheNewType) {
  withCoordinator();
  // Makes photo 2 the one known video, so that narrowing what is already shown to videos has
  // exactly one result to keep.
  road.setVideoIds({2});
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 3, 1, {}, 500));
  search(QStringLiteral("beach"));
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 320));
  // Widens the query first. If the switch carried the steps over, it would ask for 320 below
  // instead of 20.
  road.showMore();

  coordinator.gate.closed = true;
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 20, 100, {}, 40));
  road.setMediaTypeFilter(QStringLiteral("videos"));
  ASSERT_EQ(coordinator.calls.size(), 3u);
  EXPECT_EQ(coordinator.calls.back().text, QStringLiteral("beach"));
  EXPECT_EQ(coordinator.calls.back().toggle, QStringLiteral("videos"));
  EXPECT_EQ(coordinator.calls.back().topN, 20) << "a new answer starts at the stored limit";
  // Until it answers, the page narrows what it has.
  ASSERT_EQ(road.displayResults().size(), 1u);
  EXPECT_EQ(road.displayResults()[0].mediaId, 2);
  coordinator.gate.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return !road.isSearching(); }));
  EXPECT_EQ(road.results().size(), 20u);
  // The total of the new type replaces the old 500. With 20 of 40 shown, "Show more" is offered
  // again.
  EXPECT_EQ(road.totalMatches(), 40);
  EXPECT_EQ(road.fieldText(), QStringLiteral("beach"));
  EXPECT_TRUE(road.showMoreVisible());

  // While the field's pause runs, the pending query takes the switch with it: nothing more runs.
  road.onSearchChanged(QStringLiteral("beach at noon"));
  // The switch is read when the pause ends, not when the typing began, so the query runs once as
  // "photos". Running it right here as well would give two calls for one question.
  road.setMediaTypeFilter(QStringLiteral("photos"));
  EXPECT_EQ(coordinator.calls.size(), 3u);
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 1));
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_EQ(coordinator.calls.size(), 4u);
  EXPECT_EQ(coordinator.calls.back().toggle, QStringLiteral("photos"));

  // A chip's answer is asked again as the chip.
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 5, 1, {}, 5));
  // A chip has no typed text to repeat, so the road must keep its plan. The switch sends that plan
  // again through executePlan with the new type, leaving the count of typed calls at 4.
  road.tapEmotionChip(emotionChips()[1]);
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 2, 1, {}, 2));
  road.setMediaTypeFilter(QStringLiteral("all"));
  ASSERT_EQ(coordinator.planCalls.size(), 2u);
  EXPECT_EQ(coordinator.planCalls.back().second, QStringLiteral("all"));
  EXPECT_EQ(coordinator.planCalls.back().first.structuredFilters.feelings.recognized, "peaceful");
  EXPECT_EQ(coordinator.calls.size(), 4u);
}

// An empty answer says why from the state of the search: a later try is offered only where the
// picture index or a scan can still bring matches to that very query; one that can never match
// says so, naming what narrowed it away.
TEST_F(SearchRoadTest, AnEmptyAnswerSaysTheTrueReason) {
  // How the answer was made.
  enum class Made { pictures, placesAndDates, picturesWaited, picturesWaitedForPart };
  // The ready count is out of 100 items. The reason and its text are checked apart, because one
  // reason has several texts: noMatch speaks of the library or, with the videos switch on, of
  // videos.
  struct Case {
    const char* name;
    Made made;
    std::vector<qint64> matches;
    qint64 ready;
    bool scanning;
    std::optional<BrowseFilter> filter;
    QString mediaType;
    EmptyResults reason;
    QString text;
  };
  // A trip of no photo here, and photos handed over that the answers never name.
  const TripBrowseFilter lisbon{QStringLiteral("Lisbon"), 4};
  // Holds 9, 3 and 5. A match of 20 lies outside it, so that answer is emptied by the filter; an
  // answer with no match at all is empty with or without it, and must not blame the filter.
  HandoffBrowseFilter handedOver;
  handedOver.label = QStringLiteral("Alps");
  handedOver.mediaIds = {9, 3, 5};
  // The rows pair up to show which fact decides. At 50 of 100 ready, a picture search may still
  // find more but an empty plan may not; a running scan keeps hope open even for a plan. When the
  // filter threw matches out, that reason wins, though the trip row also has a scan running and
  // half the index ready.
  const std::vector<Case> cases{
      {"the picture index is still learning", Made::pictures, {}, 50, false, {}, QStringLiteral("all"),
       EmptyResults::stillLearning, search_texts::kStillLearning},
      {"the picture index lags by a few items only", Made::pictures, {}, 98, false, {}, QStringLiteral("all"),
       EmptyResults::noMatch, QStringLiteral("Nothing in your library matches “zebra”.")},
      {"a scan still runs", Made::placesAndDates, {}, 100, true, {}, QStringLiteral("all"),
       EmptyResults::stillLearning, search_texts::kStillLearning},
      {"the engine is not there for the whole query", Made::picturesWaited, {}, 0, false, {}, QStringLiteral("all"),
       EmptyResults::waitsForPictures, search_texts::kWholeQueryWaits},
      {"the rest of a query that waits for pictures matches nothing", Made::picturesWaitedForPart, {}, 0, false, {},
       QStringLiteral("all"), EmptyResults::noMatch, QStringLiteral("Nothing in your library matches “zebra”.")},
      {"places and dates match nothing while pictures are learnt", Made::placesAndDates, {}, 50, false, {},
       QStringLiteral("all"), EmptyResults::noMatch, QStringLiteral("Nothing in your library matches “zebra”.")},
      {"only videos were asked for", Made::placesAndDates, {}, 100, false, {}, QStringLiteral("videos"),
       EmptyResults::noMatch, QStringLiteral("No video matches “zebra”. Choose All to include photos.")},
      {"the trip holds none of the matches", Made::placesAndDates, {20, 21}, 50, true, lisbon, QStringLiteral("all"),
       EmptyResults::filterExcludesAll,
       QStringLiteral("Nothing in the trip “Lisbon” matches “zebra”. Clear filters to search all your photos.")},
      {"the handed-over photos hold none of the matches", Made::pictures, {20}, 100, false, handedOver,
       QStringLiteral("all"), EmptyResults::filterExcludesAll,
       QStringLiteral("Nothing in the photos from your assistant matches “zebra”. Clear filters to search all your photos.")},
      {"nothing matches, in the handed-over photos or out of them", Made::placesAndDates, {}, 100, false, handedOver,
       QStringLiteral("all"), EmptyResults::noMatch, QStringLiteral("Nothing in your library matches “zebra”.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own controllers, so no filter, type or earlier results carry over. The
    // browse controller is declared first and so outlives the road that points to it.
    BrowseController browse(*db, timers);
    SearchRoadController caseRoad{{*db, *analytics, privateMode, timers, clock}};
    caseRoad.setBrowse(&browse);
    caseRoad.setEngine(searchService.get(), &coordinator);
    caseRoad.setReadiness(c.ready, 100);
    caseRoad.setScanRunning(c.scanning);
    caseRoad.setMediaTypeFilter(c.mediaType);
    if (c.filter) {
      browse.apply(*c.filter);
      // The filter must have settled before the query is asked, or the empty page could be due to
      // a filter still loading rather than to the answer.
      ASSERT_TRUE(testing::pumpUntil([&] { return !browse.pending(); }));
    }
    IntelligenceCoordinatorResult answer;
    // A plan is attached for places and dates, and for a query of which just a part waits for
    // pictures. When the whole query waits there is the path but no plan, since nothing in it
    // could be looked up yet.
    answer.path = c.made == Made::pictures ? IntelligencePath::pureSigLip : IntelligencePath::localFilterPlan;
    for (const qint64 id : c.matches) answer.result.photos.push_back({id, 1.0});
    if (c.made == Made::placesAndDates || c.made == Made::picturesWaitedForPart) answer.plan = query::QueryPlan{};
    if (c.made == Made::picturesWaited || c.made == Made::picturesWaitedForPart) {
      // The second value says whether the whole query waits. True gives the text about waiting for
      // the pictures; false means the rest was searched and found nothing, so the answer is a
      // plain no match.
      answer.pictureWait = PictureWait{{QStringLiteral("zebra")}, c.made == Made::picturesWaited};
    }
    coordinator.answers.push_back(answer);
    caseRoad.onSearchChanged(QStringLiteral("zebra"));
    timers.advanceMs(SearchRoadController::kDebounceMs);
    ASSERT_TRUE(testing::pumpUntil([&] { return !caseRoad.isSearching(); }));
    EXPECT_TRUE(caseRoad.displayResults().empty());
    EXPECT_EQ(caseRoad.emptyResultsReason(), c.reason);
    EXPECT_EQ(caseRoad.emptyResultsText(), c.text);
  }
}

// While the picture index still learns, an empty plan offers a later try only if it kept words for
// that index: one of places and dates alone cannot find more by waiting.
TEST_F(SearchRoadTest, OnlyAnEmptyPlanWithPictureWordsMayFindMoreLater) {
  withCoordinator();
  road.setReadiness(50, 100);
  // Both rows share the path, the empty answer and the half-ready index. The plan's picture words
  // are the one thing that decides between the two reasons.
  const std::pair<std::vector<query::SemanticQuery>, EmptyResults> cases[] = {
      {{{"sunset", query::SemanticMode::required}}, EmptyResults::stillLearning},
      {{}, EmptyResults::noMatch},
  };
  for (const auto& [terms, reason] : cases) {
    IntelligenceCoordinatorResult answer = answerOf(IntelligencePath::localFilterPlan, 0);
    answer.plan = query::QueryPlan{};
    answer.plan->semanticQueries = terms;
    coordinator.answers.push_back(answer);
    // The number of terms is added to the text, giving "sunset in Lisbon 1" and then "sunset in
    // Lisbon 0", so the second is a new query rather than a repeat of the first.
    search(QStringLiteral("sunset in Lisbon %1").arg(terms.size()));
    ASSERT_TRUE(testing::pumpUntil([&] { return !road.isSearching(); }));
    EXPECT_EQ(road.emptyResultsReason(), reason) << terms.size();
  }
}

TEST_F(SearchRoadTest, AnOnboardingQueryFillsTheFieldWithoutSearching) {
  withCoordinator();
  QSignalSpy fieldSets(&road, &SearchRoadController::fieldTextSet);
  road.takePendingFirstSearch(QStringLiteral("beach days"));
  // Well past the 300 ms wait, so a search started by filling the field would have shown up by
  // now.
  timers.advanceMs(1'000);
  ASSERT_EQ(fieldSets.size(), 1);
  EXPECT_EQ(fieldSets[0][0].toString(), QStringLiteral("beach days"));
  EXPECT_TRUE(coordinator.calls.empty());
  EXPECT_TRUE(road.fieldHasText());
}

// A chip skips the field's wait and sends a ready-made plan. Its limit comes from the stored
// result limit, here 50, and travels inside the plan. It reports its own event and is not counted
// as a search.
TEST_F(SearchRoadTest, EmotionChipRunsItsPlanWithTheChipLimit) {
  withCoordinator();
  db->setSearchResultLimit(50);
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 50, 1, QStringLiteral("chip message")));
  road.tapEmotionChip(emotionChips()[0]);

  ASSERT_EQ(coordinator.planCalls.size(), 1u);
  const query::QueryPlan& plan = coordinator.planCalls[0].first;
  EXPECT_EQ(plan.structuredFilters.feelings.recognized, "happy");
  EXPECT_EQ(plan.semanticQueries.size(), 5u);
  for (const query::SemanticQuery& q : plan.semanticQueries) EXPECT_EQ(q.mode, query::SemanticMode::optional);
  EXPECT_EQ(plan.sort, (query::SortSpec{query::SortBy::date, query::SortOrder::desc}));
  EXPECT_EQ(plan.limit, 50);
  EXPECT_EQ(plan.interpretation, "Showing photos that look happy: laughing, smiling, celebrations.");
  EXPECT_EQ(road.queryText(), QStringLiteral("Happy moments"));
  EXPECT_EQ(road.activeEmotionChip(), emotionChips()[0]);
  EXPECT_EQ(road.resultsHeaderTitle(), QStringLiteral("Search Results"));
  EXPECT_TRUE(road.showsClearFilters());
  EXPECT_EQ(db->getSearchCount(), 0);
  EXPECT_EQ(lastEvent(QStringLiteral("search_executed")), nullptr);
  const AnalyticsEvent* event = lastEvent(QStringLiteral("emotion_chip_applied"));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->properties.value(QStringLiteral("emotion")).toString(), QStringLiteral("happy"));
  EXPECT_EQ(event->properties.value(QStringLiteral("results_returned")).toInteger(), 50);

  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 100));
  ASSERT_TRUE(road.showMoreVisible());
  road.showMore();
  // For a chip, "Show more" widens the limit in the plan: 50 + 300 = 350. The same plan is sent
  // again with the larger number.
  EXPECT_EQ(coordinator.planCalls.back().first.limit, 350);
  EXPECT_EQ(road.showMoreSteps(), 1);
}

TEST_F(SearchRoadTest, EntityChipsFollowTheTypedWordsAndRunTheirCluster) {
  withCoordinator();
  const qint64 dog = testing::entityClusterWithPhotos(*db, QStringLiteral("dog"), QStringLiteral("Dog"), 12);
  testing::entityClusterWithPhotos(*db, QStringLiteral("cat"), std::nullopt, 0);

  // Suggestions follow the text at once, without the wait. One letter gives none, while "dogs"
  // finds the cluster named "dog", so the word need not match exactly.
  road.onSearchChanged(QStringLiteral("d"));
  EXPECT_TRUE(road.entitySuggestions().empty());
  road.onSearchChanged(QStringLiteral("dogs"));
  ASSERT_EQ(road.entitySuggestions().size(), 1u);
  EXPECT_EQ(road.chipRow(), ChipRow::entity);
  EXPECT_EQ(search_texts::entityChipLabel(road.entitySuggestions()[0]), QStringLiteral("Filter by: Dog (12 photos)"));
  road.setMediaTypeFilter(QStringLiteral("videos"));
  // With the switch on videos the entity chips are hidden, and they return with "all"; the words
  // in the field have not changed.
  EXPECT_EQ(road.chipRow(), ChipRow::none);
  road.setMediaTypeFilter(QStringLiteral("all"));

  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 12));
  // Tapped while the query "dogs" is still waiting. The tap must cancel that wait, or the typed
  // search would run later and replace the chip's results.
  road.tapEntityChip(road.entitySuggestions()[0]);
  EXPECT_TRUE(coordinator.calls.empty()) << "the chip cancelled the pending search";
  timers.advanceMs(1'000);
  EXPECT_TRUE(coordinator.calls.empty());
  ASSERT_EQ(coordinator.planCalls.size(), 1u);
  const query::QueryPlan& plan = coordinator.planCalls[0].first;
  EXPECT_EQ(plan.structuredFilters.entityClusters.clusterIds, std::vector<std::int64_t>{dog});
  // The limit is the cluster's own photo count of 12, where a typed query would ask for 20.
  EXPECT_EQ(plan.limit, 12);
  EXPECT_EQ(plan.interpretation, "12 photos in your Dog group");
  EXPECT_EQ(road.queryText(), QStringLiteral("Dog"));
  EXPECT_TRUE(road.entitySuggestions().empty());
  EXPECT_FALSE(road.fieldHasText());
  const AnalyticsEvent* event = lastEvent(QStringLiteral("entity_chip_applied"));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->properties.value(QStringLiteral("cluster_entity_type")).toString(), QStringLiteral("animal"));
  EXPECT_EQ(event->properties.value(QStringLiteral("cluster_photo_count")).toInteger(), 12);
}

// Uses real vectors of length 1, so closeness to photo a is the dot product: 0.8 × 1 + 0.6 × 0 =
// 0.8 for b, and 0 for c. Photo b must come first, and the source itself must not head its own
// results.
TEST_F(SearchRoadTest, FindSimilarClosesThePanelAndShowsItsOwnResults) {
  std::vector<qint64> ids;
  for (const auto& [name, vector] : std::vector<std::pair<QString, std::vector<float>>>{
           {QStringLiteral("a"), {1.0f, 0.0f}}, {QStringLiteral("b"), {0.8f, 0.6f}}, {QStringLiteral("c"), {0.0f, 1.0f}}}) {
    MediaItem item;
    item.filePath = QStringLiteral("/photos/") + name + QStringLiteral(".jpg");
    item.fileHash = QString(64, name[0]);
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1;
    const qint64 id = db->insertMedia(item);
    ids.push_back(id);
    EmbeddingRecord record;
    record.mediaId = id;
    record.modelId = DatabaseService::kSearchModelId;
    record.vector = vector;
    record.createdAt = 1;
    db->upsertEmbedding(record);
  }
  // Loaded after the embeddings are stored, so that the index holds them. The new service is given
  // to the road on the next line, before anything is searched.
  searchService = awaitTask(SearchService::load(
      *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers));
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 3));
  search(QStringLiteral("beach"));
  // Waits for the earlier search to be written, so the count of 1 checked at the end has a settled
  // starting point.
  ASSERT_TRUE(testing::pumpUntil([&] { return db->getSearchCount() == 1; })) << "the search was counted";

  MediaItem source;
  source.id = ids[0];
  // The path differs from the stored one; the photo is found by its id. A path like this has no
  // file name worth showing, so the caption says "this photo".
  source.filePath = QStringLiteral("photokit://ABC");
  QSignalSpy closes(&road, &SearchRoadController::detailPanelCloseRequested);
  road.findSimilar(source);
  EXPECT_EQ(closes.size(), 1);
  EXPECT_TRUE(road.resultsGridActive());
  // Similar photos replace the query rather than refine it: its text, its header and its "Show
  // more" all go, while the grid stays active with the new results.
  EXPECT_TRUE(road.queryText().isEmpty());
  EXPECT_FALSE(road.resultsHeaderTitle());
  EXPECT_FALSE(road.showMoreVisible());
  EXPECT_FALSE(road.isSearching());
  ASSERT_FALSE(road.results().empty());
  EXPECT_EQ(road.results()[0].mediaId, ids[1]);
  EXPECT_EQ(search_texts::similarToText(source.filePath), QStringLiteral("Similar to this photo"));
  // Any count asked for has been written once the pool's work has ended.
  workerPool()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(db->getSearchCount(), 1) << "find similar is not a search";
  road.clearFindSimilar();
  EXPECT_FALSE(road.resultsGridActive());
  EXPECT_TRUE(road.results().empty());
}

// A change of library part empties the page at once, so nothing of the other part stays in view. A
// typed query whose answer was on display then runs again after the usual wait; results that came
// from a chip have no words to ask again.
TEST_F(SearchRoadTest, AChangeOfLibraryPartDropsWhatWasShownAndAsksOnlyTheTypedQueryAgain) {
  withCoordinator();
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 3));
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 1, 40));
  search(QStringLiteral("dog"));
  road.onLibraryPartChanged();
  EXPECT_TRUE(road.results().empty());
  EXPECT_FALSE(road.resultsGridActive());
  EXPECT_EQ(coordinator.calls.size(), 1u);
  timers.advanceMs(SearchRoadController::kDebounceMs);
  ASSERT_EQ(coordinator.calls.size(), 2u);
  EXPECT_EQ(coordinator.calls[1].text, QStringLiteral("dog"));
  // Id 40 can only come from the second answer, so the page shows what was found after the change
  // and not the first three photos put back.
  EXPECT_EQ(road.results(), (std::vector<SearchResult>{{40, 1.0, {}, {}, {}}}));

  // A chip's results go and nothing runs in their place.
  coordinator.answers.push_back(answerOf(IntelligencePath::localFilterPlan, 2));
  road.tapEmotionChip(emotionChips()[1]);
  ASSERT_EQ(road.results().size(), 2u);
  road.onLibraryPartChanged();
  EXPECT_TRUE(road.results().empty());
  EXPECT_FALSE(road.resultsGridActive());
  EXPECT_FALSE(road.activeEmotionChip());
  EXPECT_EQ(coordinator.planCalls.size(), 1u);
  EXPECT_EQ(coordinator.calls.size(), 2u);

  // A query still waiting out the field's pause runs once, when the pause ends.
  road.onSearchChanged(QStringLiteral("cat"));
  road.onLibraryPartChanged();
  EXPECT_EQ(coordinator.calls.size(), 2u);
  timers.advanceMs(SearchRoadController::kDebounceMs);
  // Two runs so far and one for "cat" make 3. Had the change started a wait of its own beside the
  // field's, the same text would have been asked twice.
  ASSERT_EQ(coordinator.calls.size(), 3u);
  EXPECT_EQ(coordinator.calls[2].text, QStringLiteral("cat"));

  // An onboarding query in the field has never run: nothing runs for it.
  road.takePendingFirstSearch(QStringLiteral("beach days"));
  road.onLibraryPartChanged();
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_EQ(coordinator.calls.size(), 3u);
}

// The chips count the items of the part shown, and follow it when private mode changes, whether
// or not the words in the field run again.
TEST_F(SearchRoadTest, EntityChipsCountThePartShown) {
  withCoordinator();
  db->insertScanFolder(ScanFolder{std::nullopt, QStringLiteral("/private"), 1, std::nullopt, true, false});
  // The Dog cluster spans both parts: three photos outside /private and, linked below, two inside.
  // The chip must say 3 or 2 depending on the part, never the sum of 5.
  const qint64 dog = testing::entityClusterWithPhotos(*db, QStringLiteral("dog"), QStringLiteral("Dog"), 3);
  std::vector<qint64> hidden;
  for (const char* path : {"/private/a.jpg", "/private/b.jpg"}) {
    hidden.push_back(db->insertMedia(testing::mediaAt(QString::fromLatin1(path), QString::fromLatin1(path), std::nullopt)));
    db->linkMediaEntityCluster(hidden.back(), dog);
  }
  testing::entityClusterWithPhotos(*db, QStringLiteral("cat"), std::nullopt, 1, QStringLiteral("/private"));
  auto chips = [&] {
    std::vector<QString> labels;
    for (const EntityCluster& cluster : road.entitySuggestions()) labels.push_back(search_texts::entityChipLabel(cluster));
    return labels;
  };

  road.onSearchChanged(QStringLiteral("dogs"));
  EXPECT_EQ(chips(), std::vector<QString>{QStringLiteral("Filter by: Dog (3 photos)")});
  // The state changes first and the road is told afterwards, because the chips are counted again
  // for the part in force when it is told.
  privateMode.enter();
  road.onLibraryPartChanged();
  EXPECT_EQ(chips(), std::vector<QString>{QStringLiteral("Filter by: Dog (2 photos)")});
  road.onSearchChanged(QStringLiteral("cats and dogs"));
  // The cat cluster has its single photo in the private part. It has no label, so its chip uses
  // the plain name "cat", and the count of 1 takes the singular.
  EXPECT_EQ(chips(), (std::vector<QString>{QStringLiteral("Filter by: Dog (2 photos)"), QStringLiteral("Filter by: cat (1 photo)")}));

  // Similar photos in place of the words' answer: the words do not run again, their chips follow.
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 1));
  search(QStringLiteral("dogs"));
  // Also shows that none of the earlier texts ran: the timers had not moved until this search, and
  // each new text replaced the one waiting.
  ASSERT_EQ(coordinator.calls.size(), 1u);
  // The similar photos take the place of the answer to "dogs" while the word stays in the field.
  // The change of part that follows therefore updates the chip but has no shown query to ask
  // again.
  road.findSimilar(*db->getMediaById(hidden[0]));
  privateMode.exit();
  road.onLibraryPartChanged();
  EXPECT_EQ(chips(), std::vector<QString>{QStringLiteral("Filter by: Dog (3 photos)")});
  timers.advanceMs(SearchRoadController::kDebounceMs);
  EXPECT_EQ(coordinator.calls.size(), 1u);
}

// Each kind of failure gets its own advice, and what is not recognised, such as a bad request or a
// plain runtime_error, gets the general text. The messages inside the exceptions ("x", "boom")
// must not reach the user.
TEST(SearchTextsTest, FriendlyErrorsByKind) {
  using home::friendlyError;
  const QString c = QStringLiteral("Search");
  EXPECT_EQ(friendlyError(c, std::make_exception_ptr(ApiServerException(QStringLiteral("x"), 500))),
            QStringLiteral("Search: your cloud service had a problem. Try again in a minute."));
  EXPECT_EQ(friendlyError(c, std::make_exception_ptr(ApiRateLimitException(QStringLiteral("x"), std::nullopt))),
            QStringLiteral("Search: too many requests. Try again in a moment."));
  EXPECT_EQ(friendlyError(c, std::make_exception_ptr(ApiAuthException(QStringLiteral("x"), 401))),
            QStringLiteral("Search: your session expired. Sign in again to continue."));
  EXPECT_EQ(friendlyError(c, std::make_exception_ptr(ApiNetworkException(QStringLiteral("x")))),
            QStringLiteral("Search: network error. Check your connection."));
  EXPECT_EQ(friendlyError(c, std::make_exception_ptr(ApiBadRequestException(QStringLiteral("x"), 400))),
            QStringLiteral("Search: something went wrong. Please try again."));
  EXPECT_EQ(friendlyError(c, std::make_exception_ptr(std::runtime_error("boom"))),
            QStringLiteral("Search: something went wrong. Please try again."));
  const std::filesystem::filesystem_error fileError("cannot open", std::make_error_code(std::errc::permission_denied));
  // A filesystem_error is also a std::runtime_error, so it has to be told apart as the more
  // specific type. Only the start is compared, as the reason in the brackets can vary with the
  // system.
  EXPECT_TRUE(friendlyError(c, std::make_exception_ptr(fileError)).startsWith(QStringLiteral("Search: a file couldn't be read (")));
}

// Checks the wording alone, with no road: singular and plural, how photos and videos are joined,
// and which notes are left out.
TEST(SearchTextsTest, LinesAroundTheResults) {
  using namespace search_texts;
  const QString anna = QStringLiteral("with Anna");
  EXPECT_EQ(resultsCountLine(1, 0, {anna}), QStringLiteral("1 photo • with Anna"));
  EXPECT_EQ(resultsCountLine(2, 0, {anna}), QStringLiteral("2 photos • with Anna"));
  EXPECT_EQ(resultsCountLine(0, 2, {anna}), QStringLiteral("2 videos • with Anna"));
  EXPECT_EQ(resultsCountLine(3, 1, {anna}), QStringLiteral("3 photos and 1 video • with Anna"));
  EXPECT_EQ(resultsCountLine(1, 2, {anna}), QStringLiteral("1 photo and 2 videos • with Anna"));
  // An interpretation that merely repeats the query ("Searching for: …") and an empty one are both
  // dropped, along with the bullet that would have come before them.
  EXPECT_EQ(resultsCountLine(2, 0, {QStringLiteral("Searching for: dogs"), QString()}), QStringLiteral("2 photos"));
  EXPECT_EQ(unavailableNotice(QStringLiteral("camera")), QStringLiteral("ℹ camera is not yet supported."));
  EXPECT_TRUE(unavailableNotice(QStringLiteral("unnamed_person")).startsWith(QStringLiteral("ℹ Someone you mentioned")));
  // Words without a suggestion share one line and come first; a word with one gets a line of its
  // own. So "cats", given last, joins "dogs" ahead of "lisbom".
  EXPECT_EQ(unreadWordNotices({{"dogs", std::nullopt},
                               {"lisbom", "Lisbon"},
                               {"cats", std::nullopt}}),
            (QStringList{"ℹ I didn't use “dogs” and “cats”.",
                         QStringLiteral("ℹ I didn't use “lisbom”. Did you mean “Lisbon”?")}));
  EXPECT_TRUE(unreadWordNotices({}).isEmpty());
  EXPECT_EQ(correctionNotice({{"lisbn", "Lisbon"}, {"febuary", "February"}}),
            QStringLiteral("ℹ Read “lisbn” as “Lisbon”, “febuary” as “February”."));
  EXPECT_EQ(correctionNotice({}), std::nullopt);
  // Three words are handed in and the notice names two, so the line stays short however much of
  // the query waits.
  EXPECT_TRUE(pictureWaitNotice({QStringLiteral("red car"), QStringLiteral("beach"), QStringLiteral("dog")})
                  .startsWith(QStringLiteral("ℹ Zentu can look for “red car” and “beach” once it has")));
  EntityCluster one;
  one.canonicalName = QStringLiteral("kayak");
  one.photoCount = 1;
  EXPECT_EQ(entityChipLabel(one), QStringLiteral("Filter by: kayak (1 photo)"));
  EXPECT_EQ(similarToText(QStringLiteral("/photos/2024/IMG_1.jpg")), QStringLiteral("Similar to IMG_1.jpg"));
}

}  // namespace
}  // namespace zentu

#include "search_road_controller_test.moc"

namespace zentu {
namespace {

// A query typed under a browse filter searches within it; before its answer the filter's own
// photos stay, with an answer of none or answers all outside it nothing shows; a chip takes the
// filter away.
TEST_F(SearchRoadTest, AQueryUnderABrowseFilterSearchesWithinIt) {
  // The filter and the answer are intersected for display. While the first query has no answer,
  // the filter alone decides; after that an empty overlap shows an empty page and must not fall
  // back to the filter's photos.
  withCoordinator();
  BrowseController browse(*db, timers);
  road.setBrowse(&browse);
  HandoffBrowseFilter handoff;
  handoff.label = QStringLiteral("Alps");
  handoff.mediaIds = {9, 3, 5};
  handoff.foundCount = 3;
  handoff.requestedCount = 3;
  browse.apply(handoff);
  const auto shown = [&] {
    std::vector<qint64> ids;
    for (const SearchResult& result : road.displayResults()) ids.push_back(result.mediaId);
    return ids;
  };
  EXPECT_TRUE(road.resultsGridActive());
  // A handoff brings its ids along, so they show right after it is applied, in the order given
  // rather than sorted.
  EXPECT_EQ(shown(), (std::vector<qint64>{9, 3, 5}));
  EXPECT_EQ(road.resultsHeaderSubtitle(), std::nullopt);

  // While the first query runs the filter's own photos stay; its empty answer leaves none.
  coordinator.gate.closed = true;
  coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, 0));
  search(QStringLiteral("beach"));
  ASSERT_TRUE(road.isSearching());
  EXPECT_EQ(shown(), (std::vector<qint64>{9, 3, 5}));
  coordinator.gate.open();
  ASSERT_TRUE(testing::pumpUntil([&] { return !road.isSearching(); }));
  EXPECT_EQ(shown(), std::vector<qint64>{});

  struct Case {
    qint64 count;
    qint64 firstId;
    std::vector<qint64> expected;
  };
  // Against the filter's 9, 3 and 5: an answer of 1 to 5 leaves 3 and 5, an empty answer leaves
  // nothing, and an answer of 20 and 21 lies wholly outside.
  const std::vector<Case> cases{{5, 1, {3, 5}}, {0, 1, {}}, {2, 20, {}}};
  for (const Case& c : cases) {
    coordinator.answers.push_back(answerOf(IntelligencePath::pureSigLip, c.count, c.firstId));
    // The sum makes each text different ("beach 6", "beach 1", "beach 22"), so each case is a new
    // query, and the subtitle can be matched to it.
    search(QStringLiteral("beach %1").arg(c.firstId + c.count));
    EXPECT_EQ(shown(), c.expected) << c.count << " from " << c.firstId;
    EXPECT_EQ(road.resultsHeaderTitle(), QStringLiteral("From your assistant: 'Alps'"));
    EXPECT_EQ(road.resultsHeaderSubtitle(), QStringLiteral("Refined by: \"beach %1\"").arg(c.firstId + c.count));
    EXPECT_TRUE(road.showsClearFilters());
  }

  testing::entityClusterWithPhotos(*db, QStringLiteral("dog"), QStringLiteral("Dog"), 2);
  road.onSearchChanged(QStringLiteral("dogs"));
  ASSERT_EQ(road.entitySuggestions().size(), 1u);
  // A chip searches the whole library part, so it must remove the filter first; otherwise its
  // results would be cut down to the three handed-over photos.
  road.tapEntityChip(road.entitySuggestions()[0]);
  EXPECT_FALSE(browse.filter().has_value());
  // Applied again because the chip has just removed it; clearAll needs a filter in place to show
  // that it clears the browse side too.
  browse.apply(handoff);
  road.clearAll();
  EXPECT_FALSE(browse.filter().has_value());
}

}  // namespace
}  // namespace zentu
