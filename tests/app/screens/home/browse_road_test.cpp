// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/browse_controller.h"
#include "app/screens/home/browse_texts.h"
#include "app/screens/home/category_rows.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/home/insights_card.h"
#include "app/screens/home/remote_results_section.h"
#include "app/screens/home/result_rows.h"
#include "app/utils/one_shot_worker.h"
#include "app/widgets/photo_grid_view.h"
#include "app/screens/home/search_results_model.h"
#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/trip_rename_dialog.h"
#include "app/screens/shell/shell_context.h"
#include "app/utils/style_roles.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/face_crop_loader.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/models/api_models.h"
#include "home_test_support.h"
#include "app/services/library/sqlite_work_counter.h"
#include "support/held_workers.h"
#include "support/manual_animation_driver.h"
#include "support/qt_printers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <set>
#include <thread>

namespace zentu::testing {
namespace {

class BrowseRoadTest : public HomeFixture {
 protected:
  PendingHandoffNotifier pendingHandoff;
  int assistantOpened = 0;
  qint64 nextDate = 1'700'000'000;

  std::unique_ptr<HomeController> makeHome() {
    HomeInputs in = inputs();
    in.pendingHandoff = &pendingHandoff;
    in.openAssistant = [this] { ++assistantOpened; };
    auto home = std::make_unique<HomeController>(std::move(in));
    EXPECT_TRUE(figuresIn(*home));
    return home;
  }

  qint64 photo(const QString& path) {
    const qint64 taken = nextDate++;
    return db->insertMedia(mediaAt(path, QString::number(taken, 16).rightJustified(64, QLatin1Char('0')), taken));
  }

  qint64 place(const QString& name, const QString& country, const QString& code, const std::vector<qint64>& media) {
    LocationRecord location;
    location.name = name;
    location.country = country;
    location.countryCode = code;
    const qint64 id = db->insertLocation(location);
    for (const qint64 m : media) db->linkMediaLocation(m, id);
    db->refreshLocationCount(id);
    return id;
  }

