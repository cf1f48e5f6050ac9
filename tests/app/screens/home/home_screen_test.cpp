// SPDX-License-Identifier: GPL-3.0-or-later
// The Home widgets over the controller: what the header, scan panels and recents show, and
// thumbnails that come from worker threads into a bounded cache.

#include "home_test_support.h"

#include "app/widgets/photo_grid_view.h"
#include "app/platform/platform_photo_kit.h"
#include "app/screens/home/detail_panel_host.h"
#include "app/screens/home/home_detail_link.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/home/home_top_bar.h"
#include "app/screens/home/recent_views.h"
#include "app/screens/home/photo_grid_checks.h"
#include "app/screens/home/recents_model.h"
#include "app/screens/home/search_results_model.h"
#include "app/screens/home/remote_results_section.h"
#include "app/models/api_models.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/folder_picker.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/utils/zentu_theme.h"
#include "app/widgets/elided_label.h"
#include "support/checked_file_of.h"
#include "support/qt_printers.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QSignalSpy>
#include <QThread>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace zentu::testing {
namespace {

QString writeJpeg(const QString& path, QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(path, "JPG"));
  return path;
}

template <typename T>
T* child(QWidget& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Answers each pick with the next scripted answer (none left: the user cancelled).
class ScriptedPicker final : public FolderPicker {
 public:
  std::deque<std::optional<QString>> answers;
  QStringList asked;  // "title | start folder"

  QCoro::Task<std::optional<QString>> pickDirectory(QString title, std::optional<QString> initialFolder) override {
    asked << title + QStringLiteral(" | ") + initialFolder.value_or(QStringLiteral("-"));
    std::optional<QString> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }
};

// The visible buttons of `root` with these words.
int buttonsReading(QWidget& root, const QString& words) {
  int count = 0;
  for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == words) ++count;
  }
  return count;
}

// Fault: an empty library said so four times (the header's two lines, a status tag "Add a folder
// to start" beside an "Add a folder" button, a line in the middle), and hid the field. The top bar
// stays as it is, its field disabled under a hint that asks for nothing, and the page shows one
// empty state in its middle with the one button.
TEST_F(HomeFixture, AnEmptyLibraryShowsOneEmptyStateUnderTheNormalTopBar) {
  ScriptedPicker picker;
  PlatformBookmarkService bookmarks;
  HomeInputs in = inputs();
  in.folderPicker = &picker;
  in.bookmarks = &bookmarks;
  HomeController home(std::move(in));
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.resize(900, 700);
  screen.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(child<ElidedLabel>(screen, "homeHeaderTitle")->fullText(), QStringLiteral("No folders configured."));
  EXPECT_FALSE(child<QLabel>(screen, "homeHeaderSubtitle")->isVisible());
  EXPECT_FALSE(child<QWidget>(screen, "watcherStatusPill")->isVisible()) << "a tag repeats the call to action";
  EXPECT_FALSE(child<QPushButton>(screen, "homeStartScanButton")->isEnabled());
  auto* field = child<QLineEdit>(screen, "homeSearchField");
  EXPECT_TRUE(field->isVisible());
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Search your photos and videos"));
  EXPECT_FALSE(child<QWidget>(screen, "homeIdleBody")->isVisible());
  EXPECT_FALSE(child<QWidget>(screen, "homeRecentsTitleRow")->isVisible());
  auto* state = child<QWidget>(screen, "homeNoFoldersState");
  ASSERT_TRUE(state->isVisible());
  EXPECT_EQ(child<QLabel>(*state, "homeEmptyStateHeading")->text(), QStringLiteral("Bring in your photos"));
  // Its sentence shows every line.
  const QLabel* sentence = child<QLabel>(*state, "homeEmptyStateText");
  EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
  EXPECT_GT(sentence->heightForWidth(sentence->width()), sentence->fontMetrics().height()) << "the sentence takes lines";
  EXPECT_EQ(buttonsReading(screen, QStringLiteral("Add a folder")), 1);
  EXPECT_TRUE(child<QPushButton>(*state, "homeEmptyStateAction")->isVisible());
  // In the middle of the column, under the bar.
  const QRect block = child<QLabel>(*state, "homeEmptyStateHeading")->geometry();
  EXPECT_NEAR(state->mapTo(&screen, block.center()).x(), screen.width() / 2, 2);
  EXPECT_FALSE(screen.detailPanelSlot()->isVisible());
  // Beside the field at a laptop's width, the headline shows whole.
  screen.resize(1366 - 89, 768);
  QCoreApplication::processEvents();
  const auto* headline = child<ElidedLabel>(screen, "homeHeaderTitle");
  EXPECT_EQ(headline->text(), headline->fullText());
}

