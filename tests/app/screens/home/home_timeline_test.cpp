// SPDX-License-Identifier: GPL-3.0-or-later
// Home's recently added grid is the whole library of the part shown, newest first, in dated
// sections, read a page at a time as it scrolls: its count and sections, the pages read, the
// position kept while a scan adds items, the reloads a burst of changes costs, the detail panel's
// steps past a page's end, and the two parts of the library kept apart.

#include "home_test_support.h"

#include "app/screens/home/detail_panel_host.h"
#include "app/screens/home/home_screen.h"
#include "app/widgets/photo_grid_view.h"
#include "support/qt_printers.h"

#include <QScrollBar>
#include <QSignalSpy>

#include <map>

namespace zentu::testing {
namespace {

constexpr int kTimelinePage = LibraryTimelineModel::kPageRows;
constexpr qint64 kDay = 86'400;
// Noon on Jan 10, 2024, as a capture time (a wall clock stored as UTC).
constexpr qint64 kFirstDay = 1'704'888'000;

class TimelineShell final : public SystemShell {
 public:
  QCoro::Task<bool> openFile(QString) override { co_return true; }
  void revealFile(const QString&) override {}
};

class HomeTimelineTest : public HomeFixture {
 protected:
  // `perDay` photos on each of `days` days 17 days apart (across several months), a minute
  // apart within a day, the newest last. Their ids, newest first.
  std::vector<qint64> fillDays(int days, int perDay, const QString& folder = QStringLiteral("/lib")) {
    std::vector<qint64> ids;
    db->runInTransaction([&] {
      for (int day = 0; day < days; ++day) {
        for (int i = 0; i < perDay; ++i) {
          const QString path = QStringLiteral("%1/%2-%3.jpg").arg(folder).arg(day).arg(i);
          ids.push_back(db->insertMedia(mediaAt(path, path, kFirstDay + day * 17 * kDay + i * 60)));
        }
      }
    });
    std::reverse(ids.begin(), ids.end());
    return ids;
  }