  qint64 trip(const std::optional<QString>& name, qint64 start, const std::vector<qint64>& media) {
    const qint64 id = db->insertTrip(name, start, start + 86'400, std::nullopt, static_cast<qint64>(media.size()), 1);
    for (const qint64 m : media) db->linkMediaTrip(m, id);
    return id;
  }

  // A trip of 15 photos, none with a place.
  void marchTrip() {
    std::vector<qint64> ids;
    for (int i = 0; i < 15; ++i) ids.push_back(photo(QStringLiteral("/p/mar/%1.jpg").arg(i)));
    trip(QStringLiteral("Trip Mar 4–18, 2019"), 1'551'700'800, ids);
  }

  qint64 person(const std::optional<QString>& name, const std::vector<qint64>& media, bool hidden = false) {
    FaceCluster cluster;
    cluster.name = name;
    const qint64 id = db->insertFaceCluster(cluster);
    for (const qint64 m : media) {
      FaceRecord face;
      face.mediaId = m;
      face.bboxW = face.bboxH = 0.5;
      db->assignFaceToCluster(db->insertFace(face), id);
    }
    db->refreshFaceClusterCount(id);
    if (hidden) db->setFaceClusterHidden(id, true);
    return id;
  }

  // A filter put in force, with its photos in.
  static void select(HomeController& home, const BrowseFilter& filter) {
    home.selectBrowseFilter(filter);
    EXPECT_TRUE(pumpUntil([&] { return !home.browse().pending(); })) << "the filter's photos never came in";
  }
  // Face loads through the real loader, each face asked for noted and the loads under way counted.
  struct CountedFaceLoads {
    explicit CountedFaceLoads(DatabaseService& store) : store(store) {}
    DatabaseService& store;
    std::vector<qint64> asked;
    int loading = 0;
    FaceCropCache::Load load() {
      return [this](std::vector<qint64> faceIds) -> QCoro::Task<FaceCrops> {
        asked.insert(asked.end(), faceIds.begin(), faceIds.end());
        ++loading;
        FaceCrops crops = co_await loadFaceCrops(store, std::move(faceIds), 32);
        --loading;
        co_return crops;
      };
    }
  };
  // More photos than the first page of result rows holds.
  std::vector<qint64> photosPastTheFirstPage() {
    std::vector<qint64> ids;
    for (size_t i = 0; i < ResultRows::kFirstPage + 10; ++i) ids.push_back(photo(QStringLiteral("/p/%1.jpg").arg(i)));
    return ids;
  }
  // Home on screen, its grid at its top: the first page of tiles reaches far below the view.
  static bool shownAtItsTop(HomeScreen& screen) {
    screen.resize(900, 700);
    screen.show();
    return QTest::qWaitForWindowExposed(&screen);
  }
  // A People menu of these items, its faces read through `loads`, under `anchor` (shown here).
  std::unique_ptr<CategoryPopover> peopleMenu(const std::vector<CategoryItem>& items, CountedFaceLoads& loads,
                                              QWidget& anchor) {
    anchor.resize(200, 40);
    anchor.show();
    return std::make_unique<CategoryPopover>(InsightCategory::people, *db, readyItems(items), nullptr, nullptr,
                                             loads.load());
  }
  // A popover loader whose items are ready at once.
  static CategoryPopover::Loader readyItems(const std::vector<CategoryItem>& items) {
    return [&items] { return copyOf(items); };
  }
  static QCoro::Task<std::vector<CategoryItem>> copyOf(std::vector<CategoryItem> items) { co_return items; }
  // One whose items come from a worker, after the menu has shown, as the library's do.
  static CategoryPopover::Loader itemsLater(const std::vector<CategoryItem>& items) {
    return [&items]() -> QCoro::Task<std::vector<CategoryItem>> {
      std::vector<CategoryItem> read = co_await runOnWorker([items] { return items; });
      co_return read;
    };
  }
  static std::unique_ptr<CategoryPopover> loadedPopover(InsightCategory category, DatabaseService& database,
                                                        const std::vector<CategoryItem>& items,
                                                        std::function<void(const BrowseFilter&)> onSelected = {}) {
    auto popover = std::make_unique<CategoryPopover>(category, database, readyItems(items), std::move(onSelected));
    awaitTask(popover->refreshItems());
    return popover;
  }

  // A row as its delegate lays it out where the menu shows it.
  static CategoryRowLayout rowLayout(const CategoryPopover& popover, int row) {
    const QModelIndex index = popover.rows().index(row, 0);
    return popover.rowDelegate().layout(popover.rowsView()->visualRect(index), popover.rows().item(row),
                                        popover.rowsView()->font());
  }
  // A face on a thumbnail of one colour.
  qint64 faceOn(const QString& thumbnail) {
    MediaItem item = mediaAt(QStringLiteral("/p/face-%1.jpg").arg(nextDate), QString::number(nextDate), nextDate);
    ++nextDate;
    item.thumbnailPath = thumbnail;
    FaceRecord face;
    face.mediaId = db->insertMedia(item);
    face.bboxX = face.bboxY = 0.25;
    face.bboxW = face.bboxH = 0.5;
    return db->insertFace(face);
  }
  static QString solidThumbnail(const QTemporaryDir& dir, const QColor& colour) {
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(colour.name().mid(1) + QStringLiteral(".png"));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }

  static QStringList labels(const std::vector<CategoryItem>& items) {
    QStringList out;
    for (const CategoryItem& item : items) out << item.label + QStringLiteral(":") + QString::number(item.photoCount);
    return out;
  }
  static std::vector<qint64> shownIds(const HomeController& home) {
    std::vector<qint64> ids;
    for (const SearchResult& result : home.searchRoad().displayResults()) ids.push_back(result.mediaId);
    return ids;
  }
};

TEST_F(BrowseRoadTest, TilesCountTheLibraryAndAnEmptyCategoryCannotBeTapped) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  {
    auto home = makeHome();
    HomeScreen screen(*home);
    EXPECT_FALSE(screen.findChild<LibraryInsightsCard*>()->isVisibleTo(&screen));  // nothing to show yet
  }
  place(QStringLiteral("Paris"), QStringLiteral("France"), QStringLiteral("FR"), {a});
  place(QStringLiteral("Lyon"), QStringLiteral("France"), QStringLiteral("FR"), {b});
  place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a, b});
  auto home = makeHome();
  HomeScreen screen(*home);
  auto* card = screen.findChild<LibraryInsightsCard*>();
  ASSERT_TRUE(card->isVisibleTo(&screen));
  const std::vector<std::pair<InsightCategory, QString>> expected{{InsightCategory::people, QStringLiteral("0")},
                                                                   {InsightCategory::locations, QStringLiteral("3")},
                                                                   {InsightCategory::countries, QStringLiteral("2")},
                                                                   {InsightCategory::trips, QStringLiteral("0")}};
  for (const auto& [category, count] : expected) {
    QWidget* tile = card->tile(category);
    EXPECT_EQ(tile->findChild<QLabel*>(QStringLiteral("homeInsightsCount"))->text(), count);
    EXPECT_EQ(tile->isEnabled(), count != QStringLiteral("0")) << browse_texts::categoryLabel(category).toStdString();
  }
  QTest::mouseClick(card->tile(InsightCategory::trips), Qt::LeftButton);
  EXPECT_FALSE(card->popover(InsightCategory::trips).isVisible());
  QTest::mouseClick(card->tile(InsightCategory::countries), Qt::LeftButton);
  EXPECT_TRUE(card->popover(InsightCategory::countries).isVisible());
  card->popover(InsightCategory::countries).hide();
}

// A chosen chip names what it filters by, with the cross that clears it, and is the category again
// once cleared.
TEST_F(BrowseRoadTest, TheChosenChipNamesItsFilter) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 rome = place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  auto home = makeHome();
  HomeScreen screen(*home);
  auto* card = screen.findChild<LibraryInsightsCard*>();
  ASSERT_NE(card, nullptr);
  QWidget* tile = card->tile(InsightCategory::locations);
  const auto name = [&] { return tile->findChild<QLabel*>(QStringLiteral("homeInsightsName"))->text(); };
  const auto shows = [&](const char* child) { return tile->findChild<QWidget*>(QString::fromLatin1(child))->isVisibleTo(tile); };
  EXPECT_EQ(name(), QStringLiteral("Locations"));
  EXPECT_TRUE(shows("homeInsightsCount"));
  EXPECT_FALSE(shows("homeInsightsClear"));
  select(*home, LocationBrowseFilter{QStringLiteral("Rome"), rome});
  QCoreApplication::processEvents();
  EXPECT_EQ(name(), QStringLiteral("Rome"));
  EXPECT_FALSE(shows("homeInsightsCount"));
  EXPECT_TRUE(shows("homeInsightsClear"));
  EXPECT_EQ(card->tile(InsightCategory::countries)->findChild<QLabel*>(QStringLiteral("homeInsightsName"))->text(),
            QStringLiteral("Countries"));
  QTest::mouseClick(tile, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(name(), QStringLiteral("Locations"));
  EXPECT_TRUE(shows("homeInsightsCount"));
}

// The People tile's figure is the length of the menu it opens, whatever people the library holds
// besides: an unnamed person seen often or once, a hidden one, one seen only in a private folder
// and one with no photo left.
TEST_F(BrowseRoadTest, ThePeopleTileCountsThePeopleItsMenuLists) {
  addFolder(QStringLiteral("/secret"), true);
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  const qint64 c = photo(QStringLiteral("/p/c.jpg"));
  const qint64 secret = photo(QStringLiteral("/secret/s.jpg"));
  person(QStringLiteral("Ada"), {a});
  person(QStringLiteral("Bob"), {a, b});
  person(QStringLiteral("Cy"), {c, secret});
  person(std::nullopt, {a, b, c});
  person(std::nullopt, {b});
  person(QStringLiteral(""), {a, c});
  person(QStringLiteral("Eve"), {a, b}, /*hidden=*/true);
  person(QStringLiteral("Pia"), {secret});
  person(QStringLiteral("Zed"), {});
  auto home = makeHome();
  HomeScreen screen(*home);
  LibraryInsightsCard* card = screen.findChild<LibraryInsightsCard*>();
  ASSERT_NE(card, nullptr);

  CategoryPopover& menu = card->popover(InsightCategory::people);
  awaitTask(menu.refreshItems());
  EXPECT_EQ(labels(menu.items()), (QStringList{"Bob:2", "Ada:1", "Cy:1"}));
  EXPECT_EQ(card->tile(InsightCategory::people)->findChild<QLabel*>(QStringLiteral("homeInsightsCount"))->text(),
            QString::number(menu.items().size()));
}

TEST_F(BrowseRoadTest, EachCategoryListsItsItemsInOrderWithoutPrivatePhotos) {
  addFolder(QStringLiteral("/secret"), true);
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  const qint64 c = photo(QStringLiteral("/p/c.jpg"));
  const qint64 hidden = photo(QStringLiteral("/secret/h.jpg"));
  const qint64 rome = place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a, b, hidden});
  place(QStringLiteral("Paris"), QStringLiteral("France"), QStringLiteral("FR"), {c});
  trip(QStringLiteral("Spring"), 1'600'000'000, {a});
  const qint64 summer = trip(std::nullopt, 1'650'000'000, {b, c, hidden});
  person(QStringLiteral("Ada"), {a});
  const qint64 bob = person(QStringLiteral("Bob"), {a, b});
  person(std::nullopt, {a, b, c});                   // unnamed: never listed
  person(QStringLiteral("Eve"), {c}, /*hidden=*/true);  // hidden: never listed
  auto home = makeHome();
  BrowseController& browse = home->browse();

  EXPECT_EQ(labels(awaitTask(browse.loadItems(InsightCategory::people))), (QStringList{"Bob:2", "Ada:1"}));
  // The private photo adds nothing to a count either.
  EXPECT_EQ(labels(awaitTask(browse.loadItems(InsightCategory::locations))), (QStringList{"Rome:2", "Paris:1"}));
  EXPECT_EQ(labels(awaitTask(browse.loadItems(InsightCategory::countries))), (QStringList{"Italy:2", "France:1"}));
  EXPECT_EQ(labels(awaitTask(browse.loadItems(InsightCategory::trips))), (QStringList{"Trip:2", "Spring:1"}));

  // Each filter shows its public photos only, newest first.
  const std::vector<std::pair<BrowseFilter, std::vector<qint64>>> filters{
      {LocationBrowseFilter{QStringLiteral("Rome"), rome}, {b, a}},
      {CountryBrowseFilter{QStringLiteral("Italy"), QStringLiteral("IT")}, {b, a}},
      {TripBrowseFilter{QStringLiteral("Trip"), summer}, {c, b}},
      {PeopleBrowseFilter{QStringLiteral("Bob"), bob}, {b, a}},
  };
  for (const auto& [filter, ids] : filters) {
    select(*home, filter);
    EXPECT_EQ(shownIds(*home), ids) << browseFilterLabel(filter).toStdString();
  }
}

TEST_F(BrowseRoadTest, PopoverFilterFieldEmptyStatesAndFlags) {
  auto home = makeHome();
  std::vector<CategoryItem> items;
  const auto popover = [&](InsightCategory category) { return loadedPopover(category, *db, items); };
  for (const QString& name : {"Paris", "Lyon", "Parma", "Nice", "Oslo", "Bergen", "Porto", "Faro"}) {
    items.push_back(CategoryItem{.category = InsightCategory::locations, .label = name, .photoCount = 1});
  }
  EXPECT_TRUE(popover(InsightCategory::locations)->filterField()->isHidden());  // 8 items
  items.push_back(CategoryItem{.category = InsightCategory::locations, .label = QStringLiteral("Lima"), .photoCount = 2});
  auto nine = popover(InsightCategory::locations);
  EXPECT_FALSE(nine->filterField()->isHidden());
  nine->filterField()->setText(QStringLiteral("PAR"));
  EXPECT_EQ(labels(nine->filteredItems()), (QStringList{"Paris:1", "Parma:1"}));
  nine->filterField()->setText(QStringLiteral("zzz"));
  EXPECT_EQ(nine->findChild<QLabel*>(QStringLiteral("homeCategoryEmpty"))->text(), QStringLiteral("No matches for \"zzz\"."));

  items.clear();
  const std::vector<std::pair<InsightCategory, QString>> empties{
      {InsightCategory::people, QStringLiteral("No named people yet. Name faces in Settings → People.")},
      {InsightCategory::locations, QStringLiteral("No locations detected. Photos need GPS data to resolve.")},
      {InsightCategory::countries, QStringLiteral("No locations detected. Photos need GPS data to resolve.")},
      {InsightCategory::trips, QStringLiteral("No trips detected yet.")},
  };
  for (const auto& [category, text] : empties) {
    EXPECT_EQ(popover(category)->findChild<QLabel*>(QStringLiteral("homeCategoryEmpty"))->text(), text);
  }
  EXPECT_EQ(flagOrFallback(QStringLiteral("IT")), QStringLiteral("🇮🇹"));
  EXPECT_EQ(flagOrFallback(QStringLiteral("it")), QStringLiteral("🇮🇹"));
  for (const char* code : {"", "X", "1T", "ITA"}) EXPECT_EQ(flagOrFallback(QString::fromLatin1(code)), QStringLiteral("🌐")) << code;
  EXPECT_EQ(browse_texts::photoCount(1), QStringLiteral("1 photo"));
  EXPECT_EQ(browse_texts::photoCount(0), QStringLiteral("0 photos"));
}

// Countries show their flags, drawn by the application; a country without a drawing, a globe.
TEST_F(BrowseRoadTest, CountriesShowTheirFlagsOrAGlobe) {
  auto home = makeHome();
  std::vector<CategoryItem> items;
  for (const char* code : {"FR", "pt", "JP", "XK"}) {
    items.push_back(CategoryItem{.category = InsightCategory::countries, .label = QString::fromLatin1(code), .photoCount = 1,
                                 .countryCode = QString::fromLatin1(code)});
  }
  ZentuTheme::light().apply(*qApp);
  QWidget anchor;
  anchor.resize(200, 40);
  anchor.show();
  const auto popover = std::make_unique<CategoryPopover>(InsightCategory::countries, *db, readyItems(items), nullptr);
  popover->openAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
  ASSERT_TRUE(pumpUntil([&] { return popover->rows().rowCount() == 4; }));
  CategoryRowsView* view = popover->rowsView();
  const QImage shot = view->viewport()->grab().toImage();
  const QColor globe = view->palette().color(QPalette::Link);
  // The pixels of a row's mark that are drawn in the globe's colour.
  const auto globePixels = [&](int row) {
    const QRect mark = rowLayout(*popover, row).mark;
    int found = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y) {
      for (int x = mark.left(); x <= mark.right(); ++x) found += shot.pixelColor(x, y).rgb() == globe.rgb() ? 1 : 0;
    }
    return found;
  };
  const QRect france = rowLayout(*popover, 0).mark;
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(rowLayout(*popover, row).mark.size(), france.size()) << row;
    EXPECT_EQ(globePixels(row) > 0, row == 3) << "a globe only for a country without a flag: " << row;
  }
  // France: blue at the hoist, red at the fly.
  EXPECT_EQ(shot.pixelColor(france.left() + france.width() / 6, france.center().y()).rgb(), QColor(0x0055A4).rgb());
  EXPECT_EQ(shot.pixelColor(france.left() + france.width() * 5 / 6, france.center().y()).rgb(), QColor(0xEF4135).rgb());
  // A screen reader reads each row's name, and the flag from its emoji.
  EXPECT_EQ(popover->rows().index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("FR"));
  EXPECT_EQ(popover->rows().index(0, 0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("🇫🇷"));
  EXPECT_EQ(popover->rows().index(3, 0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("🇽🇰"));
  popover->hide();
}

// The popover stands out from the page: the theme's highest container colour on a rounded panel
// with a shadow around it, under its tile, fading in over 150 ms of the animations' time.
TEST_F(BrowseRoadTest, APopoverOpensUnderItsTileAsARaisedPanelAndFadesIn) {
  ZentuTheme::light().apply(*qApp);
  ManualAnimationDriver animations;
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  place(QStringLiteral("Paris"), QStringLiteral("France"), QStringLiteral("FR"), {a});
  auto home = makeHome();
  HomeScreen screen(*home);
  // Inside the test screen, so that the popover finds room under its tile.
  screen.setGeometry(0, 0, 780, 560);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  QCoreApplication::processEvents();  // the page's last layout
  auto* card = screen.findChild<LibraryInsightsCard*>();
  QWidget* tile = card->tile(InsightCategory::countries);
  CategoryPopover& popover = card->popover(InsightCategory::countries);
  QTest::mouseClick(tile, Qt::LeftButton);
  ASSERT_TRUE(popover.isVisible());
  ASSERT_TRUE(pumpUntil([&] { return !popover.items().empty(); }));
  EXPECT_LT(popover.windowOpacity(), 0.1);
  animations.advanceMs(0);  // the fade joins the animation timer
  animations.advanceMs(PopoverFrame::kFadeMs / 2);
  EXPECT_GT(popover.windowOpacity(), 0.1);
  EXPECT_LT(popover.windowOpacity(), 1.0);
  animations.advanceMs(PopoverFrame::kFadeMs / 2 + 10);
  EXPECT_EQ(popover.windowOpacity(), 1.0);

  const QRect panel(popover.mapToGlobal(popover.panelRect().topLeft()), popover.panelRect().size());
  const QPoint tileBottomLeft = tile->mapToGlobal(QPoint(0, tile->height()));
  EXPECT_EQ(panel.left(), tileBottomLeft.x());
  EXPECT_EQ(panel.top(), tileBottomLeft.y() + PopoverFrame::kGap);
  // One row, and no empty band under it.
  EXPECT_LE(popover.panelRect().height(), popover.rowsView()->visualRect(popover.rows().index(0, 0)).height() + 16 + 2);
  EXPECT_TRUE(popover.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(popover.fillColour().rgba(), ZentuTheme::light().scheme().surfaceContainerHighest);
  const QImage shot = popover.grab().toImage();
  const QPoint inside = popover.panelRect().topLeft() + QPoint(PopoverFrame::kRadius + 2, 3);
  EXPECT_EQ(shot.pixelColor(inside).rgb(), popover.fillColour().rgb());
  // The rows stand on the panel's own colour, not the page's or a list's.
  CategoryRowsView* view = popover.rowsView();
  const QRect firstRow = view->visualRect(popover.rows().index(0, 0));
  const QPoint besideName = view->viewport()->mapTo(&popover, QPoint(firstRow.center().x(), firstRow.top() + 1));
  EXPECT_EQ(shot.pixelColor(besideName).rgb(), popover.fillColour().rgb());
  // The corner is rounded off, and the room under the panel holds its shadow.
  const QColor corner = shot.pixelColor(popover.panelRect().topLeft() + QPoint(1, 1));
  EXPECT_NE(corner.rgb(), popover.fillColour().rgb());
  const QColor shadow = shot.pixelColor(popover.panelRect().center().x(), popover.panelRect().bottom() + 3);
  EXPECT_GT(shadow.alpha(), 0);
  EXPECT_LT(shadow.alpha(), 255);
  popover.hide();
}

// A long name (a trip's, with its dates) is cut with an ellipsis: the menu keeps its width, its
// rows scroll only down, and each row's count shows whole inside it.
// Fault: a menu opened under its tile at its "loading" height and then grew to its rows where it
// stood, past the bottom of a short screen: its last rows were off the screen and out of reach.
// It keeps to the screen: under its tile, above it where the room is there, or as tall as the
// larger room allows, its rows scrolling.
TEST_F(BrowseRoadTest, AMenuKeepsToTheScreenWhereverItsTileStands) {
  std::vector<CategoryItem> items;
  for (int i = 0; i < 30; ++i) {
    items.push_back(CategoryItem{.category = InsightCategory::trips, .label = QStringLiteral("Trip %1").arg(i), .photoCount = 3, .id = i + 1});
  }
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* where;
    int anchorTop;
    std::optional<bool> above;  // none: the side of the larger room
  };
  for (const Case& c : {Case{"at the top", room.top(), false}, Case{"at the bottom", room.bottom() - 40, true},
                        Case{"in the middle", room.center().y() - 20, std::nullopt}}) {
    SCOPED_TRACE(c.where);
    QWidget anchor;
    anchor.setGeometry(room.left() + 20, c.anchorTop, 200, 40);
    anchor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&anchor));
    const auto popover = std::make_unique<CategoryPopover>(InsightCategory::trips, *db, itemsLater(items), nullptr);
    popover->openAt(&anchor);
    ASSERT_TRUE(pumpUntil([&] { return popover->rows().rowCount() == 30; }));
    QCoreApplication::processEvents();
    const QRect panel(popover->mapToGlobal(popover->panelRect().topLeft()), popover->panelRect().size());
    EXPECT_TRUE(room.contains(panel)) << "the panel " << panel.top() << " to " << panel.bottom() << " runs off the screen";
    if (c.above) EXPECT_EQ(panel.bottom() < anchor.mapToGlobal(QPoint(0, 0)).y(), *c.above);
    CategoryRowsView* view = popover->rowsView();
    EXPECT_LE(view->mapTo(popover.get(), QPoint(0, view->height())).y(), popover->panelRect().bottom() + 1)
        << "the rows' view runs past the panel";
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0) << "the last rows are reached by scrolling";
    popover->hide();
  }
}