// An empty Home adds a folder itself: the picker opens, the folder is stored as Settings stores
// one, and its first scan shows on the page; a cancelled pick changes nothing.
TEST_F(HomeFixture, AnEmptyHomeAddsAFolderAndItsScanStarts) {
  ScriptedPicker picker;
  PlatformBookmarkService bookmarks;
  HomeInputs in = inputs();
  in.folderPicker = &picker;
  in.bookmarks = &bookmarks;
  HomeController home(std::move(in));
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  QCoreApplication::processEvents();
  auto* add = child<QPushButton>(*child<QWidget>(screen, "homeNoFoldersState"), "homeEmptyStateAction");
  EXPECT_TRUE(add->isVisible());
  EXPECT_EQ(add->text(), QStringLiteral("Add a folder"));

  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return picker.asked.size() == 1 && add->isEnabled(); }));
  EXPECT_TRUE(db->listScanFolders().empty());
  EXPECT_TRUE(add->isVisible());

  picker.answers = {QStringLiteral("/lib")};
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return folderScans.folders == QStringList{QStringLiteral("/lib")}; }));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(picker.asked.last(), QStringLiteral("Choose a folder to index | -"));
  const std::vector<ScanFolder> stored = db->listScanFolders();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].path, QStringLiteral("/lib"));
  EXPECT_FALSE(stored[0].isPrivate);
  EXPECT_TRUE(stored[0].cloudIncluded);
  EXPECT_TRUE(home.scanning());
  EXPECT_EQ(child<ElidedLabel>(screen, "homeHeaderTitle")->fullText(), QStringLiteral("0 photos indexed across 1 folder"));
  EXPECT_FALSE(add->isVisible());
  EXPECT_FALSE(child<QPushButton>(screen, "homeAddFolderButton")->isVisible());
  EXPECT_TRUE(child<QWidget>(screen, "homeScanProgress")->isVisible());
  folderScans.report(PipelineCompleted{});
  folderScans.finish();
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(home.foldersScanned());
}

TEST_F(HomeFixture, TheScreenFollowsAScanAndShowsTheNewItemsInTheGrid) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  QStringList notices;  // "text | milliseconds"
  HomeScreen screen(home, SearchResultHooks{.showNotice = [&notices](const QString& text, int ms) {
                      notices << text + QStringLiteral(" | ") + QString::number(ms);
                    }});
  screen.resize(900, 700);
  screen.show();
  QTest::mouseClick(child<QPushButton>(screen, "homeStartScanButton"), Qt::LeftButton);
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(home.scanning());
  EXPECT_TRUE(child<QPushButton>(screen, "homeCancelScanButton")->isVisible());
  EXPECT_FALSE(child<QPushButton>(screen, "homeStartScanButton")->isVisible());
  PipelineFileProcessed event;
  event.processed = 1;
  event.item = mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1'704'467'220);
  event.item.id = db->insertMedia(event.item);
  scan.push(event);
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().processed == 1; }));
  EXPECT_EQ(child<QLabel>(screen, "homeScanProgressLine")->text(),
            QStringLiteral("1 scanned \u00b7 1 processed \u00b7 0 skipped"));
  auto* grid = child<PhotoGridView>(screen, "homeRecentGrid");
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(grid->isVisible());
  EXPECT_EQ(grid->model()->rowCount(), 1);
  PipelineCompleted done;
  done.processed = 1;
  scan.push(done);
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  EXPECT_FALSE(child<QWidget>(screen, "homeScanProgress")->isVisible());
  // The result goes to the window's brief notice, once the page has read the library after it.
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Scan complete: 1 added | %1").arg(HomeScreen::kRunResultNoticeMs)});
}

// The scan's progress shows one set of numbers: the counts line and what moves beside it come
// from the same totals. The events give no total of files ahead, so nothing claims a share done
// (no bar half full over "0 scanned"): an arc turns beside the counts instead.
TEST_F(HomeFixture, TheScanProgressClaimsNoShareItsCountsDoNotGive) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.resize(900, 700);
  screen.show();
  QTest::mouseClick(child<QPushButton>(screen, "homeStartScanButton"), Qt::LeftButton);
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(home.scanning());
  auto* panel = child<QWidget>(screen, "homeScanProgress");
  auto agree = [&] {
    SCOPED_TRACE(child<QLabel>(screen, "homeScanProgressLine")->text().toStdString());
    EXPECT_EQ(child<QLabel>(screen, "homeScanProgressLine")->text(), home::scanProgressLine(home.scanTotals()));
    for (const QProgressBar* bar : panel->findChildren<QProgressBar*>()) EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(child<QWidget>(screen, "homeScanTurning")->isVisible());
  };
  agree();
  PipelineFileSkipped skipped;
  skipped.skipped = 1;
  skipped.alreadyIndexed = 1;
  scan.push(skipped);
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().skipped == 1; }));
  agree();
  PipelineFileFailed failed;
  failed.skipped = 1;
  failed.alreadyIndexed = 1;
  failed.failed = 1;
  failed.path = QStringLiteral("/lib/b.jpg");
  scan.push(failed);
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().failed == 1; }));
  agree();
  PipelineCompleted done;
  done.skipped = 1;
  done.alreadyIndexed = 1;
  done.failed = 1;
  scan.push(done);
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  EXPECT_FALSE(panel->isVisible());
}