  // The timeline's reads are in: its outline, and the pages of the rows wanted.
  static ::testing::AssertionResult timelineIn(const HomeController& home) {
    if (pumpUntil([&] { return home.timeline().outlineRead() && !home.timeline().reading(); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the timeline's reads never came in";
  }

  // The screen laid out in a window of the common laptop size, its grid showing the timeline.
  std::unique_ptr<HomeScreen> shownScreen(HomeController& home) {
    auto screen = std::make_unique<HomeScreen>(home);
    screen->resize(1366, 768);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    EXPECT_TRUE(figuresIn(home));
    EXPECT_TRUE(timelineIn(home));
    return screen;
  }

  static PhotoGridView& gridOf(HomeScreen& screen) {
    return *screen.findChild<PhotoGridView*>(QStringLiteral("homeRecentGrid"));
  }

  static qint64 idInGrid(PhotoGridView& grid, int row) {
    return grid.model()->index(row, 0).data(photo_grid::MediaIdRole).toLongLong();
  }
};

TEST_F(HomeTimelineTest, TheGridShowsEveryItemInItsDaySections) {
  addFolder(QStringLiteral("/lib"));
  const std::vector<qint64> ids = fillDays(9, 50);
  HomeController home(inputs());
  const std::unique_ptr<HomeScreen> screen = shownScreen(home);
  PhotoGridView& grid = gridOf(*screen);
  ASSERT_TRUE(grid.isVisible());
  EXPECT_EQ(grid.model()->rowCount(), 450);
  EXPECT_EQ(home.recentsBody(), RecentsBody::grid);
  // Nine days, newest first, fifty rows each, each titled with its day.
  ASSERT_EQ(grid.sections().size(), 9u);
  for (int section = 0; section < 9; ++section) {
    SCOPED_TRACE(section);
    const PhotoGridSection& shown = grid.sections()[static_cast<size_t>(section)];
    EXPECT_EQ(shown.firstRow, section * 50);
    EXPECT_EQ(shown.rowCount, 50);
    const QDate day = QDateTime::fromSecsSinceEpoch(kFirstDay + (8 - section) * 17 * kDay, QTimeZone::utc()).date();
    EXPECT_TRUE(shown.title.contains(QString::number(day.day()))) << shown.title.toStdString();
  }
  EXPECT_EQ(idInGrid(grid, 0), ids[0]);
  EXPECT_EQ(idInGrid(grid, 49), ids[49]);
}

// The rows are read as the grid comes to them: at the top the first page alone, at the bottom the
// last pages, and never the pages between.
TEST_F(HomeTimelineTest, ScrollingReadsThePagesInView) {
  addFolder(QStringLiteral("/lib"));
  const std::vector<qint64> ids = fillDays(10, 200);
  HomeController home(inputs());
  const std::unique_ptr<HomeScreen> screen = shownScreen(home);
  PhotoGridView& grid = gridOf(*screen);
  ASSERT_EQ(grid.model()->rowCount(), 2'000);
  EXPECT_EQ(home.timeline().heldPages(), std::vector<int>{0});
  EXPECT_EQ(idInGrid(grid, 0), ids[0]);

  grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
  ASSERT_TRUE(timelineIn(home));
  const std::vector<int> held = home.timeline().heldPages();
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back(), 9);
  for (const int page : held) EXPECT_TRUE(page == 0 || page >= 8) << page;
  EXPECT_EQ(idInGrid(grid, 1'999), ids[1'999]);
  EXPECT_TRUE(grid.model()->index(1'000, 0).data(photo_grid::PlaceholderRole).toBool());
}

// New items come in above what the view shows: the grid stays where the user scrolled, and the
// rows it shows are read again in place (no reset).
TEST_F(HomeTimelineTest, AScanAddingItemsKeepsTheScrollPosition) {
  addFolder(QStringLiteral("/lib"));
  fillDays(6, 100);
  HomeController home(inputs());
  const std::unique_ptr<HomeScreen> screen = shownScreen(home);
  PhotoGridView& grid = gridOf(*screen);
  QScrollBar& bar = *grid.verticalScrollBar();
  bar.setValue(bar.maximum() / 2);
  ASSERT_TRUE(timelineIn(home));
  const int position = bar.value();
  ASSERT_GT(position, 0);
  QSignalSpy resets(grid.model(), &QAbstractItemModel::modelReset);

  home.startScan();
  ASSERT_TRUE(pumpUntil([&] { return home.scanning(); }));
  MediaItem added = mediaAt(QStringLiteral("/lib/new.jpg"), QStringLiteral("new"), kFirstDay + 200 * kDay);
  added.id = db->insertMedia(added);
  scan.push(processed(1, added));
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().processed == 1; }));
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(timelineIn(home));
  EXPECT_EQ(grid.model()->rowCount(), 601);
  EXPECT_EQ(grid.sections().size(), 7u);
  EXPECT_EQ(bar.value(), position);
  EXPECT_EQ(resets.count(), 0);
  // The rows in view are read again: the first row shown is one row further down the library.
  const int shownFirst = grid.shownRows().first;
  ASSERT_NE(home.timeline().itemAt(shownFirst), nullptr);
  EXPECT_EQ(home.timeline().itemAt(shownFirst)->id, db->readTimelineRows({LibraryPart::publicPart, std::nullopt},
                                                                         {std::nullopt, shownFirst}, 1)
                                                        .front()
                                                        .id);
  PipelineCompleted done;
  done.processed = 1;
  scan.push(done);
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
}

// A scan tells of every file it indexes: a burst of a hundred reloads the timeline once at once
// and once at the end of the period, however fast each reload is.
TEST_F(HomeTimelineTest, ABurstOfChangesReloadsTheTimelineAtMostTwice) {
  addFolder(QStringLiteral("/lib"));
  fillDays(2, 10);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(timelineIn(home));
  int outlines = 0;
  QObject::connect(&home.timeline(), &LibraryTimelineModel::sectionsChanged, [&] { ++outlines; });
  for (int i = 0; i < 100; ++i) {
    const QString path = QStringLiteral("/lib/burst-%1.jpg").arg(i);
    const qint64 id = db->insertMedia(mediaAt(path, path, kFirstDay + 100 * kDay + i));
    emit watcherEvents.indexed(WatcherIndexAdded{path, id});
    // Each reload has landed before the next change: only the period spaces them.
    ASSERT_TRUE(figuresIn(home));
  }
  EXPECT_EQ(outlines, 1);
  EXPECT_EQ(home.timeline().rowCount(), 21) << "the first change shows at once";
  timers.advanceMs(HomeController::kTimelineReloadPeriodMs);
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(outlines, 2);
  EXPECT_EQ(home.timeline().rowCount(), 120) << "the last ones at the period's end";
  timers.advanceMs(10 * HomeController::kTimelineReloadPeriodMs);
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(outlines, 2);
}

// The arrow keys walk the whole library, past the rows read: the row after the first page's last
// is read when stepped onto, and the steps wrap round at both ends.
TEST_F(HomeTimelineTest, TheDetailPanelStepsAcrossAPageBoundary) {
  addFolder(QStringLiteral("/lib"));
  const std::vector<qint64> ids = fillDays(3, 150);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  home.timeline().want(0, 30);
  ASSERT_TRUE(timelineIn(home));
  ASSERT_EQ(home.timeline().heldPages(), std::vector<int>{0});
  TimelineShell shell;
  DetailPanelController panel(*db, shell, timers, {}, nullptr, nullptr,
                              DetailPanelHooks{.navigableIds = [&home] { return home.navigableIds(); },
                                               .stepFrom = [&home](qint64 id, int delta) { return home.stepFrom(id, delta); },
                                               .knownRow = [&home](qint64 id) { return home.knownRow(id); }});
  panel.open({ids[kTimelinePage - 1]}, 0);
  ASSERT_TRUE(panel.selected());
  panel.step(+1);
  ASSERT_TRUE(panel.selected());
  EXPECT_EQ(panel.selected()->id, ids[kTimelinePage]);
  panel.step(+1);
  EXPECT_EQ(panel.selected()->id, ids[kTimelinePage + 1]);
  panel.step(-1);
  panel.step(-1);
  EXPECT_EQ(panel.selected()->id, ids[kTimelinePage - 1]);

  panel.open({ids[0]}, 0);
  panel.step(-1);
  EXPECT_EQ(panel.selected()->id, ids.back()) << "from the newest back round to the oldest";
  panel.step(+1);
  EXPECT_EQ(panel.selected()->id, ids[0]);
}

// Public Home never shows a private item, private mode never a public one, also when a scan of
// the other part adds items meanwhile.
TEST_F(HomeTimelineTest, PublicAndPrivateItemsNeverMix) {
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/secret"), true);
  fillDays(2, 150, QStringLiteral("/lib"));
  fillDays(3, 70, QStringLiteral("/secret"));
  HomeController home(inputs());
  const std::unique_ptr<HomeScreen> screen = shownScreen(home);
  PhotoGridView& grid = gridOf(*screen);
  auto shownPaths = [&] {
    home.timeline().want(0, home.timeline().rowCount() - 1);
    EXPECT_TRUE(timelineIn(home));
    QStringList paths;
    for (int row = 0; row < home.timeline().rowCount(); ++row) {
      const MediaItem* item = home.timeline().itemAt(row);
      paths << (item != nullptr ? item->filePath : QStringLiteral("(not read)"));
    }
    return paths;
  };
  auto allUnder = [](const QStringList& paths, const QString& folder) {
    return std::all_of(paths.begin(), paths.end(), [&](const QString& p) { return p.startsWith(folder); });
  };
  EXPECT_EQ(grid.model()->rowCount(), 300);
  EXPECT_TRUE(allUnder(shownPaths(), QStringLiteral("/lib/")));

  privateMode.enter();
  // The public rows go at once, before anything of the private part is read.
  EXPECT_EQ(grid.model()->rowCount(), 0);
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(timelineIn(home));
  EXPECT_EQ(grid.model()->rowCount(), 210);
  EXPECT_TRUE(allUnder(shownPaths(), QStringLiteral("/secret/")));

  // A public photo indexed meanwhile stays out of the private part.
  const MediaItem added = mediaAt(QStringLiteral("/lib/late.jpg"), QStringLiteral("late"), kFirstDay + 300 * kDay);
  emit watcherEvents.indexed(WatcherIndexAdded{added.filePath, db->insertMedia(added)});
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(grid.model()->rowCount(), 210);
  EXPECT_TRUE(allUnder(shownPaths(), QStringLiteral("/secret/")));

  privateMode.exit();
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(timelineIn(home));
  EXPECT_EQ(grid.model()->rowCount(), 301);
  EXPECT_TRUE(allUnder(shownPaths(), QStringLiteral("/lib/")));
}

// A large library opens with its count and sections and the first page of rows: nothing else of
// it is read.
TEST_F(HomeTimelineTest, OpeningALargeLibraryReadsOnlyTheFirstPage) {
  addFolder(QStringLiteral("/lib"));
  db->runInTransaction([&] {
    for (int i = 0; i < 100'000; ++i) {
      const QString path = QStringLiteral("/lib/%1.jpg").arg(i);
      db->insertMedia(mediaAt(path, path, kFirstDay + i * 600));
    }
  });
  HomeController home(inputs());
  const std::unique_ptr<HomeScreen> screen = shownScreen(home);
  PhotoGridView& grid = gridOf(*screen);
  EXPECT_EQ(grid.model()->rowCount(), 100'000);
  EXPECT_EQ(home.timeline().heldPages(), std::vector<int>{0});
  int rowsRead = 0;
  for (int row = 0; row < kTimelinePage * 2; ++row) rowsRead += home.timeline().itemAt(row) != nullptr ? 1 : 0;
  EXPECT_EQ(rowsRead, kTimelinePage);
}

}  // namespace
}  // namespace zentu::testing
