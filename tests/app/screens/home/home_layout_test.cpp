// SPDX-License-Identifier: GPL-3.0-or-later
// Home's room at the common laptop size: the photos start near the window's top, under one top
// bar whose texts all show whole, or are cut on purpose with their whole text at hand.

#include "home_test_support.h"

#include "app/models/embedding_record.h"
#include "app/screens/home/home_banners.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/home/home_top_bar.h"
#include "app/screens/home/insights_card.h"
#include "app/screens/home/search_road_controller.h"
#include "app/widgets/photo_grid_view.h"
#include "app/services/cloud/app_password_service.h"
#include "app/utils/secure_random.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace zentu::testing {
namespace {

// The navigation rail beside Home in the window, with its one-pixel divider.
constexpr int kRailWidth = 88 + 1;
// Home's first photos start within this many pixels of the window's top (under the window
// manager's frame), as the screen tour's shots are checked.
constexpr int kFirstRowMost = 200;

class HomeLayoutTest : public HomeFixture {
 public:
  SystemSecureRandom random;
  AppPasswordService appPassword{*db, random};
  std::unique_ptr<HomeController> home;
  std::unique_ptr<HomeScreen> screen;
  std::unique_ptr<HomeBanners> banners;
  QWidget window;
  qint64 tripId = 0;

  // A library of photos and a video, with a place and a trip, in the theme's fonts; the page
  // searchable, on its recents.
  void SetUp() override {
    ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
    ZentuTheme::light().apply(*qApp);
    addFolder(QStringLiteral("/lib"));
    std::vector<qint64> ids;
    for (int i = 0; i < 30; ++i) {
      ids.push_back(db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'704'467'220 + i)));
    }
    ids.push_back(db->insertMedia(
        mediaAt(QStringLiteral("/lib/clip.mp4"), QStringLiteral("clip"), 1'704'467'000, QStringLiteral("video"))));
    // Every item in the picture index: no banner says search still learns them.
    for (const qint64 id : ids) {
      EmbeddingRecord record;
      record.mediaId = id;
      record.modelId = DatabaseService::kSearchModelId;
      record.vector = {1.0f, 0.0f};
      record.createdAt = 1;
      db->upsertEmbedding(record);
    }
    LocationRecord location;
    location.name = QStringLiteral("Lisbon");
    location.country = QStringLiteral("Portugal");
    location.countryCode = QStringLiteral("PT");
    const qint64 lisbon = db->insertLocation(location);
    db->linkMediaLocation(ids[0], lisbon);
    db->refreshLocationCount(lisbon);
    tripId = db->insertTrip(QStringLiteral("Lisbon"), 1'704'467'220, 1'704'467'220 + 86'400, std::nullopt, 1, 1);
    db->linkMediaTrip(ids[0], tripId);

    HomeInputs in = inputs();
    in.isTextModelDownloaded = []() -> QCoro::Task<bool> { co_return true; };
    in.downloadTextModel = []() -> QCoro::AsyncGenerator<DownloadEvent> { co_return; };
    in.createSearchService = [this]() -> QCoro::Task<std::unique_ptr<SearchService>> {
      std::unique_ptr<SearchService> loaded = co_await SearchService::load(
          *db, [](QString) -> QCoro::Task<std::vector<float>> { co_return std::vector<float>{1.0f, 0.0f}; }, timers);
      co_return loaded;
    };
    home = std::make_unique<HomeController>(std::move(in));
    ASSERT_TRUE(QTest::qWaitFor([this] { return home->searchService() != nullptr; }));
    ASSERT_TRUE(figuresIn(*home));
    screen = std::make_unique<HomeScreen>(*home);
    // With the banners' controls: the private-mode lock stands in the top bar.
    banners = std::make_unique<HomeBanners>(*home, *db, privateMode, appPassword, HomeBannerHooks{});
    screen->installBanners(*banners);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* rail = new QWidget(&window);
    rail->setFixedWidth(kRailWidth);
    row->addWidget(rail);
    row->addWidget(screen.get());
  }

  void TearDown() override {
    if (screen) screen->setParent(nullptr);  // the test owns the page, not the window
    screen.reset();
    banners.reset();
  }

  // The window at this size, settled.
  void showAt(QSize size) {
    window.resize(size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
  }

  // Every text of the top bar shows whole, but the headline, which may be cut with its whole
  // text as its tooltip.
  void expectNoTextCut(bool headlineWhole) {
    auto* bar = screen->findChild<HomeTopBar*>(QStringLiteral("homeTopBar"));
    ASSERT_NE(bar, nullptr);
    for (const QLabel* label : bar->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(&window) || label->wordWrap()) continue;
      SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
      if (const auto* elided = dynamic_cast<const ElidedLabel*>(label)) {
        EXPECT_EQ(elided->toolTip(), elided->fullText());
        if (headlineWhole) EXPECT_EQ(elided->text(), elided->fullText());
        continue;
      }
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
    // The field's hint, beside its search mark and within its padding.
    if (const auto* field = bar->findChild<QLineEdit*>(QStringLiteral("homeSearchField")); field != nullptr && field->isVisibleTo(&window)) {
      EXPECT_LE(field->fontMetrics().horizontalAdvance(field->placeholderText()) + 60, field->width()) << "the field's hint is cut";
    }
    for (const QPushButton* button : bar->findChildren<QPushButton*>()) {
      if (!button->isVisibleTo(&window)) continue;
      SCOPED_TRACE(button->objectName().toStdString());
      EXPECT_GE(button->width(), button->sizeHint().width()) << "the button's words are cut";
    }
  }
};

// Fault: at 1366 × 768 Home's first photo row started about 460 pixels down, under the title row,
// the field, the chips, the switch, four tall tiles and the section header, all in one scrolled
// page; later 223 pixels, under a row of its own for the sort menu and, over a search's results,
// a timing line and a title and count on two lines. The bar is one line, the insights one row of
// buttons with the sort menu at its end, and the first tiles start within 200 pixels of the
// window's top: on the recents, over a query's results and over a trip's photos by day.
TEST_F(HomeLayoutTest, AtALaptopsSizeTheFirstPhotosStartNearTheTop) {
  struct Case {
    const char* name;
    const char* grid;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"the recents", "homeRecentGrid", [] {}},
      {"a query's results", "homeResultsGrid",
       [this] {
         QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("homeSearchField")), QStringLiteral("beach"));
         timers.advanceMs(SearchRoadController::kDebounceMs);
       }},
      {"a trip's photos", "homeResultsGrid",
       [this] {
         home->clearAllFilters();
         home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("Lisbon"), tripId});
       }},
  };
  showAt(QSize(1366, 768));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    auto* grid = screen->findChild<PhotoGridView*>(QString::fromLatin1(c.grid));
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isVisible() && grid->model()->rowCount() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->bannersSlot()->isVisible()) << "a banner takes the room";
    for (const char* part : {"homeSearchField", "homeMediaTypeSwitch", "homePrivateModeButton", "homeInsightsCard",
                             "homeStartScanButton", "watcherStatusPill"}) {
      auto* widget = screen->findChild<QWidget*>(QString::fromLatin1(part));
      EXPECT_TRUE(widget != nullptr && widget->isVisible()) << part << " is not on the page";
    }
    EXPECT_TRUE(screen->findChild<HomeTopBar*>(QStringLiteral("homeTopBar"))->isOneLine());