// The field stands beside the headline, on the bar's one line, where the width holds it and the
// headline legibly beside the rest, else on a second line under it; the width that counts is the
// bar's after the window settled, at the first show as after a resize.
TEST_F(HomeFixture, TheTopBarPutsTheFieldBesideTheHeadlineOnlyWhenTheBarIsWide) {
  addFolder(QStringLiteral("/lib"));
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  HomeInputs in = inputs();
  // The field searches the library's fields without the picture model.
  in.createCoordinator = [this](SearchService& index) -> std::unique_ptr<SearchCoordinator> {
    return IntelligenceCoordinator::create(api, *db, nullptr, index, clock);
  };
  HomeController home(std::move(in));
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(home.showsSearchGroup());
  HomeScreen screen(home);
  auto* title = child<QLabel>(screen, "homeHeaderTitle");
  auto* field = child<QWidget>(screen, "homeSearchGroup");
  auto* start = child<QPushButton>(screen, "homeStartScanButton");
  const auto top = [&](QWidget* widget) { return widget->mapTo(&screen, QPoint()).y(); };
  auto besideTitle = [&] { return top(field) < top(title) + title->height(); };
  struct Case {
    int width;
    bool beside;
  };
  screen.resize(1300, 700);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  for (const Case& c : {Case{1300, true}, Case{700, false}, Case{1300, true}}) {
    screen.resize(c.width, 700);
    QCoreApplication::processEvents();
    SCOPED_TRACE(c.width);
    EXPECT_EQ(besideTitle(), c.beside);
    EXPECT_EQ(child<HomeTopBar>(screen, "homeTopBar")->isOneLine(), c.beside);
    // The buttons stay on the headline's line either way.
    EXPECT_LT(top(start), top(title) + title->height());
  }
}

// The top bar and the column keep their places when the recents grow past the window: it is the
// grid that scrolls, under them, with its own bar.
TEST_F(HomeFixture, TheTopBarStaysWhereItIsWhileTheGridScrolls) {
  ZentuTheme::light().apply(*qApp);
  addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < 8; ++i) db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'704'467'220));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  QWidget* header = child<QWidget>(screen, "homeTopBar");
  auto* grid = child<PhotoGridView>(screen, "homeRecentGrid");
  QScrollBar* bar = grid->verticalScrollBar();
  const auto place = [&](QWidget* widget) { return QRect(widget->mapTo(&screen, QPoint()), widget->size()); };
  screen.resize(900, 2400);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  // The layouts, nested, each run from the event queue: on a busy machine one turn did not run
  // them all, and a place was read half laid out.
  const auto laidOut = [] {
    for (int turn = 0; turn < 4; ++turn) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  };
  laidOut();
  ASSERT_EQ(bar->maximum(), 0) << "all the tiles show";
  const QRect roomy = place(header);
  const QRect gridRoomy = place(grid);
  screen.resize(900, 360);
  laidOut();
  ASSERT_TRUE(bar->isVisibleTo(&screen));
  ASSERT_GT(bar->maximum(), 0) << "the grid scrolls itself";
  EXPECT_EQ(place(header), roomy);
  EXPECT_EQ(place(grid).topLeft(), gridRoomy.topLeft());
  EXPECT_EQ(place(grid).width(), gridRoomy.width());
  EXPECT_LE(place(grid).bottom(), screen.height() - 1) << "the grid ends inside the page";
}

TEST_F(HomeFixture, TheViewToggleSwitchesToTheListAndBack) {
  addFolder(QStringLiteral("/lib"));
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  auto* toggle = child<QWidget>(screen, "homeRecentViewToggle");
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Switch to list view"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(child<QWidget>(screen, "homeRecentList")->isVisible());
  EXPECT_FALSE(child<QWidget>(screen, "homeRecentGrid")->isVisible());
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Switch to grid view"));
}