TEST_F(BrowseRoadTest, LongNamesGiveWayInTheMenuAndTheCountsShowWhole) {
  std::vector<CategoryItem> items;
  for (const QString& label : {QStringLiteral("Town 122 (Dec 27–28, 2012)"),
                               QStringLiteral("A trip along the whole western coast and back again (Dec 27–28, 2012)"),
                               QStringLiteral("Rome (May 3, 2019)")}) {
    items.push_back(CategoryItem{.category = InsightCategory::trips, .label = label, .photoCount = 1'234, .id = 1});
  }
  // Opened as a tile opens it: sized to what it asks for under its anchor.
  QWidget anchor;
  anchor.resize(200, 40);
  anchor.show();
  const auto popover = std::make_unique<CategoryPopover>(InsightCategory::trips, *db, readyItems(items), nullptr);
  popover->openAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
  QCoreApplication::processEvents();
  EXPECT_LE(popover->width(), popover->maximumWidth());
  CategoryRowsView* view = popover->rowsView();
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
  ASSERT_EQ(popover->rows().rowCount(), 3);
  const QFontMetrics countMetrics(CategoryRowDelegate::styledFont(view->font(), style::kBodySmall));
  for (int row = 0; row < 3; ++row) {
    const CategoryRowLayout parts = rowLayout(*popover, row);
    const std::string name = items[static_cast<size_t>(row)].label.toStdString();
    EXPECT_TRUE(view->viewport()->rect().contains(parts.count)) << name;
    EXPECT_EQ(parts.countText, browse_texts::photoCount(1'234)) << name;
    EXPECT_GE(parts.count.width(), countMetrics.horizontalAdvance(parts.countText)) << name;
    EXPECT_LT(parts.name.right(), parts.count.left()) << name;
    EXPECT_EQ(popover->rows().index(row, 0).data(Qt::ToolTipRole).toString(), plainToolTip(items[static_cast<size_t>(row)].label));
  }
  EXPECT_TRUE(rowLayout(*popover, 1).nameText.endsWith(QChar(0x2026))) << rowLayout(*popover, 1).nameText.toStdString();
  EXPECT_EQ(rowLayout(*popover, 2).nameText, QStringLiteral("Rome (May 3, 2019)"));
  // The menu widens for a name that its widest can hold whole, instead of cutting it.
  EXPECT_EQ(rowLayout(*popover, 0).nameText, items[0].label);
  popover->hide();
}

// A trip without a place is named "Trip …" already: the header does not say "Trip" twice.
TEST(BrowseTextsTest, ATripsHeaderNamesItsKindOnce) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("Trip Jun 10–17, 2023"), QStringLiteral("Filtered Results: Trip Jun 10–17, 2023")},
      {QStringLiteral("Trip with dogs (Jun 10–17, 2023)"), QStringLiteral("Filtered Results: Trip with dogs (Jun 10–17, 2023)")},
      {QStringLiteral("Trip"), QStringLiteral("Filtered Results: Trip")},
      {QStringLiteral("Lisbon (Jun 10–17, 2023)"), QStringLiteral("Filtered Results: Trip (Lisbon (Jun 10–17, 2023))")},
      {QStringLiteral("Tripoli"), QStringLiteral("Filtered Results: Trip (Tripoli)")},
  };
  for (const auto& [name, title] : cases) {
    EXPECT_EQ(browse_texts::headerTitle(TripBrowseFilter{name, 1}), title) << name.toStdString();
  }
}

TEST_F(BrowseRoadTest, ChoosingATripNarrowsHomeAndItsTileTakesItAway) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  photo(QStringLiteral("/p/c.jpg"));
  place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  trip(QStringLiteral("Alps"), 1'600'000'000, {a, b});
  auto home = makeHome();
  HomeScreen screen(*home);
  auto* card = screen.findChild<LibraryInsightsCard*>();
  CategoryPopover& trips = card->popover(InsightCategory::trips);
  QTest::mouseClick(card->tile(InsightCategory::trips), Qt::LeftButton);
  ASSERT_TRUE(trips.isVisible());
  ASSERT_TRUE(pumpUntil([&] { return !trips.items().empty(); }));
  trips.choose(0);
  EXPECT_FALSE(trips.isVisible());
  ASSERT_TRUE(pumpUntil([&] { return !home->browse().pending(); }));
  SearchRoadController& road = home->searchRoad();
  EXPECT_TRUE(road.resultsGridActive());
  EXPECT_EQ(shownIds(*home), (std::vector<qint64>{b, a}));
  EXPECT_EQ(road.resultsHeaderTitle(), QStringLiteral("Filtered Results: Trip (Alps)"));
  EXPECT_EQ(road.resultsHeaderSubtitle(), std::nullopt);
  EXPECT_TRUE(road.showsClearFilters());
  EXPECT_FALSE(road.showsBackToAssistant());
  EXPECT_EQ(home->browse().selectedCategory(), InsightCategory::trips);

  // Another tile opens its popover and keeps the filter; the trip's own tile removes it.
  QTest::mouseClick(card->tile(InsightCategory::locations), Qt::LeftButton);
  EXPECT_TRUE(card->popover(InsightCategory::locations).isVisible());
  card->popover(InsightCategory::locations).hide();
  EXPECT_TRUE(home->browse().filter().has_value());
  QTest::mouseClick(card->tile(InsightCategory::trips), Qt::LeftButton);
  EXPECT_FALSE(home->browse().filter().has_value());
  EXPECT_FALSE(road.resultsGridActive());
  EXPECT_FALSE(trips.isVisible());

  // Clear filters removes it too.
  home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("Alps"), 1});
  home->clearAllFilters();
  EXPECT_FALSE(home->browse().filter().has_value());
}

