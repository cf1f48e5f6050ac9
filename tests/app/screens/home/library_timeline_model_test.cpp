// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline's model: the whole part's count at once, placeholders until a page's read on a
// worker lands, a bounded number of pages held, and a change to the library read again in place.

#include "app/screens/home/library_timeline_model.h"
#include "app/screens/home/timeline_sections.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/await_task.h"
#include "support/held_workers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

constexpr int kPage = LibraryTimelineModel::kPageRows;
const TimelineQuestion kPublic{LibraryPart::publicPart, std::nullopt};

class TimelineModelTest : public ::testing::Test {
 protected:
  ManualClock clock;
  QTemporaryDir dir;
  std::unique_ptr<DatabaseService> db;

  // A library in a file, so that the model's reads go to workers; in memory they run in place.
  void open(bool inFile) {
    db = DatabaseService::_openAtSync(inFile ? dir.filePath(QStringLiteral("zentu.db")) : QStringLiteral(":memory:"),
                                      clock);
  }

  // `count` photos a minute apart, the newest last.
  void fill(int count, qint64 from = 1'600'000'000) {
    db->runInTransaction([&] {
      for (int i = 0; i < count; ++i) add(QStringLiteral("/lib/%1.jpg").arg(i), from + i * 60);
    });
  }

  qint64 add(const QString& path, qint64 taken) {
    MediaItem item;
    item.filePath = path;
    item.fileHash = path;
    item.mediaType = QStringLiteral("image");
    item.indexedAt = 1'700'000'000;
    item.metadata.dateTaken = taken;
    return db->insertMedia(item);
  }

  static qint64 idAt(const LibraryTimelineModel& model, int row) {
    return model.data(model.index(row), LibraryTimelineModel::MediaIdRole).toLongLong();
  }
  static bool placeholderAt(const LibraryTimelineModel& model, int row) {
    return model.data(model.index(row), LibraryTimelineModel::PlaceholderRole).toBool();
  }
};

TEST_F(TimelineModelTest, RowsArePlaceholdersUntilTheirPageIsReadOnAWorker) {
  open(true);
  fill(450);
  const std::vector<MediaItem> newest = db->getRecentMediaByPrivacy(450, std::nullopt, false);
  LibraryTimelineModel model(*db, QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates));
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    model.setQuestion(kPublic);
    model.want(0, 60);
    EXPECT_FALSE(model.outlineRead());
    EXPECT_EQ(model.rowCount(), 0);
    workers.releaseAndDrain(1);
  }
  ASSERT_TRUE(pumpUntil([&] { return !model.reading(); }));
  EXPECT_EQ(model.rowCount(), 450);
  ASSERT_EQ(model.sections().size(), 1u);
  EXPECT_EQ(model.sections()[0].title, QStringLiteral("Sun, Sep 13, 2020"));
  EXPECT_EQ(model.sections()[0].subtitle, QStringLiteral("450 items"));
  EXPECT_EQ(idAt(model, 0), *newest[0].id);
  EXPECT_EQ(idAt(model, 60), *newest[60].id);

  // Far down: placeholders and nothing else until the read lands, then the rows and a change.
  int changedFrom = -1;
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& first, const QModelIndex&) { changedFrom = first.row(); });
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  model.want(420, 449);
  EXPECT_TRUE(placeholderAt(model, 430));
  EXPECT_EQ(model.itemAt(430), nullptr);
  EXPECT_FALSE(model.data(model.index(430), LibraryTimelineModel::MediaIdRole).isValid());
  EXPECT_FALSE(model.data(model.index(430), LibraryTimelineModel::DateTextRole).isValid());
  workers.releaseAndDrain();
  ASSERT_TRUE(pumpUntil([&] { return !model.reading(); }));
  EXPECT_EQ(changedFrom, 2 * kPage);
  EXPECT_FALSE(placeholderAt(model, 430));
  EXPECT_EQ(idAt(model, 430), *newest[430].id);
  EXPECT_EQ(idAt(model, 449), *newest[449].id);
  ASSERT_NE(model.itemAt(449), nullptr);
  EXPECT_EQ(model.itemAt(449)->filePath, newest[449].filePath);
  EXPECT_EQ(model.data(model.index(449), LibraryTimelineModel::DateTextRole).toString(),
            QStringLiteral("Sep 13, 2020 12:26 PM"));
}

