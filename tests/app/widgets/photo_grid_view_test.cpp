// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/photo_grid_view.h"

#include "app/widgets/photo_grid_roles.h"
#include "app/widgets/thumbnail_cache.h"
#include "support/manual_timer_source.h"

#include <QAbstractListModel>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zentu {
namespace {

// Rows answering the grid's roles: a date each, and what the test sets per row (a thumbnail,
// not read yet, a video).
class GridModel final : public QAbstractListModel {
 public:
  explicit GridModel(int rows) : _rows(rows) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : _rows; }
  QVariant data(const QModelIndex& index, int role) const override {
    switch (role) {
      case photo_grid::ThumbnailPathRole:
        return thumbnails.value(index.row(), QStringLiteral("/nowhere/%1.jpg").arg(index.row()));
      case photo_grid::PlaceholderRole:
        return notRead.contains(index.row());
      case photo_grid::IsVideoRole:
        return false;
      case photo_grid::DateTextRole:
        return QStringLiteral("Day %1").arg(index.row());
      default:
        return {};
    }
  }
  QHash<int, QString> thumbnails;
  QSet<int> notRead;

 private:
  int _rows;
};

// 363 pixels wide: two columns of 180, 3 apart (pitch 183).
class PhotoGridViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.setModel(&model);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.resize(500, 500);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.resize(view.width() + 363 - view.viewport()->width(), 500);
    ASSERT_EQ(view.viewport()->width(), 363);
    ASSERT_EQ(view.viewport()->height(), 500);
  }
  QPoint centreOf(int row) const { return view.visualRect(model.index(row)).center(); }
  void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, centreOf(row));
  }
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(&view, Qt::Key(key), modifiers); }
  std::vector<int> selected() const { return view.selectedRows(); }

  ThumbnailCache cache{1};
  GridModel model{20};
  PhotoGridView view{cache};
};

TEST_F(PhotoGridViewTest, ClicksSelectAsInAFileManager) {
  QSignalSpy activated(&view, &PhotoGridView::activated);
  struct Step {
    const char* what;
    int row;
    Qt::KeyboardModifiers modifiers;
    std::vector<int> selected;
  };
  const std::vector<Step> steps = {
      {"a click selects one", 3, Qt::NoModifier, {3}},
      {"another click selects another", 5, Qt::NoModifier, {5}},
      {"ctrl adds", 8, Qt::ControlModifier, {5, 8}},
      {"ctrl again takes away", 5, Qt::ControlModifier, {8}},
      {"ctrl adds and is the anchor", 9, Qt::ControlModifier, {8, 9}},
      {"shift selects from the anchor", 11, Qt::ShiftModifier, {9, 10, 11}},
      {"shift again moves the range's end, not its start", 6, Qt::ShiftModifier, {6, 7, 8, 9}},
      {"ctrl+shift adds a range", 1, Qt::ControlModifier | Qt::ShiftModifier, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"a plain click starts again", 0, Qt::NoModifier, {0}},
  };
  for (const Step& step : steps) {
    click(step.row, step.modifiers);
    EXPECT_EQ(selected(), step.selected) << step.what;
    EXPECT_EQ(view.currentIndex().row(), step.row) << step.what;
  }
  // Only the plain clicks open: ctrl and shift shape the selection.
  ASSERT_EQ(activated.size(), 3);
  EXPECT_EQ(activated.at(2).at(0).value<QModelIndex>().row(), 0);
}