// A trip's photos offer "Rename": the dialog starts with the trip's name and refuses a name of
// blanks; the name given (outside text, shown as it stands) heads the results and lists the trip.
TEST_F(BrowseRoadTest, ATripIsRenamedFromItsPhotos) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  trip(QStringLiteral("Alps"), 1'600'000'000, {a, b});
  auto home = makeHome();
  HomeScreen screen(*home);
  screen.resize(900, 700);
  screen.show();
  auto* rename = screen.findChild<QPushButton*>(QStringLiteral("homeRenameTripButton"));
  ASSERT_NE(rename, nullptr);
  EXPECT_FALSE(rename->isVisible());
  CategoryPopover& trips = screen.findChild<LibraryInsightsCard*>()->popover(InsightCategory::trips);
  awaitTask(trips.refreshItems());
  trips.choose(0);
  ASSERT_TRUE(rename->isVisible());
  EXPECT_EQ(rename->text(), QStringLiteral("Rename"));

  auto openDialog = [&]() -> TripRenameDialog* {
    rename->click();
    TripRenameDialog* dialog = nullptr;
    EXPECT_TRUE(pumpUntil([&] {
      dialog = screen.findChild<TripRenameDialog*>(QStringLiteral("tripRenameDialog"));
      return dialog != nullptr && dialog->isVisible();
    }));
    return dialog;
  };
  TripRenameDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field()->text(), QStringLiteral("Alps"));
  dialog->findChild<QPushButton*>(QStringLiteral("tripRenameCancel"))->click();
  ASSERT_TRUE(pumpUntil([&] { return screen.findChild<TripRenameDialog*>() == nullptr; }));
  EXPECT_EQ(labels(awaitTask(home->browse().loadItems(InsightCategory::trips))), QStringList{QStringLiteral("Alps:2")});

  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \n ")}) {
    dialog->field()->setText(blank);
    EXPECT_FALSE(dialog->renameButton()->isEnabled()) << blank.toStdString();
  }
  dialog->field()->setText(QStringLiteral("  <b>Ski</b> &amp;\n week  "));
  ASSERT_TRUE(dialog->renameButton()->isEnabled());
  dialog->renameButton()->click();
  const QString given = QStringLiteral("<b>Ski</b> &amp; week");
  ASSERT_TRUE(pumpUntil([&] { return home->browse().filter() && browseFilterLabel(*home->browse().filter()) == given; }));
  const QString header = QStringLiteral("Filtered Results: Trip (") + given + QStringLiteral(")");
  EXPECT_EQ(home->searchRoad().resultsHeaderTitle(), header);
  auto* title = screen.findChild<QLabel*>(QStringLiteral("homeResultsTitle"));
  EXPECT_EQ(title->text(), header);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(labels(awaitTask(home->browse().loadItems(InsightCategory::trips))), QStringList{given + QStringLiteral(":2")});
  EXPECT_EQ(shownIds(*home), (std::vector<qint64>{b, a}));
}

TEST(UserTripNameTest, BlanksAreNoNameAndRunsOfThemOneSpace) {
  EXPECT_EQ(userTripName(QString()), std::nullopt);
  EXPECT_EQ(userTripName(QStringLiteral(" \t\n ")), std::nullopt);
  EXPECT_EQ(userTripName(QStringLiteral("  Our\n\nhoneymoon ")), QStringLiteral("Our honeymoon"));
}

TEST_F(BrowseRoadTest, CollapsingIsStoredButANewCardStartsExpanded) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  auto home = makeHome();
  {
    HomeScreen screen(*home);
    auto* card = screen.findChild<LibraryInsightsCard*>();
    card->toggleExpanded();
    EXPECT_FALSE(card->isExpanded());
    const auto rows = db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = 'library_insights_expanded'"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(QStringLiteral("value")), QStringLiteral("false"));
  }
  HomeScreen again(*home);
  EXPECT_TRUE(again.findChild<LibraryInsightsCard*>()->isExpanded());
}

TEST_F(BrowseRoadTest, AssistantLineCopiesThePrompt) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  auto home = makeHome();
  QString copied;
  std::vector<std::pair<QString, int>> notices;
  const auto card = [&](bool ai, bool cloud, bool clipboardWorks) {
    return std::make_unique<LibraryInsightsCard>(
        *home,
        InsightsCardHooks{[ai] { return ai; }, [cloud] { return cloud; },
                          [&copied, clipboardWorks](const QString& text) {
                            if (!clipboardWorks) throw std::runtime_error("no clipboard");
                            copied = text;
                          },
                          [&notices](const QString& text, int ms) { notices.emplace_back(text, ms); }});
  };
  EXPECT_TRUE(card(false, false, true)->findChild<QWidget*>(QStringLiteral("homeInsightsAssistantLine"))->isHidden());
  EXPECT_FALSE(card(false, true, true)->findChild<QWidget*>(QStringLiteral("homeInsightsAssistantLine"))->isHidden());
  card(true, false, false)->copyAssistantPrompt();
  EXPECT_TRUE(notices.empty());
  card(true, false, true)->copyAssistantPrompt();
  EXPECT_TRUE(copied.startsWith(QStringLiteral("Help me explore my Zentu photo library.")));
  EXPECT_TRUE(copied.endsWith(QStringLiteral("no need to list every result.\n")));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], std::make_pair(QStringLiteral("Prompt copied! Paste in Claude to explore your library."), 4000));
}

HandoffBrowseFilter handedOver(std::vector<qint64> ids, qint64 requested) {
  HandoffBrowseFilter filter;
  filter.label = QStringLiteral("beach days");
  filter.mediaIds = std::move(ids);
  filter.foundCount = static_cast<qint64>(filter.mediaIds.size());
  filter.requestedCount = requested;
  return filter;
}