// The places kept for the column's sections take no room while they hold nothing shown, so "Most
// Recent" follows the top bar at once, on the chips' row, and the recents follow it at the
// column's spacing; a place shows once a section puts something in.
TEST_F(HomeFixture, EmptyPlacesTakeNoRoomAndShowOnceFilled) {
  addFolder(QStringLiteral("/lib"));
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.resize(900, 700);
  screen.show();
  QCoreApplication::processEvents();
  auto* header = child<QWidget>(screen, "homeTopBar");
  auto* recents = child<QWidget>(screen, "homeRecents");
  auto* chipsRow = child<QWidget>(screen, "homeChipsRow");
  const int headerBottom = header->mapTo(&screen, QPoint(0, header->height())).y();
  EXPECT_TRUE(child<QWidget>(screen, "homeRecentsTitleRow")->isVisible());
  EXPECT_EQ(chipsRow->mapTo(&screen, QPoint()).y(), headerBottom);
  EXPECT_EQ(recents->mapTo(&screen, QPoint()).y() - chipsRow->mapTo(&screen, QPoint(0, chipsRow->height())).y(), 12);
  for (QWidget* place : {screen.bannersSlot(), screen.searchSlot(), screen.insightsSlot(),
                         child<QWidget>(screen, "homeScanPanels")}) {
    EXPECT_FALSE(place->isVisible()) << place->objectName().toStdString();
  }

  auto* section = new QLabel(QStringLiteral("a later section"), screen.searchSlot());
  screen.searchSlot()->layout()->addWidget(section);
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen.searchSlot()->isVisible());
  section->hide();
  EXPECT_FALSE(screen.searchSlot()->isVisible());
  section->show();
  EXPECT_TRUE(screen.searchSlot()->isVisible());
  EXPECT_TRUE(section->isVisible());
  delete section;
  EXPECT_FALSE(screen.searchSlot()->isVisible());

  // The scan panels show while a scan runs.
  QTest::mouseClick(child<QPushButton>(screen, "homeStartScanButton"), Qt::LeftButton);
  EXPECT_TRUE(child<QWidget>(screen, "homeScanPanels")->isVisible());
}

// Counts the pixels of an image drawn in (nearly) the given colour.
int pixelsOf(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 160 && std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                                     std::abs(c.blue() - colour.blue()) < 40) {
        ++count;
      }
    }
  }
  return count;
}

// The section's icons are the application's own glyphs, drawn in the palette's muted colour (here
// a red no stock icon has), not the style's stock pictures.
TEST_F(HomeFixture, TheRecentsIconsAreTheApplicationsOwnInThePalettesColour) {
  QPalette palette = QApplication::palette();
  const QColor muted(255, 0, 0);
  palette.setColor(QPalette::PlaceholderText, muted);
  QApplication::setPalette(palette);
  auto iconPixels = [&](const QIcon& icon) { return pixelsOf(icon.pixmap(24, 24).toImage(), muted); };

  {
    HomeController home(inputs());
    ASSERT_TRUE(figuresIn(home));
    HomeScreen screen(home);
    screen.resize(900, 700);
    screen.show();
    QCoreApplication::processEvents();
    auto* idle = child<QWidget>(*child<QWidget>(screen, "homeNoFoldersState"), "homeEmptyStateIcon");
    ASSERT_TRUE(idle->isVisible());
    EXPECT_GT(pixelsOf(idle->grab().toImage(), muted), 50) << "the empty state's folder icon";
  }

  addFolder(QStringLiteral("/lib"));
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  db->recordRecentSearch(QStringLiteral("dog"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  auto* toggle = child<QToolButton>(screen, "homeRecentViewToggle");
  EXPECT_GT(iconPixels(toggle->icon()), 10) << "the list icon";
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_GT(iconPixels(toggle->icon()), 10) << "the grid icon";
  EXPECT_GT(iconPixels(child<QToolButton>(screen, "homeRecentModeButton")->icon()), 5) << "the mode menu's icon";

  home.chooseRecentMenuEntry(QStringLiteral("searches"));
  ASSERT_TRUE(figuresIn(home));
  auto* searches = child<QListWidget>(screen, "homeRecentSearches");
  ASSERT_EQ(searches->count(), 1);
  EXPECT_GT(iconPixels(searches->item(0)->icon()), 10) << "the history icon";
}

// The open button of a card for a photo on another device says where in one line that fits the
// card, in the theme's font and padding, or only "Open" when the device's name does not fit:
// never a name cut short, never clipped by the button itself.
TEST_F(HomeFixture, TheOpenOnAnotherDeviceButtonsFitTheirCards) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  RemoteResultsSection section([](QStringList, QString) -> QCoro::Task<OpenRequestCreateResult> { co_return {}; },
                               [](const QString&, int) {});
  const AvailabilityDevice phone{QStringLiteral("d1"), QStringLiteral("ios"), QStringLiteral("Ada's iPhone")};
  const AvailabilityDevice studio{QStringLiteral("d2"), QStringLiteral("linux"),
                                  QStringLiteral("the studio computer in the garden shed")};
  section.setEntries({RemoteResultEntry{QStringLiteral("L1"), {phone}}, RemoteResultEntry{QStringLiteral("L2"), {studio}}});
  section.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
  const auto buttons = section.findChildren<QPushButton*>(QStringLiteral("homeRemoteOpen"));
  ASSERT_EQ(buttons.size(), 2);
  // In the theme's real font a short name fits beside "Open on"; a long one is never shown cut:
  // the button says "Open" under the text that names the device, and keeps the whole as its name.
  for (const QPushButton* button : buttons) {
    SCOPED_TRACE(button->accessibleName().toStdString());
    EXPECT_LE(button->sizeHint().width(), RemoteResultsSection::kCardWidth - 20) << button->text().toStdString();
    EXPECT_TRUE(button->accessibleName().startsWith(QStringLiteral("Open on ")));
  }
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("Open on Ada's iPhone"));
  EXPECT_EQ(buttons[1]->text(), QStringLiteral("Open"));
}