TEST_F(PhotoGridViewTest, KeysMoveTheCurrentTileAndShapeTheSelection) {
  QSignalSpy activated(&view, &PhotoGridView::activated);
  click(2);
  struct Step {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    int current;
    std::vector<int> selected;
  };
  const std::vector<Step> steps = {
      {"right", Qt::Key_Right, Qt::NoModifier, 3, {3}},
      {"down a line", Qt::Key_Down, Qt::NoModifier, 5, {5}},
      {"shift+down extends", Qt::Key_Down, Qt::ShiftModifier, 7, {5, 6, 7}},
      {"shift+left narrows", Qt::Key_Left, Qt::ShiftModifier, 6, {5, 6}},
      {"up", Qt::Key_Up, Qt::NoModifier, 4, {4}},
      {"space toggles", Qt::Key_Space, Qt::NoModifier, 4, {}},
      {"space again", Qt::Key_Space, Qt::NoModifier, 4, {4}},
      {"end", Qt::Key_End, Qt::NoModifier, 19, {19}},
      {"shift+home", Qt::Key_Home, Qt::ShiftModifier, 0, {}},  // every row: checked below
      {"escape clears", Qt::Key_Escape, Qt::NoModifier, 0, {}},
      {"page down: a view lower, same column", Qt::Key_PageDown, Qt::NoModifier, 6, {6}},
      {"ctrl+a", Qt::Key_A, Qt::ControlModifier, 6, {}},  // every row: checked below
  };
  for (const Step& step : steps) {
    key(step.key, step.modifiers);
    EXPECT_EQ(view.currentIndex().row(), step.current) << step.what;
    if (step.key == Qt::Key_Home || step.key == Qt::Key_A) {
      EXPECT_EQ(selected().size(), 20u) << step.what;
    } else {
      EXPECT_EQ(selected(), step.selected) << step.what;
    }
    // The current tile is scrolled to.
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(view.currentIndex()))) << step.what;
  }
  // Select all is one range, whatever the number of rows.
  EXPECT_EQ(view.selectionModel()->selection().size(), 1);
  key(Qt::Key_Return);
  ASSERT_EQ(activated.size(), 2);  // the first click, then return
  EXPECT_EQ(activated.at(1).at(0).value<QModelIndex>().row(), 6);
}

// The menu of a tile in the selection is the selection's; a tile outside it becomes the selection.
TEST_F(PhotoGridViewTest, TheMenuActsOnTheSelectionItWasAskedFrom) {
  QSignalSpy menus(&view, &PhotoGridView::menuRequested);
  click(1);
  click(3, Qt::ShiftModifier);
  QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, centreOf(2));
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus.at(0).at(0).value<QModelIndex>().row(), 2);
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));

  // The hovered tile's round "More" button asks too, without changing the selection.
  QTest::mouseMove(view.viewport(), centreOf(3));
  const QRect more = view.moreButtonRect(model.index(3));
  ASSERT_TRUE(view.visualRect(model.index(3)).contains(more));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, more.center());
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus.at(1).at(0).value<QModelIndex>().row(), 3);
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));

  QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, centreOf(6));
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(selected(), std::vector<int>{6});
}

// A model of the whole count whose rows are read a page at a time as the view shows them (as the
// library's timeline is): rows of pages not read are placeholders.
class PagedGridModel final : public QAbstractListModel {
 public:
  static constexpr int kPage = 100;
  explicit PagedGridModel(int rows) : _rows(rows) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : _rows; }
  QVariant data(const QModelIndex& index, int role) const override {
    const bool read = pagesRead.contains(index.row() / kPage);
    if (role == photo_grid::PlaceholderRole) return !read;
    if (!read) return {};
    return role == photo_grid::DateTextRole ? QVariant(QStringLiteral("Day %1").arg(index.row())) : QVariant();
  }
  void readShown(int first, int last) {
    if (first < 0) return;
    for (int page = first / kPage; page <= last / kPage; ++page) pagesRead.insert(page);
  }
  std::set<int> pagesRead;

 private:
  int _rows;
};