TEST_F(BrowseRoadTest, HandedOverPhotosShowWithBadgesAndTheirRemoteCards) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  auto home = makeHome();
  HomeScreen screen(*home);
  HandoffBrowseFilter filter = handedOver({b, a}, 4);
  filter.badges[a] = QStringLiteral("On this device and your iPhone");
  filter.remoteEntries = {
      RemoteResultEntry{QStringLiteral("L1"), {AvailabilityDevice{QStringLiteral("d1"), QStringLiteral("ios"), QString()}}},
      RemoteResultEntry{QStringLiteral("L2"), {}},
  };
  pendingHandoff.set(filter);
  EXPECT_FALSE(pendingHandoff.value().has_value());  // taken by Home
  SearchRoadController& road = home->searchRoad();
  EXPECT_EQ(shownIds(*home), (std::vector<qint64>{b, a}));
  EXPECT_EQ(road.resultsHeaderTitle(), QStringLiteral("From your assistant: 'beach days'"));
  EXPECT_EQ(road.resultsHeaderSubtitle(), QStringLiteral("2 of 4 found on this computer"));
  EXPECT_EQ(home->browse().selectedCategory(), std::nullopt);
  ASSERT_TRUE(resultRowsIn(*home));
  const auto ranked = home->rankedResults();
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].badge, std::nullopt);
  EXPECT_EQ(ranked[1].badge, QStringLiteral("On this device and your iPhone"));

  auto* back = screen.findChild<QPushButton*>(QStringLiteral("homeBackToAssistantButton"));
  ASSERT_FALSE(back->isHidden());
  back->click();
  EXPECT_EQ(assistantOpened, 1);

  const auto cards = screen.findChildren<QFrame*>(QStringLiteral("homeRemoteCard"));
  ASSERT_EQ(cards.size(), 2);
  EXPECT_EQ(cards[0]->findChild<QLabel*>(QStringLiteral("homeRemoteWhere"))->text(), QStringLiteral("Full photo is on your iPhone"));
  EXPECT_EQ(cards[0]->findChild<QPushButton*>()->accessibleName(), QStringLiteral("Open on your iPhone"));
  EXPECT_TRUE(cards[0]->findChild<QPushButton*>()->isEnabled());
  EXPECT_EQ(cards[1]->findChild<QLabel*>(QStringLiteral("homeRemoteWhere"))->text(), QStringLiteral("Full photo is on another device"));
  EXPECT_FALSE(cards[1]->findChild<QPushButton*>()->isEnabled());

  // Every redelivery applies again; with all found there is no subtitle.
  pendingHandoff.set(handedOver({a}, 1));
  EXPECT_EQ(road.resultsHeaderSubtitle(), std::nullopt);
  EXPECT_TRUE(screen.findChildren<QFrame*>(QStringLiteral("homeRemoteCard")).isEmpty());
}

// Fault: with one row of tiles the cards of the photos on other devices stood at the foot of the
// page, hundreds of pixels under the photos they go with. They follow the last row of tiles; with
// more tiles than the page holds the tiles scroll and the cards stay in sight under them.
TEST_F(BrowseRoadTest, TheRemoteCardsFollowTheLastRowOfTiles) {
  std::vector<qint64> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(photo(QStringLiteral("/p/%1.jpg").arg(i)));
  auto home = makeHome();
  HomeScreen screen(*home);
  screen.resize(1000, 900);
  ASSERT_TRUE(shownAtItsTop(screen));
  auto* grid = screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"));
  auto* remote = screen.findChild<QWidget*>(QStringLiteral("homeRemoteSection"));
  ASSERT_TRUE(grid != nullptr && remote != nullptr);
  const auto bottomOfLastTile = [&] {
    const QRect last = grid->visualRect(grid->model()->index(grid->model()->rowCount() - 1, 0));
    return grid->viewport()->mapTo(&screen, last.bottomLeft()).y();
  };
  for (const size_t count : {size_t{2}, ids.size()}) {
    SCOPED_TRACE(count);
    HandoffBrowseFilter filter = handedOver(std::vector<qint64>(ids.begin(), ids.begin() + count), 50);
    filter.remoteEntries = {
        RemoteResultEntry{QStringLiteral("L1"), {AvailabilityDevice{QStringLiteral("d1"), QStringLiteral("ios"), QString()}}}};
    pendingHandoff.set(filter);
    ASSERT_TRUE(resultRowsIn(*home));
    ASSERT_TRUE(pumpUntil([&] { return grid->model()->rowCount() == static_cast<int>(count) && remote->isVisible(); }));
    QApplication::processEvents();
    const int remoteTop = remote->mapTo(&screen, QPoint(0, 0)).y();
    const int remoteBottom = remote->mapTo(&screen, QPoint(0, remote->height())).y();
    EXPECT_LE(remoteBottom, screen.height()) << "the cards are in sight";
    EXPECT_GE(remoteTop, grid->mapTo(&screen, QPoint(0, grid->height())).y()) << "the cards are under the tiles";
    if (count != 2) continue;
    EXPECT_LE(remoteTop - bottomOfLastTile(), 40) << "the cards are far under the tiles";
    // Wider, the tiles grow: the cards move down with the last row.
    screen.resize(1300, 900);
    QApplication::processEvents();
    QApplication::processEvents();
    const int widerTop = remote->mapTo(&screen, QPoint(0, 0)).y();
    EXPECT_GE(widerTop, bottomOfLastTile()) << "the cards cover the tiles";
    EXPECT_LE(widerTop - bottomOfLastTile(), 40) << "the cards are far under the wider tiles";
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), 0) << "the one row of tiles scrolls";
    screen.resize(900, 700);
    QApplication::processEvents();
  }
}

TEST_F(BrowseRoadTest, RemoteCardsAreAsTallAsTheirContentWithIconsAndButtonsInLine) {
  RemoteResultsSection section([](QStringList, QString) -> QCoro::Task<OpenRequestCreateResult> { co_return {}; },
                               nullptr);
  section.setEntries({
      RemoteResultEntry{QStringLiteral("L1"), {AvailabilityDevice{QStringLiteral("d1"), QStringLiteral("ios"), QString()}}},
      RemoteResultEntry{QStringLiteral("L2"),
                        {AvailabilityDevice{QStringLiteral("d2"), QStringLiteral("windows"),
                                            QStringLiteral("The studio workstation by the north window of the old barn")}}},
  });
  section.resize(600, 400);
  section.show();
  QApplication::processEvents();
  const auto cards = section.findChildren<QFrame*>(QStringLiteral("homeRemoteCard"));
  ASSERT_EQ(cards.size(), 2);
  for (QFrame* card : cards) {
    EXPECT_EQ(card->height(), card->layout()->sizeHint().height()) << "as tall as its content";
    EXPECT_LT(card->height(), static_cast<int>(RemoteResultsSection::kCardWidth / 0.85));
  }
  const auto top = [&](QFrame* card, const char* name) {
    return card->findChild<QWidget*>(QString::fromLatin1(name))->mapTo(&section, QPoint(0, 0)).y();
  };
  EXPECT_EQ(top(cards[0], "homeRemoteIcon"), top(cards[1], "homeRemoteIcon"));
  EXPECT_EQ(top(cards[0], "homeRemoteOpen"), top(cards[1], "homeRemoteOpen"));
  // The long name is cut in the text at its second line; the button then says only "Open" and
  // the short name stays whole in it. Each card shows its device's kind.
  auto* where = cards[1]->findChild<QLabel*>(QStringLiteral("homeRemoteWhere"));
  EXPECT_TRUE(where->text().endsWith(QStringLiteral("\u2026"))) << where->text().toStdString();
  EXPECT_LE(where->heightForWidth(where->width()), where->height()) << "no line below the label's edge";
  EXPECT_EQ(cards[0]->findChild<QLabel*>(QStringLiteral("homeRemoteWhere"))->text(),
            QStringLiteral("Full photo is on your iPhone"));
  auto* open = cards[1]->findChild<QPushButton*>(QStringLiteral("homeRemoteOpen"));
  EXPECT_EQ(open->text(), QStringLiteral("Open"));
  EXPECT_LE(open->sizeHint().width(), open->width());
  auto* phoneOpen = cards[0]->findChild<QPushButton*>(QStringLiteral("homeRemoteOpen"));
  EXPECT_FALSE(phoneOpen->text().endsWith(QStringLiteral("\u2026"))) << phoneOpen->text().toStdString();
  EXPECT_EQ(cards[0]->findChild<GlyphLabel*>(QStringLiteral("homeRemoteIcon"))->glyph(), Glyph::phone);
  EXPECT_EQ(cards[1]->findChild<GlyphLabel*>(QStringLiteral("homeRemoteIcon"))->glyph(), Glyph::computer);
  EXPECT_EQ(open->accessibleName(), QStringLiteral("Open on The studio workstation by the north window of the old barn"));
}

TEST_F(BrowseRoadTest, OpeningOnAnotherDeviceTellsHowItWent) {
  std::vector<std::pair<QStringList, QString>> sent;
  std::vector<QString> notices;
  std::vector<std::variant<QString, std::exception_ptr>> answers{
      QStringLiteral("ok"), QStringLiteral("device_offline"), std::make_exception_ptr(std::runtime_error("network"))};
  size_t next = 0;
  RemoteResultsSection section(
      [&](QStringList ids, QString device) -> QCoro::Task<OpenRequestCreateResult> {
        sent.emplace_back(ids, device);
        const auto answer = answers.at(next++);
        if (const auto* failure = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*failure);
        co_return OpenRequestCreateResult{std::get<QString>(answer)};
      },
      [&](const QString& text, int ms) {
        EXPECT_EQ(ms, 3000);
        notices.push_back(text);
      });
  const AvailabilityDevice studio{QStringLiteral("d7"), QStringLiteral("windows"), QStringLiteral("  Studio PC ")};
  const RemoteResultEntry entry{QStringLiteral("L9"), {studio}};
  for (int i = 0; i < 3; ++i) awaitTask(section.openOn(entry, studio));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::make_pair(QStringList{QStringLiteral("L9")}, QStringLiteral("d7")));
  EXPECT_EQ(notices, (std::vector<QString>{QStringLiteral("Opening on Studio PC…"),
                                           QStringLiteral("Couldn't reach Studio PC right now."),
                                           QStringLiteral("Couldn't reach Studio PC right now.")}));
}