// The tiles carry no date line: the items' day heads their section, each tile's date is its
// accessible text, and in every width the grid takes (the detail panel's narrow column
// included) the tiles stay square near their target size, all under the theme and without
// warnings.
TEST_F(HomeFixture, RecentTilesAreDatedBySectionAndStaySquareWithoutWarnings) {
  ASSERT_TRUE(ZentuTheme::loadFonts(QStringLiteral(ZENTU_INSTALLED_ASSETS_DIR "/fonts")));
  ZentuTheme::light().apply(*qApp);
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    // The offscreen platform's own note on window hints is no fault of the screen.
    if (type != QtDebugMsg && type != QtInfoMsg && !text.contains(QStringLiteral("propagateSizeHints"))) warnings << text;
  });

  addFolder(QStringLiteral("/lib"));
  const qint64 taken = QDateTime(QDate(2024, 12, 22), QTime(12, 58), QTimeZone::utc()).toSecsSinceEpoch();
  const qint64 dayBefore = QDateTime(QDate(2024, 12, 21), QTime(9, 0), QTimeZone::utc()).toSecsSinceEpoch();
  for (int i = 0; i < 6; ++i) {
    db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), i < 4 ? taken : dayBefore));
  }
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  auto* grid = child<PhotoGridView>(screen, "homeRecentGrid");
  ASSERT_EQ(grid->model()->rowCount(), 6);
  // One section a day, whichever the list's order.
  std::map<QString, std::pair<QString, int>> days;
  for (const PhotoGridSection& section : grid->sections()) days[section.title] = {section.subtitle, section.rowCount};
  EXPECT_EQ(days, (std::map<QString, std::pair<QString, int>>{
                      {QStringLiteral("Sun, Dec 22, 2024"), {QStringLiteral("4 items"), 4}},
                      {QStringLiteral("Sat, Dec 21, 2024"), {QStringLiteral("2 items"), 2}},
                  }));
  screen.show();
  ASSERT_TRUE(figuresIn(home));  // the rows in view are read
  grid->setCurrentIndex(grid->model()->index(0, 0));
  const QString date = grid->model()->index(0, 0).data(RecentsModel::DateTextRole).toString();
  EXPECT_TRUE(date == QStringLiteral("Dec 22, 2024 12:58 PM") || date == QStringLiteral("Dec 21, 2024 9:00 AM")) << date.toStdString();
  EXPECT_EQ(grid->accessibleDescription(), date);
  std::vector<int> widths;
  for (int width = 300; width <= 1600; width += 37) widths.push_back(width);
  for (const int width : widths) {
    screen.resize(width, 600);
    QCoreApplication::processEvents();
    (void)grid->grab();
    const QRect tile = grid->visualRect(grid->model()->index(0, 0));
    EXPECT_LE(std::abs(tile.width() - tile.height()), 1) << "window " << width;
    if (grid->gridLayout().columns() >= 3) {
      EXPECT_GE(tile.height(), PhotoGridView::kTargetTile * 4 / 5) << "window " << width;
      EXPECT_LE(tile.height(), PhotoGridView::kTargetTile * 6 / 5) << "window " << width;
    }
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The recent tiles line up with the column at every number of columns.
TEST_F(HomeFixture, TheRecentTilesFillTheColumnFromEdgeToEdge) {
  addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < 8; ++i) db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'704'467'220));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.show();
  auto* grid = child<PhotoGridView>(screen, "homeRecentGrid");
  for (const int width : {300, 520, 700, 900, 1300}) {
    screen.resize(width, 1400);
    QCoreApplication::processEvents();
    SCOPED_TRACE(width);
    ASSERT_TRUE(grid->isVisible());
    expectTilesFillTheWidth(*grid);
  }
}

