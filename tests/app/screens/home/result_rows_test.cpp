// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the results on display: a question of a million results is handed over shared and
// told from the last without a pass over its results on the UI thread.

#include "app/screens/home/result_rows.h"

#include "home_test_support.h"
#include "support/held_workers.h"

#include <QThreadPool>

#include <algorithm>

namespace zentu::testing {
namespace {

class ResultRowsTest : public HomeFixture {
 protected:
  // More results than are compared on the UI thread.
  static constexpr size_t kMany = ResultRows::kComparedAtOnce + 100;

  std::vector<SearchResult> many;

  void SetUp() override {
    db->runInTransaction([&] {
      for (size_t i = 0; i < kMany; ++i) {
        const qint64 id = db->insertMedia(
            mediaAt(QStringLiteral("/p/%1.jpg").arg(i), QString::number(i).rightJustified(64, QLatin1Char('0')), 1'700'000'000));
        many.push_back(SearchResult{.mediaId = id});
      }
    });
  }

  // Reads every row, a page at a time, as a grid scrolled to its end asks for them.
  static ::testing::AssertionResult readAll(ResultRows& rows) {
    while (rows.hasUnread()) {
      rows.readMore();
      if (!pumpUntil([&] { return !rows.reading(); })) return ::testing::AssertionFailure() << "a page never came in";
    }
    return ::testing::AssertionSuccess();
  }
  static std::vector<qint64> shownIds(const ResultRows& rows) {
    std::vector<qint64> ids;
    for (const RankedResult& row : rows.rows()) ids.push_back(*row.item.id);
    return ids;
  }
  static std::vector<qint64> idsOf(const std::vector<SearchResult>& results) {
    std::vector<qint64> ids;
    for (const SearchResult& result : results) ids.push_back(result.mediaId);
    return ids;
  }
};

// Fault: each question was a copy of its results, compared with the last result by result on the
// UI thread (640 ms at a million). The results are shared now, and only a worker looks through
// them: the rows shown stay while it does, and stay after it when the results are the same.
TEST_F(ResultRowsTest, ALargeQuestionIsSharedAndComparedOnAWorker) {
  ResultRows rows(*db);
  int changes = 0;
  QObject::connect(&rows, &ResultRows::changed, [&] { ++changes; });
  const SharedResults first = shareResults(many);
  rows.ask({.results = {.base = first}});
  EXPECT_EQ(&rows.results(), first.get()) << "the results were copied";
  ASSERT_TRUE(readAll(rows));
  ASSERT_EQ(shownIds(rows), idsOf(many));
  const quint64 generation = rows.generation();

  changes = 0;
  rows.ask({.results = {.base = first}});
  EXPECT_EQ(changes, 0) << "the same question";

  struct Case {
    const char* what;
    std::vector<SearchResult> results;
    bool same;
  };
  std::vector<SearchResult> reversed(many.rbegin(), many.rend());
  for (const Case& c : {Case{"an equal list", many, true}, Case{"as many results in another order", reversed, false}}) {
    SCOPED_TRACE(c.what);
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    const quint64 before = rows.generation();
    rows.ask({.results = {.base = shareResults(c.results)}});
    EXPECT_EQ(rows.generation(), before) << "decided before the worker compared them";
    EXPECT_EQ(shownIds(rows).size(), kMany) << "the rows shown stay while the worker compares";
    workers.releaseAndDrain();
    ASSERT_TRUE(pumpUntil([&] { return !rows.reading(); }));
    EXPECT_EQ(rows.generation() == generation, c.same);
    ASSERT_TRUE(readAll(rows));
    EXPECT_EQ(shownIds(rows), idsOf(c.results));
  }
}

// The narrowing of a large question is a worker's too; its answer for a question asked since
// never shows, and another part of the library drops the rows at once.
TEST_F(ResultRowsTest, ANarrowedQuestionIsAWorkersAndAnOlderAnswerNeverShows) {
  ResultRows rows(*db);
  const SharedResults all = shareResults(many);
  rows.ask({.results = {.base = all}});
  ASSERT_TRUE(readAll(rows));

  auto idsWhere = [&](auto keep) {
    QSet<qint64> ids;
    for (size_t i = 0; i < many.size(); ++i) {
      if (keep(i)) ids.insert(many[i].mediaId);
    }
    return std::make_shared<const QSet<qint64>>(std::move(ids));
  };
  const SharedIds even = idsWhere([](size_t i) { return i % 2 == 0; });
  const SharedIds odd = idsWhere([](size_t i) { return i % 2 == 1; });
  std::vector<std::vector<qint64>> shownEach;
  QObject::connect(&rows, &ResultRows::changed, [&] { shownEach.push_back(shownIds(rows)); });
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    rows.ask({.results = {.base = all, .within = even}, .part = LibraryPart::privatePart});
    EXPECT_TRUE(rows.rows().empty()) << "rows of the other part stayed";
    EXPECT_TRUE(rows.reading());
    rows.ask({.results = {.base = all, .within = odd}, .part = LibraryPart::privatePart});
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(pumpUntil([&] { return !rows.reading(); }));
  ASSERT_TRUE(readAll(rows));
  std::vector<qint64> odds;
  for (size_t i = 1; i < many.size(); i += 2) odds.push_back(many[i].mediaId);
  EXPECT_EQ(shownIds(rows), odds);
  for (const std::vector<qint64>& shown : shownEach) {
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [&](qint64 id) { return even->contains(id); }))
        << "rows of the older question showed";
  }
}

// Fault: the rows of a question narrowed on a worker were told before their first page was asked
// for. The worker's answer, landing after a second question was asked, came with no row and no
// read under way, so the page showed neither its rows nor placeholders (the empty line if any)
// until the page landed; and a count read on a worker could land first, a figure over a grid
// with none of its tiles. Whenever the results shown have no row yet, their rows are coming and
// no count is told: the count and the first rows come together.
TEST_F(ResultRowsTest, ResultsWithoutRowsAreAlwaysBeingReadAndUncounted) {
  ResultRows rows(*db);
  const SharedResults all = shareResults(many);
  rows.ask({.results = {.base = all}});
  ASSERT_TRUE(readAll(rows));
  std::vector<std::string> broken;
  QObject::connect(&rows, &ResultRows::changed, [&] {
    if (rows.results().empty() || !rows.rows().empty()) return;
    if (!rows.reading()) broken.push_back("no row and none coming at change " + std::to_string(rows.generation()));
    if (rows.counts()) broken.push_back("a count with no row at change " + std::to_string(rows.generation()));
  });
  QSet<qint64> most;
  for (size_t i = 0; i + 1 < many.size(); ++i) most.insert(many[i].mediaId);
  QSet<qint64> fewer = most;
  fewer.remove(many.front().mediaId);
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    rows.ask({.results = {.base = all, .within = std::make_shared<const QSet<qint64>>(most)},
              .part = LibraryPart::privatePart});
    // The second question, asked before the first one's answer lands.
    rows.ask({.results = {.base = all, .within = std::make_shared<const QSet<qint64>>(fewer)},
              .part = LibraryPart::privatePart});
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(pumpUntil([&] { return !rows.reading() && rows.counts().has_value(); }));
  EXPECT_EQ(rows.rows().size(), ResultRows::kFirstPage);
  EXPECT_EQ(rows.counts(), (MediaCounts{.items = static_cast<qint64>(many.size()) - 2, .videos = 0}));

  // One worker: the count, asked for first, lands before the first page.
  QThreadPool* pool = workerPool();
  struct RestoreThreads {
    QThreadPool* pool;
    int threads;
    ~RestoreThreads() { pool->setMaxThreadCount(threads); }
  } restore{pool, pool->maxThreadCount()};
  pool->waitForDone();
  pool->setMaxThreadCount(1);
  const std::vector<SearchResult> reversed(many.rbegin(), many.rend());
  rows.ask({.results = {.base = shareResults(reversed)}});
  ASSERT_TRUE(pumpUntil([&] { return !rows.reading() && rows.counts().has_value(); }));
  EXPECT_EQ(rows.counts(), (MediaCounts{.items = static_cast<qint64>(many.size()), .videos = 0}));
  EXPECT_EQ(broken, std::vector<std::string>{});
}

// Fault: every row of the results was read and held, whatever their number: a place holding a
// tenth of a million items kept more than 100 MB of rows nobody scrolled to. Rows are read a
// page at a time as far as asked for; the line of counts still counts them all.
TEST_F(ResultRowsTest, RowsAreReadAsFarAsAskedForAndTheResultsCountedWhole) {
  std::vector<SearchResult> results = many;
  db->runInTransaction([&] {
    // More than the first page and the next together.
    for (size_t i = 0; i < ResultRows::kPage; ++i) {
      const qint64 id = db->insertMedia(mediaAt(QStringLiteral("/q/%1.jpg").arg(i), QStringLiteral("q%1").arg(i).leftJustified(64, u'0'), 1'700'000'000));
      results.push_back(SearchResult{.mediaId = id});
    }
    for (int i = 0; i < 7; ++i) {
      const qint64 id = db->insertMedia(mediaAt(QStringLiteral("/p/v%1.mp4").arg(i), QStringLiteral("v%1").arg(i).leftJustified(64, u'0'),
                                                1'700'000'000, QStringLiteral("video")));
      results.push_back(SearchResult{.mediaId = id});
    }
  });
  db->deleteMedia(many[3].mediaId);  // a result whose item went meanwhile
  ResultRows rows(*db);
  rows.ask({.results = {.base = shareResults(results)}});
  ASSERT_TRUE(pumpUntil([&] { return !rows.reading() && rows.counts().has_value(); }));
  EXPECT_EQ(rows.rows().size(), ResultRows::kFirstPage - 1);
  EXPECT_TRUE(rows.hasUnread());
  EXPECT_EQ(rows.counts(), (MediaCounts{.items = static_cast<qint64>(results.size()) - 1, .videos = 7}));
  EXPECT_EQ(rows.ids().size(), static_cast<qsizetype>(results.size() - 1)) << "the unread results are still the detail's to step through";

  // The read may end before readMore returns: a worker that finishes before its result is waited
  // for hands it over at once.
  rows.readMore();
  EXPECT_TRUE(rows.reading() || rows.rows().size() == ResultRows::kFirstPage - 1 + ResultRows::kPage);
  ASSERT_TRUE(pumpUntil([&] { return !rows.reading(); }));
  EXPECT_EQ(rows.rows().size(), ResultRows::kFirstPage - 1 + ResultRows::kPage);

  ASSERT_TRUE(readAll(rows));
  EXPECT_EQ(rows.rows().size(), results.size() - 1);
  EXPECT_EQ(rows.counts(), (MediaCounts{.items = static_cast<qint64>(results.size()) - 1, .videos = 7}));
}

}  // namespace
}  // namespace zentu::testing