TEST_F(BrowseRoadTest, PrivateModeClosesTheRoadAndAHandoffWaitsForItsEnd) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  auto home = makeHome();
  HomeScreen screen(*home);
  auto* card = screen.findChild<LibraryInsightsCard*>();
  home->selectBrowseFilter(LocationBrowseFilter{QStringLiteral("Rome"), 1});
  ASSERT_TRUE(home->browse().filter().has_value());

  privateMode.enter();
  EXPECT_FALSE(home->browse().filter().has_value());  // public photos leave with the public side
  EXPECT_FALSE(card->isVisibleTo(&screen));
  home->selectBrowseFilter(LocationBrowseFilter{QStringLiteral("Rome"), 1});
  EXPECT_FALSE(home->browse().filter().has_value());
  pendingHandoff.set(handedOver({a}, 1));
  EXPECT_FALSE(home->browse().filter().has_value());
  EXPECT_TRUE(pendingHandoff.value().has_value());

  privateMode.exit();
  // The public side's figures are read on a worker: the card shows once they are in.
  EXPECT_TRUE(pumpUntil([&] { return card->isVisibleTo(&screen); }));
  ASSERT_NE(home->browse().handoff(), nullptr);
  EXPECT_EQ(shownIds(*home), std::vector<qint64>{a});
}


// Choosing a filter shows its header at once; its photos (a trip may hold every item of the
// library) are read on a worker and come in later, unless another filter or private mode took
// over meanwhile: a reply overtaken never shows.
TEST_F(BrowseRoadTest, AFilterShowsAtOnceAndItsPhotosAreReadOnAWorkerAndNeverShowOnceOvertaken) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  const qint64 c = photo(QStringLiteral("/p/c.jpg"));
  const qint64 alps = trip(QStringLiteral("Alps"), 1'600'000'000, {a, b});
  const qint64 coast = trip(QStringLiteral("Coast"), 1'650'000'000, {c});
  auto home = makeHome();
  SearchRoadController& road = home->searchRoad();
  const SqliteStatementRecorder recorder;
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());

  home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("Alps"), alps});
  EXPECT_TRUE(home->browse().pending());
  EXPECT_TRUE(road.resultsGridActive());
  EXPECT_EQ(road.resultsHeaderTitle(), QStringLiteral("Filtered Results: Trip (Alps)"));
  EXPECT_TRUE(shownIds(*home).empty());
  home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("Coast"), coast});
  workers.releaseAndDrain();
  EXPECT_FALSE(home->browse().pending());
  EXPECT_EQ(road.resultsHeaderTitle(), QStringLiteral("Filtered Results: Trip (Coast)"));
  EXPECT_EQ(shownIds(*home), std::vector<qint64>{c});
  bool readOnAWorker = false;
  for (const SqliteStatementRecorder::Statement& statement : recorder.all()) {
    if (statement.sql.find("media_trips") == std::string::npos) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id()) << statement.sql;
    readOnAWorker = true;
  }
  EXPECT_TRUE(readOnAWorker);

  HeldWorkers again;
  ASSERT_TRUE(again.hold());
  home->selectBrowseFilter(TripBrowseFilter{QStringLiteral("Alps"), alps});
  privateMode.enter();
  again.releaseAndDrain();
  EXPECT_FALSE(home->browse().filter().has_value());
  EXPECT_FALSE(home->browse().pending());
  EXPECT_TRUE(home->browse().results().empty());
  EXPECT_TRUE(home->browse().ids().isEmpty());
}

// Fault: the rows of the results on display (a filter can hold every item of the library) were
// read on the UI thread at every change of the page, and again at each click on a tile. They are
// read on a worker, the first page small so the first tiles show at once, the next as the page
// comes near the last row read; a click opens the row already read.
TEST_F(BrowseRoadTest, AFiltersRowsAreReadOnAWorkerTheFirstPageFirstAndAClickReadsNoneAgain) {
  const std::vector<qint64> ids = photosPastTheFirstPage();
  auto home = makeHome();
  HomeScreen screen(*home);
  ASSERT_TRUE(shownAtItsTop(screen));
  std::vector<size_t> landed;
  QObject::connect(&home->resultRows(), &ResultRows::changed, [&] {
    // The count of the results tells a change too, with no row more.
    if (landed.empty() || landed.back() != home->rankedResults().size()) landed.push_back(home->rankedResults().size());
  });
  const SqliteStatementRecorder recorder;
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());

  home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("picked"), .mediaIds = ids});
  EXPECT_TRUE(home->rankedResults().empty());
  EXPECT_TRUE(home->resultRows().reading());
  EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("homeResultsPlaceholder"))->isVisibleTo(&screen)) << "placeholders while they come";
  EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("homeResultsEmpty"))->isVisibleTo(&screen)) << "no empty line while they come";
  workers.release();
  ASSERT_TRUE(resultRowsIn(*home));
  EXPECT_EQ(landed, (std::vector<size_t>{0, ResultRows::kFirstPage})) << "more than the first page read with the page at its top";
  // The grid scrolled to its end reads the rest.
  QScrollBar* bar = screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] {
    bar->setValue(bar->maximum());
    return home->rankedResults().size() == ids.size() && !home->resultRows().reading();
  }));
  EXPECT_EQ(landed, (std::vector<size_t>{0, ResultRows::kFirstPage, ids.size()}));
  std::vector<qint64> shown;
  for (const RankedResult& row : home->rankedResults()) shown.push_back(*row.item.id);
  EXPECT_EQ(shown, ids);
  EXPECT_EQ(screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model()->rowCount(),
            static_cast<int>(ids.size()));
  EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("homeResultsPlaceholder"))->isVisibleTo(&screen));

  QList<qint64> opened;
  int openedAt = -1;
  QObject::connect(home.get(), &HomeController::detailRequested, [&](const QList<qint64>& list, int index) {
    opened = list;
    openedAt = index;
  });
  home->openResult(static_cast<int>(ids.size()) - 1);
  EXPECT_EQ(opened, QList<qint64>(ids.begin(), ids.end()));
  EXPECT_EQ(openedAt, static_cast<int>(ids.size()) - 1);
  EXPECT_EQ(home->knownRow(ids.back())->filePath, QStringLiteral("/p/%1.jpg").arg(ids.size() - 1));

  bool readOnAWorker = false;
  for (const SqliteStatementRecorder::Statement& statement : recorder.all()) {
    if (statement.sql.find("json_each") == std::string::npos) continue;
    EXPECT_NE(statement.thread, std::this_thread::get_id()) << statement.sql;
    readOnAWorker = true;
  }
  EXPECT_TRUE(readOnAWorker);
}

// The detail panel steps through every result, read or not: a step past the rows read has the
// grid read on until the item's tile is there, and makes it the current one.
TEST_F(BrowseRoadTest, AStepPastTheRowsReadReadsOnToTheStepsTile) {
  const std::vector<qint64> ids = photosPastTheFirstPage();
  auto home = makeHome();
  HomeScreen screen(*home);
  ASSERT_TRUE(shownAtItsTop(screen));
  home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("picked"), .mediaIds = ids});
  ASSERT_TRUE(resultRowsIn(*home));
  ASSERT_EQ(home->rankedResults().size(), ResultRows::kFirstPage);

  home->followDetail(ids[ResultRows::kFirstPage + 5]);
  auto* grid = screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"));
  EXPECT_TRUE(pumpUntil([&] { return grid->currentIndex().row() == static_cast<int>(ResultRows::kFirstPage) + 5; }))
      << "the tile of the step was never made current";
  EXPECT_EQ(home->rankedResults().size(), ids.size());
}

// Fault: the grid's model kept a copy of every row read beside the reader's, a second set of rows
// at a million items. It reads them where they were read, and follows them as they change.
TEST_F(BrowseRoadTest, TheGridReadsTheRowsWhereTheyWereRead) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = db->insertMedia(mediaAt(QStringLiteral("/p/b.mp4"), QStringLiteral("b").repeated(64), 1, QStringLiteral("video")));
  auto home = makeHome();
  HomeScreen screen(*home);
  home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("picked"), .mediaIds = {a, b}});
  ASSERT_TRUE(resultRowsIn(*home));
  auto* model = static_cast<SearchResultsModel*>(
      screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model());
  EXPECT_EQ(&model->results(), &home->rankedResults()) << "the model keeps rows of its own";
  EXPECT_EQ(model->rowCount(), 2);
  EXPECT_EQ(home->resultRows().counts(), (MediaCounts{.items = 2, .videos = 1}));

  // Other results: the model shows theirs, and nothing of the rows gone meanwhile.
  home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("one"), .mediaIds = {b}});
  for (int row = 0; row < model->rowCount(); ++row) {
    const QVariant id = model->index(row, 0).data(SearchResultsModel::MediaIdRole);
    EXPECT_TRUE(!id.isValid() || id.toLongLong() == b);
  }
  ASSERT_TRUE(resultRowsIn(*home));
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->index(0, 0).data(SearchResultsModel::MediaIdRole).toLongLong(), b);
  EXPECT_TRUE(model->index(0, 0).data(SearchResultsModel::IsVideoRole).toBool());
}