// The menu of a tile among the selected ones acts on all of them; of another tile, on it alone.
TEST_F(HomeFixture, TheRecentGridsMenuRemovesTheSelectedTiles) {
  addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < 8; ++i) db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'704'467'220));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.resize(900, 900);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  auto* grid = child<PhotoGridView>(screen, "homeRecentGrid");
  auto centre = [&](int row) { return grid->visualRect(grid->model()->index(row, 0)).center(); };
  auto shownIds = [&] {
    EXPECT_TRUE(figuresIn(home));
    std::set<qint64> ids;
    for (const MediaItem& item : shownItems(home)) ids.insert(*item.id);
    return ids;
  };
  const std::set<qint64> before = shownIds();
  ASSERT_EQ(before.size(), 8U);
  auto idAt = [&](int row) { return grid->model()->index(row, 0).data(RecentsModel::MediaIdRole).toLongLong(); };
  std::set<qint64> picked;
  for (int row = 1; row <= 3; ++row) picked.insert(idAt(row));
  const qint64 alone = idAt(6);

  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(3));
  chooseInNextMenu(QStringLiteral("homeRecentRemoveAction"));
  QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, centre(2));
  std::set<qint64> expected;
  std::set_difference(before.begin(), before.end(), picked.begin(), picked.end(), std::inserter(expected, expected.end()));
  EXPECT_EQ(shownIds(), expected);

  int aloneRow = 0;
  while (aloneRow < grid->model()->rowCount() && idAt(aloneRow) != alone) ++aloneRow;
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, centre(0));
  chooseInNextMenu(QStringLiteral("homeRecentRemoveAction"));
  QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, centre(aloneRow));
  expected.erase(alone);
  EXPECT_EQ(shownIds(), expected);
}

// A reload leaves the grid's model (and so the scroll position) alone, whether it finds the same
// items or more: its rows change in place.
TEST_F(HomeFixture, AReloadDoesNotResetTheRecentGridsModel) {
  addFolder(QStringLiteral("/lib"));
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  QAbstractItemModel* model = child<PhotoGridView>(screen, "homeRecentGrid")->model();
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  home.reload();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(resets.count(), 0);
  db->insertMedia(mediaAt(QStringLiteral("/lib/b.jpg"), QStringLiteral("b"), 2));
  home.reload();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(model->rowCount(), 2);
}

// ---- a photo turned from its detail panel

class NoDesktop final : public SystemShell {
 public:
  QCoro::Task<bool> openFile(QString) override { co_return true; }
  void revealFile(const QString&) override {}
};