    const QRect first = grid->visualRect(grid->model()->index(0, 0));
    const int top = grid->viewport()->mapTo(&window, first.topLeft()).y();
    EXPECT_LE(top, kFirstRowMost);
    // The first row is whole on the page, its tiles from edge to edge of the column.
    EXPECT_LE(grid->viewport()->mapTo(&window, first.bottomLeft()).y(), window.height());
    // Square tiles from the column's left edge.
    EXPECT_EQ(first.width(), first.height());
    EXPECT_LE(grid->viewport()->mapTo(&window, first.topLeft()).x() - grid->mapTo(&window, QPoint(0, 0)).x(), 1);
    expectNoTextCut(true);
  }
}

// A filter's photos are shown by day: their header, then the first day's, each on a line over the
// tiles put the photos too low. Where the row has room the header shares the chips' row; narrower
// it stands over the tiles again; it goes with the filter.
TEST_F(HomeLayoutTest, AFiltersHeaderSharesTheChipsRowWhereItFits) {
  showAt(QSize(900, 768));
  home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("Lisbon"), tripId});
  auto* grid = screen->findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"));
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isVisible() && grid->model()->rowCount() > 0; }));
  QCoreApplication::processEvents();
  auto* header = screen->findChild<QWidget*>(QStringLiteral("homeResultsHeader"));
  auto* chips = screen->findChild<QWidget*>(QStringLiteral("homeChipsRow"));
  ASSERT_TRUE(header != nullptr && chips != nullptr);
  const auto bottom = [&](const QWidget* widget) { return widget->mapTo(&window, QPoint(0, widget->height())).y(); };
  const auto top = [&](const QWidget* widget) { return widget->mapTo(&window, QPoint(0, 0)).y(); };
  auto* title = header->findChild<QLabel*>(QStringLiteral("homeResultsTitle"));
  // Narrow: the header over the tiles, whole.
  EXPECT_FALSE(chips->isAncestorOf(header));
  EXPECT_TRUE(header->isVisible());
  EXPECT_LE(bottom(header), top(grid));
  EXPECT_LE(title->sizeHint().width(), title->width());

  showAt(QSize(1366, 768));
  ASSERT_TRUE(QTest::qWaitFor([&] { return chips->width() > 1000; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(header->isVisible());
  EXPECT_TRUE(chips->isAncestorOf(header));
  EXPECT_LE(top(grid) - bottom(chips), 12) << "the day's header stands right under the chips";
  EXPECT_LE(title->sizeHint().width(), title->width());

  home->clearAllFilters();
  QCoreApplication::processEvents();
  EXPECT_FALSE(header->isVisible()) << "the header went with the filter";
}

// Fault: a filter's header took the chips' row when the row was short of room for its count
// line, which was cut to "6 …" (a collection opened from the Assistant, at the tour's width):
// the header's least width left the count line out. At every width the header on the chips' row
// shows its title whole and at least the count line's least (all of a short one).
TEST_F(HomeLayoutTest, AFiltersHeaderOnTheChipsRowKeepsItsCountLine) {
  home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("A long weekend by the sea with the whole family"), tripId});
  auto* grid = screen->findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"));
  auto* chips = screen->findChild<QWidget*>(QStringLiteral("homeChipsRow"));
  auto* count = screen->findChild<ElidedLabel*>(QStringLiteral("homeResultsCountLine"));
  auto* title = screen->findChild<QLabel*>(QStringLiteral("homeResultsTitle"));
  ASSERT_TRUE(grid != nullptr && chips != nullptr && count != nullptr && title != nullptr);
  int onChips = 0;
  for (int width = 1100; width <= 2000; width += 10) {
    SCOPED_TRACE(width);
    showAt(QSize(width, 768));
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->isVisible() && grid->model()->rowCount() > 0; }));
    QCoreApplication::processEvents();
    if (!chips->isAncestorOf(count)) continue;
    ++onChips;
    EXPECT_EQ(count->text(), count->fullText()) << "the count line is cut to " << count->text().toStdString();
    EXPECT_LE(title->sizeHint().width(), title->width());
  }
  EXPECT_GT(onChips, 0) << "the header never took the chips' row";
}