// The rows read for a question no longer asked (other results, the other part of the library)
// never show, nor stand in the way of the rows of the question asked now.
TEST_F(BrowseRoadTest, RowsReadForAQuestionNoLongerAskedNeverShow) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  auto home = makeHome();
  std::vector<std::vector<qint64>> shownEach;
  QObject::connect(&home->resultRows(), &ResultRows::changed, [&] {
    std::vector<qint64> shown;
    for (const RankedResult& row : home->rankedResults()) shown.push_back(*row.item.id);
    shownEach.push_back(shown);
  });
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("first"), .mediaIds = {a}});
    home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("second"), .mediaIds = {b}});
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(resultRowsIn(*home));
  EXPECT_EQ(home->rankedResults().size(), 1u);
  EXPECT_EQ(home->rankedResults().front().item.id, b);
  for (const std::vector<qint64>& shown : shownEach) EXPECT_EQ(std::count(shown.begin(), shown.end(), a), 0);

  // Private mode closes the road: the public rows read meanwhile never reach the private side.
  shownEach.clear();
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    home->selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("third"), .mediaIds = {a, b}});
    privateMode.enter();
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(resultRowsIn(*home));
  EXPECT_TRUE(home->rankedResults().empty());
  EXPECT_EQ(home->resultRows().asked().part, LibraryPart::privatePart);
  for (const std::vector<qint64>& shown : shownEach) EXPECT_TRUE(shown.empty());
}

// A popover opens at once, saying it is loading while its items are read on a worker; a long
// list shows all its rows at once, and any row can be chosen by a click or by Enter.
TEST_F(BrowseRoadTest, APopoverOpensAtOnceAndShowsALongListAtOnce) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const size_t places = 45;
  for (size_t i = 0; i < places; ++i) {
    place(QStringLiteral("Place %1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Italy"), QStringLiteral("IT"), {a});
  }
  auto home = makeHome();
  HomeScreen screen(*home);
  auto* card = screen.findChild<LibraryInsightsCard*>();
  CategoryPopover& popover = card->popover(InsightCategory::locations);
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  QTest::mouseClick(card->tile(InsightCategory::locations), Qt::LeftButton);
  ASSERT_TRUE(popover.isVisible());
  EXPECT_EQ(popover.findChild<QLabel*>(QStringLiteral("homeCategoryEmpty"))->text(), QStringLiteral("Loading…"));
  workers.release();
  ASSERT_TRUE(pumpUntil([&] { return !popover.items().empty(); }));
  EXPECT_EQ(popover.items().size(), places);
  EXPECT_FALSE(popover.filterField()->isHidden());
  EXPECT_EQ(static_cast<size_t>(popover.rows().rowCount()), places) << "every row at once";
  popover.hide();

  std::vector<CategoryItem> items = popover.items();
  std::optional<BrowseFilter> chosen;
  const auto loaded =
      loadedPopover(InsightCategory::locations, *db, items, [&chosen](const BrowseFilter& filter) { chosen = filter; });
  QWidget anchor;
  anchor.resize(200, 40);
  anchor.show();
  loaded->openAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.get()));
  CategoryRowsView* view = loaded->rowsView();
  ASSERT_EQ(static_cast<size_t>(loaded->rows().rowCount()), places);
  view->scrollToBottom();
  const QModelIndex last = loaded->rows().index(static_cast<int>(places) - 1, 0);
  ASSERT_TRUE(view->viewport()->rect().contains(view->visualRect(last).center()));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(last).center());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(browseFilterLabel(*chosen), items.back().label);
  EXPECT_FALSE(loaded->isVisible());

  chosen.reset();
  loaded->openAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(loaded.get()));
  view->setFocus();
  view->setCurrentIndex(loaded->rows().index(1, 0));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(browseFilterLabel(*chosen), items[1].label);
}

// A menu of a hundred thousand people holds a few widgets however long it is, and asks only for
// the faces of the rows in view: where it opens, and where it is scrolled to.
TEST_F(BrowseRoadTest, AMenuOfAHundredThousandPeopleHoldsAFewWidgetsAndLoadsOnlyTheFacesInView) {
  constexpr qint64 kPeople = 100'000;
  std::vector<CategoryItem> items;
  items.reserve(kPeople);
  for (qint64 i = 0; i < kPeople; ++i) {
    items.push_back(CategoryItem{.category = InsightCategory::people, .label = QStringLiteral("Person %1").arg(i),
                                 .photoCount = 1, .id = i + 1, .representativeFaceId = i + 1});
  }
  CountedFaceLoads loads(*db);
  std::vector<qint64>& asked = loads.asked;
  const int& loading = loads.loading;
  QWidget anchor;
  const auto popover = peopleMenu(items, loads, anchor);
  popover->openAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
  ASSERT_TRUE(pumpUntil([&] { return popover->items().size() == items.size(); }));
  ASSERT_TRUE(pumpUntil([&] { return !asked.empty() && loading == 0; }));
  // Turns of the event loop, as a user looking at the menu gives it.
  for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(popover->rows().rowCount(), kPeople);
  EXPECT_LE(popover->findChildren<QWidget*>().size(), 30);

  CategoryRowsView* view = popover->rowsView();
  const int rowHeight = view->visualRect(popover->rows().index(0, 0)).height();
  ASSERT_GT(rowHeight, 0);
  EXPECT_EQ(view->verticalScrollBar()->maximum(), kPeople * rowHeight - view->viewport()->height())
      << "every row laid out, and the menu scrolls down to the last";
  // Rows in view, a part of one at either end included.
  const qint64 inView = view->viewport()->height() / rowHeight + 2;
  const auto faces = [&asked] { return std::set<qint64>(asked.begin(), asked.end()); };
  EXPECT_EQ(faces().size(), asked.size()) << "each face is asked for once";
  EXPECT_LE(static_cast<qint64>(asked.size()), inView);
  EXPECT_LE(*faces().rbegin(), inView) << "only the first rows' faces";

  const size_t atTop = asked.size();
  view->scrollToBottom();
  ASSERT_TRUE(pumpUntil([&] { return asked.size() > atTop && loading == 0; }));
  for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
  EXPECT_LE(static_cast<qint64>(asked.size() - atTop), inView);
  for (size_t i = atTop; i < asked.size(); ++i) EXPECT_GT(asked[i], kPeople - inView) << "only the last rows' faces";
  EXPECT_LE(popover->findChildren<QWidget*>().size(), 30);
  popover->hide();
}

// Faces come in from a worker: one whose row was scrolled away meanwhile is kept for when the row
// shows again, and one whose menu closed and went is dropped.
TEST_F(BrowseRoadTest, AFaceArrivingAfterItsRowScrolledAwayOrItsMenuWentDoesNoHarm) {
  QTemporaryDir dir;
  const QColor red(200, 0, 0);
  const QString thumbnail = solidThumbnail(dir, red);
  std::vector<CategoryItem> items;
  for (int i = 0; i < 200; ++i) {
    items.push_back(CategoryItem{.category = InsightCategory::people, .label = QStringLiteral("Person %1").arg(i),
                                 .photoCount = 1, .id = i + 1, .representativeFaceId = faceOn(thumbnail)});
  }
  CountedFaceLoads loads(*db);
  std::vector<qint64>& asked = loads.asked;
  const int& loading = loads.loading;
  QWidget anchor;
  auto popover = peopleMenu(items, loads, anchor);
  qint64 face = 0;
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    popover->openAt(&anchor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }));
    face = *std::min_element(asked.begin(), asked.end());  // the highest row whose face is on its way
    popover->rowsView()->scrollToBottom();
    QCoreApplication::processEvents();
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(pumpUntil([&] { return loading == 0; }));
  CategoryRowsView* view = popover->rowsView();
  view->scrollToTop();
  const auto row = std::find_if(items.begin(), items.end(), [face](const CategoryItem& item) { return item.representativeFaceId == face; });
  ASSERT_NE(row, items.end());
  const QImage shot = view->viewport()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(rowLayout(*popover, static_cast<int>(row - items.begin())).mark.center()).rgb(), red.rgb())
      << "the face kept shows";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), face), 1) << "and was not asked for again";

  // The menu closes and goes while faces are on their way.
  popover->hide();
  const size_t before = asked.size();
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    popover->openAt(&anchor);
    // Rows whose faces were never asked for.
    view->scrollTo(popover->rows().index(100, 0), QAbstractItemView::PositionAtCenter);
    ASSERT_TRUE(pumpUntil([&] { return asked.size() > before; }));
    popover->hide();
    popover.reset();
    workers.releaseAndDrain();
  }
  EXPECT_TRUE(pumpUntil([&] { return loading == 0; }));
}