// The colour at the top right of the first tile, well inside its rounded corner.
QColor topRightOfFirstTile(PhotoGridView& grid) {
  const QRect tile = grid.visualRect(grid.model()->index(0, 0));
  return grid.viewport()->grab().toImage().pixelColor(tile.right() - tile.width() / 4, tile.top() + tile.height() / 4);
}

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// Turning a photo in the detail panel shows it turned in Home's grid at once: Home reads the row
// again and lets go of the pictures it had cached, and so does the panel.
TEST_F(HomeFixture, APhotoTurnedInTheDetailPanelShowsTurnedInTheGrid) {
  const QString library = dir.filePath(QStringLiteral("lib"));
  ASSERT_TRUE(QDir().mkpath(library));
  addFolder(library);
  // Wide, red on the left and blue on the right: turned clockwise, red on top and blue below.
  QImage picture(96, 48, QImage::Format_RGB32);
  picture.fill(Qt::red);
  for (int y = 0; y < 48; ++y) {
    for (int x = 48; x < 96; ++x) picture.setPixelColor(x, y, Qt::blue);
  }
  const QString file = library + QStringLiteral("/wide.jpg");
  ASSERT_TRUE(picture.save(file, "JPG", 95));
  ThumbnailService thumbnails(folders.thumbnailsFolder(), defaultHeicDecoder(), clock);
  MediaItem item = mediaAt(file, QString(64, u'c'), 1'704'467'220);
  const auto rendered = awaitTask(thumbnails.process(checkedFileOf(file), item.fileHash));
  ASSERT_TRUE(rendered.has_value());
  item.thumbnailPath = rendered->displayPath;
  item.metadata.originalWidth = 96;
  item.metadata.originalHeight = 48;
  const qint64 id = db->insertMedia(item);

  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HomeScreen screen(home);
  screen.resize(900, 700);
  screen.show();
  auto* grid = child<PhotoGridView>(screen, "homeRecentGrid");
  ASSERT_TRUE(pumpUntil([&] { return near(topRightOfFirstTile(*grid), Qt::blue); }));

  PlatformPhotoKit gateway;
  RotationCorrectionService rotation(*db, thumbnails, gateway, {});
  NoDesktop desktop;
  DetailPanelController detail(*db, desktop, timers, {}, &rotation, nullptr, {});
  // As the root widget wires them.
  QObject::connect(&detail, &DetailPanelController::photoRotated, &home, &HomeController::photoRendered);
  detail.open({id}, 0);
  // The panel showed this photo turned once before: it cached that picture under the name the
  // turn renders to again.
  QPixmap stale(8, 8);
  stale.fill(Qt::green);
  QPixmapCache::insert(thumbnails.displayThumbnailPathFor(item.fileHash, 1), stale);
  std::optional<bool> turned;
  QObject::connect(&detail, &DetailPanelController::rotationFinished, [&turned](bool done) { turned = done; });
  detail.rotate(*detail.selected());
  ASSERT_TRUE(pumpUntil([&] { return turned.has_value(); }));
  ASSERT_TRUE(*turned);
  ASSERT_TRUE(figuresIn(home));
  const QString after = *db->getMediaById(id)->thumbnailPath;
  ASSERT_NE(after, *item.thumbnailPath);

  ASSERT_TRUE(pumpUntil([&] { return !home.timeline().reading(); }));
  EXPECT_EQ(grid->model()->index(0, 0).data(RecentsModel::ThumbnailPathRole).toString(), after);
  EXPECT_TRUE(pumpUntil([&] { return near(topRightOfFirstTile(*grid), Qt::red); }))
      << "the grid still shows the photo as it was";
  QPixmap cached;
  EXPECT_FALSE(QPixmapCache::find(*item.thumbnailPath, &cached));
  EXPECT_FALSE(QPixmapCache::find(after, &cached));
}

// ---- the detail panel's arrow keys and the grid's mark

class NoOriginals final : public MediaLoaderService {
 public:
  QCoro::Task<std::optional<QByteArray>> loadOriginal(QString, CancelToken) override { co_return std::nullopt; }
};

enum class Showing { recentGrid, recentList, browseResults };

// The arrow keys of the panel move the grid's mark with it: the item shown is the marked one,
// the view's current one and scrolled into the view, and the view's current item stays
// the one last shown once the panel closes.
TEST_F(HomeFixture, TheGridFollowsThePanelsArrowKeys) {
  addFolder(QStringLiteral("/lib"));
  std::vector<qint64> stored;
  for (int i = 0; i < 40; ++i) {
    stored.push_back(db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'704'467'220 + i)));
  }
  struct Case {
    Showing showing;
    const char* view;
  };
  for (const Case& c : {Case{Showing::recentGrid, "homeRecentGrid"}, Case{Showing::recentList, "homeRecentList"},
                        Case{Showing::browseResults, "homeResultsGrid"}}) {
    SCOPED_TRACE(c.view);
    HomeController home(inputs());
    ASSERT_TRUE(figuresIn(home));
    NoDesktop desktop;
    NoOriginals originals;
    DetailPanelHost host(*db, originals, desktop, timers, {}, nullptr, nullptr, DetailPanelHooks{.navigableIds = [&home] {
                           return home.navigableIds();
                         }, .stepFrom = [&home](qint64 id, int delta) { return home.stepFrom(id, delta); }});
    auto* screen = new HomeScreen(home);
    host.setMainColumn(screen);
    linkHomeToDetailPanel(home, host);
    if (c.showing == Showing::recentList) home.toggleRecentViewStyle();
    if (c.showing == Showing::browseResults) {
      home.selectBrowseFilter(HandoffBrowseFilter{.label = QStringLiteral("picked"), .mediaIds = stored});
      ASSERT_TRUE(resultRowsIn(home));
    }
    host.resize(1100, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto* view = child<QAbstractItemView>(*screen, c.view);
    ASSERT_TRUE(figuresIn(home));
    ASSERT_TRUE(view->isVisible());
    ASSERT_EQ(view->model()->rowCount(), 40);
    const int selectedRole = c.showing == Showing::browseResults ? int(SearchResultsModel::SelectedRole)
                                                                 : int(RecentsModel::SelectedRole);
    auto marked = [&] {
      QList<int> rows;
      for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->model()->index(row, 0).data(selectedRole).toBool()) rows << row;
      }
      return rows;
    };
    // The view scrolls once its layout has caught up with the rows, a few turns of the event
    // queue later on a busy machine.
    auto inView = [&](int row) {
      return pumpUntil([&] { return view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0))); });
    };
    if (c.showing == Showing::browseResults) {
      home.openResult(0);
    } else {
      QList<qint64> ids;
      for (int row = 0; row < 40; ++row) ids << view->model()->index(row, 0).data(RecentsModel::MediaIdRole).toLongLong();
      home.openDetail(ids, 0);
    }
    ASSERT_NE(host.panel(), nullptr);
    // The page settles beside the panel before a key is pressed.
    QCoreApplication::processEvents();
    EXPECT_EQ(marked(), QList<int>{0});

    QTest::keyClick(&host, Qt::Key_Left);
    EXPECT_EQ(marked(), QList<int>{39}) << "the last item, where the panel wrapped to";
    EXPECT_EQ(view->currentIndex().row(), 39);
    EXPECT_TRUE(inView(39));
    QTest::keyClick(&host, Qt::Key_Right);
    QTest::keyClick(&host, Qt::Key_Right);
    EXPECT_EQ(marked(), QList<int>{1});
    EXPECT_TRUE(inView(1));

    QTest::keyClick(&host, Qt::Key_Escape);
    EXPECT_EQ(host.panel(), nullptr);
    EXPECT_EQ(view->currentIndex().row(), 1);
    host.hide();
  }
}