TEST_F(TimelineModelTest, AtMostABoundedNumberOfPagesIsHeldTheFarthestGoFirst) {
  open(false);
  const int pages = LibraryTimelineModel::kMostPages + 6;
  fill(pages * kPage);
  LibraryTimelineModel model(*db, QTimeZone::utc());
  model.setQuestion(kPublic);
  for (int page = 0; page < pages; ++page) model.want(page * kPage, page * kPage + 30);
  std::vector<int> expected;
  for (int page = pages - LibraryTimelineModel::kMostPages; page < pages; ++page) expected.push_back(page);
  EXPECT_EQ(model.heldPages(), expected);
  EXPECT_TRUE(placeholderAt(model, 0));
  EXPECT_FALSE(placeholderAt(model, pages * kPage - 1));

  // Back to the top: the pages at the bottom go, and the top is read again.
  model.want(0, 30);
  EXPECT_EQ(model.heldPages().size(), static_cast<size_t>(LibraryTimelineModel::kMostPages));
  EXPECT_EQ(model.heldPages().front(), 0);
  EXPECT_TRUE(placeholderAt(model, pages * kPage - 1));
  EXPECT_FALSE(placeholderAt(model, 0));
}

// The scroll bar dragged to the middle: the rows there are read at once, from the nearest kept key.
TEST_F(TimelineModelTest, AJumpToTheMiddleReadsTheRowsThere) {
  open(false);
  fill(3'000);
  const std::vector<MediaItem> all = db->getRecentMediaByPrivacy(3'000, std::nullopt, false);
  LibraryTimelineModel model(*db, QTimeZone::utc());
  model.setQuestion(kPublic);
  model.want(2'150, 2'190);
  EXPECT_EQ(model.heldPages(), std::vector<int>{2'150 / kPage});
  for (const int row : {2'000, 2'150, 2'199}) EXPECT_EQ(idAt(model, row), *all[static_cast<size_t>(row)].id) << row;
  EXPECT_TRUE(placeholderAt(model, 1'999));
}

TEST_F(TimelineModelTest, AChangeToTheLibraryIsReadAgainInPlace) {
  open(false);
  fill(3 * kPage);
  LibraryTimelineModel model(*db, QTimeZone::utc());
  model.setQuestion(kPublic);
  model.want(kPage + 10, kPage + 50);
  int resets = 0;
  int inserted = 0;
  int sectionChanges = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    inserted += last - first + 1;
  });
  QObject::connect(&model, &LibraryTimelineModel::sectionsChanged, [&] { ++sectionChanges; });
  const qint64 shown = idAt(model, kPage + 20);

  // The same count: the rows shown are read again and nothing else moves.
  db->rawSelect(QStringLiteral("UPDATE media SET thumbnail_path = '/t.jpg' WHERE id = ?"), {shown});
  model.reload();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(sectionChanges, 1);
  EXPECT_EQ(model.rowCount(), 3 * kPage);
  EXPECT_EQ(model.data(model.index(kPage + 20), LibraryTimelineModel::ThumbnailPathRole).toString(),
            QStringLiteral("/t.jpg"));

  // A newer item: one more row, without a reset; the rows shown move down by one.
  add(QStringLiteral("/lib/new.jpg"), 1'900'000'000);
  model.reload();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(model.rowCount(), 3 * kPage + 1);
  EXPECT_EQ(idAt(model, kPage + 21), shown);
}

TEST_F(TimelineModelTest, AnotherPartDropsTheRowsShownAtOnce) {
  open(true);
  fill(10);
  LibraryTimelineModel model(*db, QTimeZone::utc());
  model.setQuestion(kPublic);
  model.want(0, 9);
  ASSERT_TRUE(pumpUntil([&] { return !model.reading() && !placeholderAt(model, 0); }));
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  model.setQuestion({LibraryPart::privatePart, std::nullopt});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_TRUE(model.sections().empty());
  workers.releaseAndDrain();
  ASSERT_TRUE(pumpUntil([&] { return !model.reading(); }));
  EXPECT_TRUE(model.outlineRead());
  EXPECT_EQ(model.rowCount(), 0);
}

// A Shift range down the library reaches rows never read: the action on it takes every one of
// them, held or not, in the rows' order, and keeps no page it read for them.
TEST_F(TimelineModelTest, TheIdsOfASelectionReachRowsNotReadYet) {
  open(true);
  const int count = 5 * kPage + 37;
  fill(count);
  const std::vector<MediaItem> all = db->getRecentMediaByPrivacy(count, std::nullopt, false);
  LibraryTimelineModel model(*db, QTimeZone::utc());
  model.setQuestion(kPublic);
  model.want(0, 30);
  ASSERT_TRUE(pumpUntil([&] { return !model.reading() && !placeholderAt(model, 0); }));
  ASSERT_EQ(model.heldPages(), std::vector<int>{0});

  struct Case {
    const char* what;
    std::vector<int> rows;
  };
  std::vector<int> range;  // from the held page across every page never read, to the last row
  for (int row = 5; row < count; ++row) range.push_back(row);
  const std::vector<Case> cases = {
      {"a range from the held page to the last row", range},
      {"rows only of pages never read, out of order", {4 * kPage + 3, kPage, 3 * kPage - 1, count - 1}},
      {"rows outside the count are left out", {-1, 2, count, 2 * kPage}},
  };
  for (const Case& one : cases) {
    std::vector<qint64> expected;
    for (const int row : one.rows) {
      if (row >= 0 && row < count) expected.push_back(*all[static_cast<size_t>(row)].id);
    }
    const std::optional<std::vector<qint64>> ids = awaitTask(model.idsAt(one.rows));
    ASSERT_TRUE(ids.has_value()) << one.what;
    EXPECT_EQ(*ids, expected) << one.what;
    EXPECT_EQ(model.heldPages(), std::vector<int>{0}) << one.what;
    EXPECT_TRUE(placeholderAt(model, 3 * kPage)) << one.what;
  }

  // Another part is shown while the rows are read: they are no longer the items chosen.
  std::optional<std::optional<std::vector<qint64>>> answer;
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    // No captures: the coroutine resumes after the lambda object is gone, so what it uses comes
    // as parameters, which live in its frame.
    [](LibraryTimelineModel& asked, std::optional<std::optional<std::vector<qint64>>>& out) -> QCoro::Task<void> {
      std::optional<std::vector<qint64>> ids = co_await asked.idsAt({1, 4 * kPage});
      out = std::move(ids);
    }(model, answer);
    model.setQuestion({LibraryPart::privatePart, std::nullopt});
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(pumpUntil([&] { return answer.has_value() && !model.reading(); }));
  EXPECT_FALSE(answer->has_value());
}

TEST(TimelineSectionsTest, DaysMonthsAndTheUndatedAreTitledInTheLocale) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  TimelineOutline days{13, TimelineSpan::day, {{QDate(2024, 12, 21), 0, 12}, {QDate(), 12, 1}}, {}};
  const std::vector<PhotoGridSection> dayTitles = home::photoGridSections(days, english);
  ASSERT_EQ(dayTitles.size(), 2u);
  EXPECT_EQ(dayTitles[0].title, QStringLiteral("Sat, Dec 21, 2024"));
  EXPECT_EQ(dayTitles[0].subtitle, QStringLiteral("12 items"));
  EXPECT_EQ(dayTitles[1].title, QStringLiteral("No date"));
  EXPECT_EQ(dayTitles[1].subtitle, QStringLiteral("1 item"));
  EXPECT_EQ(dayTitles[1].firstRow, 12);
  EXPECT_EQ(dayTitles[1].rowCount, 1);
  TimelineOutline months{1234, TimelineSpan::month, {{QDate(2024, 12, 1), 0, 1234}}, {}};
  EXPECT_EQ(home::photoGridSections(months, english)[0].title, QStringLiteral("December 2024"));
  EXPECT_EQ(home::photoGridSections(months, english)[0].subtitle, QStringLiteral("1,234 items"));
  EXPECT_EQ(home::photoGridSections(months, QLocale(QLocale::German, QLocale::Germany))[0].title,
            QStringLiteral("Dezember 2024"));
}

}  // namespace
}  // namespace zentu::testing
