// SPDX-License-Identifier: GPL-3.0-or-later
// Search relevance on a generated library with known metadata: every phrasing of the query set
// asked through the coordinator Home uses (cloud road off, a fixed clock), scored for recall
// and precision by category. Goals: both at least 0.98 in every category and no empty answer
// where right items exist. The fixture is made once into the build folder's cache
// (make_relevance_library.sh); RELEVANCE_QUERIES names another query set of the same form.

#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "mcp/library_access.h"
#include "support/await_task.h"
#include "support/relevance/relevance_library.h"
#include "support/relevance/relevance_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace zentu::relevance {
namespace {

using testing::awaitTask;

constexpr double kGoal = 0.98;

// The fixture, made on first use and kept while the script is unchanged.
QString fixtureFolder() {
  const QString folder = QStringLiteral(ZENTU_RELEVANCE_FIXTURE_DIR);
  if (QFile::exists(folder + QStringLiteral("/manifest.tsv"))) return folder;
  QProcess make;
  make.start(QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_relevance_library.sh"), {folder});
  make.waitForFinished(600'000);
  if (make.exitCode() != 0) ADD_FAILURE() << make.readAllStandardError().toStdString();
  return folder;
}

QString querySetFile() {
  const QByteArray other = qgetenv("RELEVANCE_QUERIES");
  return other.isEmpty() ? QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/app/services/query/relevance_queries.json")
                         : QString::fromLocal8Bit(other);
}

QCoro::Task<std::vector<float>> noQueryVectors(QString) { co_return std::vector<float>{}; }

class RelevanceHarnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    querySet = new QuerySet(readQuerySet(querySetFile()));
    clock = new ManualClock(querySet->now.toMSecsSinceEpoch());
    timers = new QtTimerSource;
    work = new QTemporaryDir;
    library = new MeasuredLibrary(indexFixture({fixtureFolder(), work->path(), QStringLiteral(ZENTU_PLACE_TABLE)}, *clock));
    enrich(*library, *clock, *timers);
  }
  static void TearDownTestSuite() {
    delete library;
    delete work;
    delete clock;
    delete timers;
    delete querySet;
  }

  static inline QuerySet* querySet = nullptr;
  static inline ManualClock* clock = nullptr;
  static inline QtTimerSource* timers = nullptr;
  static inline QTemporaryDir* work = nullptr;
  static inline MeasuredLibrary* library = nullptr;
};

// Home's coordinator as the program makes it, its cloud road off and its cloud at no address.
struct HomeRoad {
  explicit HomeRoad(DatabaseService& db, const Clock& clock, TimerSource& timers) {
    db.setIntelligenceCloudPathEnabled(false);
    search = awaitTask(SearchService::load(db, noQueryVectors, timers));
    coordinator = IntelligenceCoordinator::create(api, db, nullptr, *search, clock);
  }
  ApiService api{QStringLiteral("http://127.0.0.1:9"), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
  std::unique_ptr<SearchService> search;
  std::unique_ptr<IntelligenceCoordinator> coordinator;
};

TEST_F(RelevanceHarnessTest, EveryCategoryReachesTheGoalsWithNoFalseEmptyAnswer) {
  HomeRoad home(*library->database, *clock, *timers);
  const std::vector<Outcome> outcomes = awaitTask(askAll(*home.coordinator, *querySet, library->truth));
  const std::vector<CategoryFigures> figures = byCategory(outcomes);
  std::printf("%s\n", table(figures).c_str());
  const std::string failed = failures(outcomes, kGoal);
  if (!failed.empty()) std::printf("phrasings below the goals:\n%s", failed.c_str());
  std::fflush(stdout);
  for (const CategoryFigures& f : figures) {
    EXPECT_GE(f.recall, kGoal) << f.category.toStdString();
    EXPECT_GE(f.precision, kGoal) << f.category.toStdString();
    EXPECT_EQ(f.falseEmpty, 0) << f.category.toStdString();
  }
}

// The held-out set was written from the library's manifest alone, by someone who never read the
// parser or the search services, and is kept as written: generalisation is measured on it, apart
// from the phrasings above, which the parser was grown on. It is printed as its own table. As a
// whole it meets the goals of the set above, and no category answers nothing where items exist.

TEST_F(RelevanceHarnessTest, TheHeldOutSetIsScoredApart) {
  const QuerySet heldOut = readQuerySet(QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/app/services/query/relevance_heldout.json"));
  ASSERT_EQ(heldOut.now, querySet->now) << "both sets are asked at the clock of the library";
  HomeRoad home(*library->database, *clock, *timers);
  const std::vector<Outcome> outcomes = awaitTask(askAll(*home.coordinator, heldOut, library->truth));
  const std::vector<CategoryFigures> figures = byCategory(outcomes);
  std::printf("held-out\n%s\n", table(figures).c_str());
  const std::string failed = failures(outcomes, kGoal);
  if (!failed.empty()) std::printf("held-out phrasings below the goals:\n%s", failed.c_str());
  std::fflush(stdout);
  const CategoryFigures& all = figures.back();
  EXPECT_GE(all.recall, kGoal);
  EXPECT_GE(all.precision, kGoal);
  for (const CategoryFigures& f : figures) EXPECT_EQ(f.falseEmpty, 0) << f.category.toStdString();
}

// The truth itself: every category has right items, so that a road answering nothing cannot
// pass (a query may have none, to catch answers where nothing is right).
TEST_F(RelevanceHarnessTest, EveryCategoryHasRightItems) {
  std::map<QString, std::size_t> right;
  for (const Query& query : querySet->queries) {
    right[query.category] += rightIds(query.truth, library->truth, querySet->now).size();
  }
  for (const auto& [category, count] : right) EXPECT_GT(count, 0u) << category.toStdString();
}

// The MCP program asks through a coordinator of its own over the same file: a sample of the
// phrasings must give it the same items, in the same order, as Home.
TEST_F(RelevanceHarnessTest, TheMcpRoadAnswersAsHomeDoes) {
  HomeRoad home(*library->database, *clock, *timers);
  mcp::LibraryAccess access(library->database->path(), work->filePath(QStringLiteral("thumbnails")), *clock, *timers, noQueryVectors);
  const std::shared_ptr<mcp::OpenLibrary> opened = access.open();
  SearchCoordinator* mcpRoad = awaitTask(opened->searchCoordinator());
  int compared = 0;
  for (std::size_t i = 0; i < querySet->queries.size(); i += 7) {
    for (const QString& text : querySet->queries[i].phrasings) {
      const auto fromHome = awaitTask(home.coordinator->execute(text, QStringLiteral("all"), kLargestTopN, SearchSensitivity::balanced));
      const auto fromMcp = awaitTask(mcpRoad->execute(text, QStringLiteral("all"), kLargestTopN, SearchSensitivity::balanced));
      std::vector<qint64> homeIds, mcpIds;
      for (const RankedPhoto& p : fromHome.result.photos) homeIds.push_back(p.mediaId);
      for (const RankedPhoto& p : fromMcp.result.photos) mcpIds.push_back(p.mediaId);
      EXPECT_EQ(homeIds, mcpIds) << text.toStdString();
      EXPECT_EQ(fromHome.result.unreadWords, fromMcp.result.unreadWords) << text.toStdString();
      EXPECT_EQ(fromHome.result.corrections, fromMcp.result.corrections) << text.toStdString();
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace zentu::relevance