TEST(ThumbnailCacheTest, DecodesOffTheCallingThreadAndServesFromTheCacheAfterwards) {
  QTemporaryDir dir;
  const QString path = writeJpeg(dir.filePath(QStringLiteral("t.jpg")), QSize(400, 300), Qt::red);
  ThumbnailCache cache(1);
  QSignalSpy ready(&cache, &ThumbnailCache::ready);
  EXPECT_TRUE(cache.pixmap(path, QSize(100, 120)).isNull());  // never read while asked
  ASSERT_TRUE(ready.wait(5000));
  const QPixmap pixmap = cache.pixmap(path, QSize(100, 120));
  ASSERT_FALSE(pixmap.isNull());
  EXPECT_EQ(pixmap.size(), QSize(100, 120));  // cropped to fill
  EXPECT_EQ(cache.decodesStarted(), 1);
  cache.evict(path);
  EXPECT_TRUE(cache.pixmap(path, QSize(100, 120)).isNull());
  EXPECT_EQ(cache.decodesStarted(), 2);
}

TEST(ThumbnailCacheTest, AMissingFileIsMarkedUnreadableAndNotAskedForAgain) {
  ThumbnailCache cache(1);
  QSignalSpy ready(&cache, &ThumbnailCache::ready);
  const QString missing = QStringLiteral("/nonexistent/thumb.jpg");
  EXPECT_TRUE(cache.pixmap(missing, QSize(50, 50)).isNull());
  ASSERT_TRUE(ready.wait(5000));
  EXPECT_TRUE(cache.isUnreadable(missing));
  cache.pixmap(missing, QSize(50, 50));
  EXPECT_EQ(cache.decodesStarted(), 1);
}

TEST(ThumbnailCacheTest, DecodeThumbnailCropsToFillAroundTheCentre) {
  QTemporaryDir dir;
  // Left third blue, the rest green: a square crop of a wide picture keeps the centre, green.
  QImage image(300, 100, QImage::Format_RGB32);
  image.fill(Qt::green);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  }
  const QString path = dir.filePath(QStringLiteral("wide.png"));
  ASSERT_TRUE(image.save(path));
  const QImage square = decodeThumbnail(path, QSize(50, 50));
  ASSERT_EQ(square.size(), QSize(50, 50));
  EXPECT_GT(qGreen(square.pixel(25, 25)), 200);
  EXPECT_LT(qBlue(square.pixel(25, 25)), 60);
}

// Stripes four pixels wide, reduced by a factor that is no power of two: a smooth reduction
// makes them an even grey; one that drops pixels (the JPEG reader's fast path, taken below its
// quality threshold) leaves whole black and white columns.
TEST(ThumbnailCacheTest, DecodeThumbnailReducesSmoothly) {
  QTemporaryDir dir;
  QImage stripes(800, 800, QImage::Format_RGB32);
  for (int y = 0; y < stripes.height(); ++y) {
    for (int x = 0; x < stripes.width(); ++x) stripes.setPixel(x, y, (x / 4) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  }
  const QString path = dir.filePath(QStringLiteral("stripes.jpg"));
  ASSERT_TRUE(stripes.save(path, "JPEG", 100));
  const QImage tile = decodeThumbnail(path, QSize(130, 130));
  ASSERT_EQ(tile.size(), QSize(130, 130));
  int darkest = 255;
  int lightest = 0;
  for (int x = 0; x < tile.width(); ++x) {
    const int grey = qGreen(tile.pixel(x, 65));
    darkest = std::min(darkest, grey);
    lightest = std::max(lightest, grey);
  }
  EXPECT_GT(darkest, 40);
  EXPECT_LT(lightest, 215);
}

TEST(ThumbnailCacheTest, AnOversizedWaitingListDropsItsOldestRequests) {
  ThumbnailCache cache(1);
  for (size_t i = 0; i < ThumbnailCache::kMaxWaiting + 40; ++i) {
    cache.pixmap(QStringLiteral("/nonexistent/%1.jpg").arg(i), QSize(10, 10));
  }
  QSignalSpy ready(&cache, &ThumbnailCache::ready);
  ASSERT_TRUE(pumpUntil([&] { return ready.count() >= static_cast<int>(ThumbnailCache::kMaxWaiting) + 1; }));
  QCoreApplication::processEvents();
  EXPECT_LE(cache.decodesStarted(), static_cast<int>(ThumbnailCache::kMaxWaiting) + 1);
}

}  // namespace
}  // namespace zentu::testing