// Narrower (the detail panel open beside it, say) the bar takes a second line for the field and
// still cuts no text but the headline's, which keeps its whole text as its tooltip.
TEST_F(HomeLayoutTest, NarrowerTheBarTakesTwoLinesAndCutsNoTextButTheHeadlines) {
  for (const int width : {1000, 720}) {
    SCOPED_TRACE(width);
    showAt(QSize(width, 768));
    EXPECT_FALSE(screen->findChild<HomeTopBar*>(QStringLiteral("homeTopBar"))->isOneLine());
    expectNoTextCut(false);
  }
}

// Fault: with the field hidden (a library with nothing in it yet) the room it left went into the
// "Start scan" button, which ran across most of the bar. The buttons and the pill keep their own
// width; the headline takes the rest.
TEST_F(HomeLayoutTest, WithoutTheFieldTheButtonsKeepTheirWidth) {
  showAt(QSize(1366, 768));
  screen->findChild<QWidget*>(QStringLiteral("homeSearchGroup"))->hide();
  screen->findChild<QWidget*>(QStringLiteral("homeMediaTypeSwitch"))->hide();
  QCoreApplication::processEvents();
  for (const char* name : {"homeStartScanButton", "watcherStatusPill"}) {
    auto* part = screen->findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(part, nullptr);
    EXPECT_LE(part->width(), part->sizeHint().width() + 1) << name << " is stretched";
  }
}

// Fault: on one line beside a longer status ("Offline") the headline was cut to "… across 2 f…",
// hiding the figures it is read for. At any width the bar is on one line only with the headline
// whole; else it takes two.
TEST_F(HomeLayoutTest, OnOneLineTheHeadlineIsWhole) {
  auto* bar = screen->findChild<HomeTopBar*>(QStringLiteral("homeTopBar"));
  ASSERT_NE(bar, nullptr);
  bool seenOneLine = false;
  bool seenTwo = false;
  for (int width = 900; width <= 1600; width += 25) {
    SCOPED_TRACE(width);
    showAt(QSize(width, 768));
    const auto* headline = bar->findChild<ElidedLabel*>();
    ASSERT_NE(headline, nullptr);
    if (bar->isOneLine()) EXPECT_EQ(headline->text(), headline->fullText());
    (bar->isOneLine() ? seenOneLine : seenTwo) = true;
  }
  EXPECT_TRUE(seenOneLine && seenTwo);
}

}  // namespace
}  // namespace zentu::testing