// A trip named after no place, its photos without a position (no place linked, no GPS): choosing
// it shows every photo, as it does once renamed.
TEST_F(BrowseRoadTest, ATripWhosePhotosHaveNoPlaceOpensWithAllItsPhotos) {
  std::vector<qint64> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(photo(QStringLiteral("/p/apr/%1.jpg").arg(i)));
  const qint64 id = trip(QStringLiteral("Trip Apr 2–13, 2022"), 1'648'857'600, ids);
  auto home = makeHome();
  HomeScreen screen(*home);
  ASSERT_TRUE(shownAtItsTop(screen));
  CategoryPopover& trips = screen.findChild<LibraryInsightsCard*>()->popover(InsightCategory::trips);
  awaitTask(trips.refreshItems());
  ASSERT_EQ(trips.items().size(), 1U);
  trips.choose(0);
  ASSERT_TRUE(pumpUntil([&] { return !home->browse().pending(); }));
  ASSERT_TRUE(resultRowsIn(*home));
  EXPECT_EQ(shownIds(*home).size(), ids.size());
  EXPECT_EQ(screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model()->rowCount(), 40);
  EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("homeResultsGrid"))->isVisibleTo(&screen));
  ASSERT_TRUE(awaitTask(home->browse().renameTrip(id, QStringLiteral("Easter"))));
  home->clearBrowseFilter();
  awaitTask(trips.refreshItems());
  trips.choose(0);
  ASSERT_TRUE(pumpUntil([&] { return !home->browse().pending(); }));
  ASSERT_TRUE(resultRowsIn(*home));
  EXPECT_EQ(screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model()->rowCount(), 40);
}

// A grid emptied while its width stays (a filter cleared, then chosen again) takes the height of
// the rows read into it afterwards, a page at a time: its tiles never stay in a grid of no height,
// a page that shows its title and nothing under it.
TEST_F(BrowseRoadTest, TilesReadIntoAnEmptiedGridShowOnThePage) {
  marchTrip();
  auto home = makeHome();
  HomeScreen screen(*home);
  ASSERT_TRUE(shownAtItsTop(screen));
  CategoryPopover& trips = screen.findChild<LibraryInsightsCard*>()->popover(InsightCategory::trips);
  auto* grid = screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"));
  for (int visit = 1; visit <= 2; ++visit) {
    awaitTask(trips.refreshItems());
    ASSERT_EQ(trips.items().size(), 1U);
    trips.choose(0);
    ASSERT_TRUE(pumpUntil([&] { return !home->browse().pending(); }));
    ASSERT_TRUE(resultRowsIn(*home));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_EQ(grid->model()->rowCount(), 15) << "visit " << visit;
    EXPECT_TRUE(grid->isVisibleTo(&screen)) << "visit " << visit;
    EXPECT_GT(grid->height(), 0) << "visit " << visit;
    // A filter's photos are shown by day: sections one after another over all of them.
    int sectioned = 0;
    for (const PhotoGridSection& day : grid->sections()) {
      EXPECT_EQ(day.firstRow, sectioned);
      EXPECT_FALSE(day.title.isEmpty());
      sectioned += day.rowCount;
    }
    EXPECT_EQ(sectioned, 15) << "visit " << visit;
    // The grid scrolls itself: its last tile can be brought into its view.
    const QModelIndex lastRow = grid->model()->index(14, 0);
    EXPECT_TRUE(pumpUntil([&] {
      grid->scrollTo(lastRow);
      return grid->viewport()->rect().intersects(grid->visualRect(lastRow));
    })) << "the last tile is inside the grid, visit " << visit;
    home->clearBrowseFilter();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

// While a filter's photos are read the page shows empty tiles, not that none can be shown; a read
// held up (every worker busy) says so after a while; the photos show when it ends.
TEST_F(BrowseRoadTest, AFilterStillBeingReadShowsTilesThenSaysSo) {
  marchTrip();
  auto home = makeHome();
  HomeScreen screen(*home);
  ASSERT_TRUE(shownAtItsTop(screen));
  CategoryPopover& trips = screen.findChild<LibraryInsightsCard*>()->popover(InsightCategory::trips);
  awaitTask(trips.refreshItems());
  ASSERT_EQ(trips.items().size(), 1U);
  auto* placeholder = screen.findChild<QWidget*>(QStringLiteral("homeResultsPlaceholder"));
  auto* empty = screen.findChild<QLabel*>(QStringLiteral("homeResultsEmpty"));
  {
    HeldWorkers workers;
    ASSERT_TRUE(workers.hold());
    trips.choose(0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(home->browse().pending());
    EXPECT_TRUE(placeholder->isVisibleTo(&screen));
    EXPECT_FALSE(empty->isVisibleTo(&screen)) << empty->text().toStdString();
    timers.advanceMs(BrowseController::kSlowReadMs - 1);
    EXPECT_FALSE(empty->isVisibleTo(&screen));
    timers.advanceMs(1);
    EXPECT_TRUE(empty->isVisibleTo(&screen));
    EXPECT_FALSE(placeholder->isVisibleTo(&screen));
    EXPECT_EQ(empty->text(), browse_texts::stillReading(*home->browse().filter()));
    workers.releaseAndDrain();
  }
  ASSERT_TRUE(pumpUntil([&] { return !home->browse().pending(); }));
  ASSERT_TRUE(resultRowsIn(*home));
  EXPECT_EQ(screen.findChild<PhotoGridView*>(QStringLiteral("homeResultsGrid"))->model()->rowCount(), 15);
  EXPECT_FALSE(empty->isVisibleTo(&screen));
  EXPECT_FALSE(placeholder->isVisibleTo(&screen));
}

// A filter none of whose photos can be shown (here all in a private folder) says so in place of
// a blank page, whatever its kind.
TEST_F(BrowseRoadTest, AFilterWithNothingToShowSaysWhy) {
  addFolder(QStringLiteral("/secret"), true);
  const qint64 hidden = photo(QStringLiteral("/secret/h.jpg"));
  const qint64 rome = place(QStringLiteral("Rome"), QStringLiteral("Italy"), QStringLiteral("IT"), {hidden});
  const qint64 spring = trip(QStringLiteral("Spring"), 1'600'000'000, {hidden});
  const qint64 ada = person(QStringLiteral("Ada"), {hidden});
  auto home = makeHome();
  HomeScreen screen(*home);
  ASSERT_TRUE(shownAtItsTop(screen));
  const QString why = QStringLiteral(" photos can be shown: they were removed from the library or are in a private folder.");
  const std::vector<std::pair<BrowseFilter, QString>> cases{
      {TripBrowseFilter{QStringLiteral("Spring"), spring}, QStringLiteral("None of this trip's") + why},
      {LocationBrowseFilter{QStringLiteral("Rome"), rome}, QStringLiteral("None of this place's") + why},
      {CountryBrowseFilter{QStringLiteral("Italy"), QStringLiteral("IT")}, QStringLiteral("None of this country's") + why},
      {PeopleBrowseFilter{QStringLiteral("Ada"), ada}, QStringLiteral("None of this person's") + why},
  };
  auto* empty = screen.findChild<QLabel*>(QStringLiteral("homeResultsEmpty"));
  for (const auto& [filter, text] : cases) {
    select(*home, filter);
    ASSERT_TRUE(pumpUntil([&] { return !home->resultRows().reading(); }));
    EXPECT_TRUE(empty->isVisibleTo(&screen)) << browseFilterLabel(filter).toStdString();
    EXPECT_EQ(empty->text(), text);
  }
}

// Home keeps no filter from one visit to the next: a trip chosen, words in the field and a media
// type all go once the user has gone to another page, so a search on coming back reads the whole
// library. The brand mark's reset of Home drops them alike.
TEST_F(BrowseRoadTest, LeavingHomeDropsEveryFilterOfTheVisit) {
  const qint64 a = photo(QStringLiteral("/p/a.jpg"));
  const qint64 b = photo(QStringLiteral("/p/b.jpg"));
  photo(QStringLiteral("/p/c.jpg"));
  const qint64 alps = trip(QStringLiteral("Alps"), 1'600'000'000, {a, b});
  auto home = makeHome();
  SearchRoadController& road = home->searchRoad();
  CounterNotifier* departures[] = {&homeLeft, &homeReset};
  for (CounterNotifier* departure : departures) {
    select(*home, TripBrowseFilter{QStringLiteral("Alps"), alps});
    road.onSearchChanged(QStringLiteral("London"));
    home->setMediaTypeFilter(QStringLiteral("photos"));
    ASSERT_TRUE(road.resultsGridActive());

    departure->bump();
    EXPECT_FALSE(home->browse().filter().has_value());
    EXPECT_EQ(home->browse().selectedCategory(), std::nullopt);
    EXPECT_TRUE(road.fieldText().isEmpty());
    EXPECT_TRUE(road.queryText().isEmpty());
    EXPECT_EQ(home->mediaTypeFilter(), QStringLiteral("all"));
    EXPECT_FALSE(road.resultsGridActive()) << "Home is back at its idle page";
    EXPECT_FALSE(home->showsSearchResults());
  }
}

// Fault: a menu longer than its room cut its last row to a sliver, which read as a stray mark
// under the last whole name. It shows whole rows, its scroll bar telling of the rest.
TEST_F(BrowseRoadTest, ALongMenuShowsWholeRows) {
  std::vector<CategoryItem> items;
  for (int i = 0; i < 60; ++i) {
    items.push_back(CategoryItem{.category = InsightCategory::locations, .label = QStringLiteral("Town %1").arg(i), .photoCount = 1});
  }
  const auto popover = loadedPopover(InsightCategory::locations, *db, items);
  popover->show();
  QCoreApplication::processEvents();
  const int rowHeight = popover->rowDelegate().rowHeight(popover->rowsView()->font());
  const int shown = popover->rowsView()->height();
  ASSERT_GT(rowHeight, 0);
  EXPECT_LT(shown, 60 * rowHeight) << "the menu scrolls";
  EXPECT_EQ(shown % rowHeight, 0) << "a row is cut: " << shown << " px of rows " << rowHeight << " px high";
}

}  // namespace
}  // namespace zentu::testing