// Fault: a range over rows the grid has not read yet must still be every row of it, by index:
// Shift+End and Shift+click far down select the whole range, one range, and a tile's menu acts
// on all of it, though the pages between were never read.
TEST(PhotoGridViewPagedTest, ARangeSelectsRowsNotReadYet) {
  ThumbnailCache cache{1};
  PagedGridModel model{2'000};
  PhotoGridView view{cache};
  QObject::connect(&view, &PhotoGridView::shownRowsChanged, &model, &PagedGridModel::readShown);
  view.setModel(&model);
  view.resize(400, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_EQ(model.pagesRead, std::set<int>{0});
  auto centre = [&](int row) { return view.visualRect(model.index(row)).center(); };
  auto range = [](int from, int to) {
    std::vector<int> rows;
    for (int row = from; row <= to; ++row) rows.push_back(row);
    return rows;
  };

  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre(2));
  QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(view.currentIndex().row(), 1'999);
  EXPECT_EQ(view.selectedRows(), range(2, 1'999));
  EXPECT_EQ(view.selectionModel()->selection().size(), 1);
  EXPECT_FALSE(model.pagesRead.contains(10)) << "the middle was read: the test crosses no unread rows";
  EXPECT_EQ(view.menuRows(model.index(1'999)), range(2, 1'999));

  // From the top again, then a Shift+click on a tile far down once it is scrolled to.
  QTest::keyClick(&view, Qt::Key_Home);
  ASSERT_EQ(view.selectedRows(), std::vector<int>{0});
  view.scrollTo(model.index(1'500));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(1'500));
  EXPECT_EQ(view.selectedRows(), range(0, 1'500));
  EXPECT_EQ(view.menuRows(model.index(700)), range(0, 1'500));
  EXPECT_FALSE(model.pagesRead.contains(7));
  // Ctrl+Shift adds another range to it.
  view.scrollTo(model.index(1'800));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, centre(1'800));
  view.scrollTo(model.index(1'990));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, centre(1'990));
  std::vector<int> both = range(0, 1'500);
  const std::vector<int> added = range(1'800, 1'990);
  both.insert(both.end(), added.begin(), added.end());
  EXPECT_EQ(view.selectedRows(), both);
}

TEST_F(PhotoGridViewTest, ADoubleClickOpensTheFileAloneWhereTheViewSaysSo) {
  testing::ManualTimerSource timers;
  view.setDoubleClickOpensFile(timers);
  QSignalSpy activated(&view, &PhotoGridView::activated);
  QSignalSpy opened(&view, &PhotoGridView::openFileRequested);
  click(4);
  EXPECT_EQ(activated.size(), 0);  // waits for a second click
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(4));
  timers.advanceMs(QApplication::doubleClickInterval());
  EXPECT_EQ(activated.size(), 0);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0).at(0).value<QModelIndex>().row(), 4);
  click(5);
  timers.advanceMs(QApplication::doubleClickInterval());
  ASSERT_EQ(activated.size(), 1);
  EXPECT_EQ(activated.at(0).at(0).value<QModelIndex>().row(), 5);
}

// A row not read yet and a thumbnail not decoded yet both show the placeholder colour; a decoded
// one shows its picture.
TEST_F(PhotoGridViewTest, TilesNotReadyPaintThePlaceholder) {
  QTemporaryDir dir;
  const QString red = dir.filePath(QStringLiteral("red.png"));
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(red));
  QPalette palette = view.palette();
  palette.setColor(QPalette::AlternateBase, QColor(10, 200, 30));
  view.setPalette(palette);
  model.notRead.insert(0);
  model.thumbnails.insert(1, red);
  model.thumbnails.insert(2, red);
  // Row 2's thumbnail is decoded beforehand; row 1's is then asked at another size.
  const QRect tile = view.visualRect(model.index(2));
  const qreal ratio = view.viewport()->devicePixelRatioF();
  const QSize pixels(qCeil(tile.width() * ratio), qCeil(tile.height() * ratio));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.pixmap(red, pixels).isNull(); }, 5000));
  model.thumbnails.insert(1, red + QStringLiteral("?other"));

  const QImage shot = view.viewport()->grab().toImage();
  auto colourAt = [&](int row) { return shot.pixelColor(view.visualRect(model.index(row)).center() * ratio); };
  EXPECT_EQ(colourAt(0), QColor(10, 200, 30)) << "a row not read";
  EXPECT_EQ(colourAt(1), QColor(10, 200, 30)) << "a thumbnail not decoded";
  EXPECT_EQ(colourAt(2).rgb(), QColor(Qt::red).rgb()) << "a decoded thumbnail";
}

// Sections start on new lines under their headers; the top one's header stays while its tiles
// scroll under it.
TEST_F(PhotoGridViewTest, SectionsHaveHeadersAndTheTopOneIsPinned) {
  view.setSections({{QStringLiteral("Sat, Dec 21, 2024"), QStringLiteral("5 items"), 0, 5},
                    {QStringLiteral("Fri, Dec 20, 2024"), QStringLiteral("15 items"), 5, 15}});
  const int header = view.gridLayout().metrics().headerHeight;
  EXPECT_EQ(view.visualRect(model.index(0)).top(), header);
  EXPECT_EQ(view.visualRect(model.index(5)).top(), header + 3 * 183 + header);
  EXPECT_FALSE(view.indexAt(QPoint(10, header / 2)).isValid());

  QPalette palette = view.palette();
  palette.setColor(QPalette::AlternateBase, QColor(10, 200, 30));
  palette.setColor(QPalette::Base, QColor(250, 250, 250));
  view.setPalette(palette);
  // Scrolled into the first section's tiles: its header covers the view's top, tiles below it.
  view.verticalScrollBar()->setValue(header + 100);
  const QImage shot = view.viewport()->grab().toImage();
  const qreal ratio = view.viewport()->devicePixelRatioF();
  EXPECT_EQ(shot.pixelColor(QPoint(200, 2) * ratio), QColor(250, 250, 250));
  EXPECT_EQ(shot.pixelColor(QPoint(200, header + 10) * ratio), QColor(10, 200, 30));
  // Unpinned there, a tile's top would be under the header.
  EXPECT_LT(view.visualRect(model.index(0)).top(), 0);
}

TEST_F(PhotoGridViewTest, TheCurrentTilesDateIsItsAccessibleText) {
  EXPECT_FALSE(view.accessibleName().isEmpty());
  click(7);
  EXPECT_EQ(view.accessibleDescription(), QStringLiteral("Day 7"));
  key(Qt::Key_Right);
  EXPECT_EQ(view.accessibleDescription(), QStringLiteral("Day 8"));
}

// A million rows: a scroll to the end finds the last tile where it is painted, and
// selecting them all is one range.
// Fault: the tiles' right edge moved between a view of few photos and one that scrolls, as the
// scroll bar came and went. Its room is kept while it hides.
TEST(PhotoGridViewGutterTest, TheTilesRightEdgeStaysWhetherTheViewScrollsOrNot) {
  ThumbnailCache cache{1};
  GridModel few{2};
  GridModel many{200};
  PhotoGridView view{cache};
  view.resize(600, 400);
  view.setModel(&few);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QCoreApplication::processEvents();
  ASSERT_FALSE(view.verticalScrollBar()->isVisible());
  const int width = view.viewport()->width();
  const QRect lastOfRow = view.visualRect(few.index(1));
  view.setModel(&many);
  QCoreApplication::processEvents();
  ASSERT_TRUE(view.verticalScrollBar()->isVisible());
  EXPECT_EQ(view.viewport()->width(), width);
  EXPECT_EQ(view.visualRect(many.index(1)), lastOfRow);
}

TEST(PhotoGridViewMillionTest, AMillionRowsPaintOnlyWhatIsInView) {
  ThumbnailCache cache(1);
  GridModel model(1'000'000);
  for (int row = 0; row < 1'000'000; row += 7) model.notRead.insert(row);
  PhotoGridView view(cache);
  view.setModel(&model);
  view.resize(1200, 800);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  view.viewport()->repaint();
  EXPECT_EQ(view.indexAt(view.visualRect(model.index(999'999)).center()).row(), 999'999);
  // All of them selected is one range, not a million entries.
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view.selectionModel()->selection().size(), 1);
}

}  // namespace
}  // namespace zentu
