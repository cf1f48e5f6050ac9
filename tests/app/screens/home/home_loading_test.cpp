// SPDX-License-Identifier: GPL-3.0-or-later
// Home's reads of the library run on workers: the page is there at once with placeholders and
// fills in when the answers land, and an answer to a question the page no longer asks (the other
// part of the library, another mode or media type) never shows.

#include "home_test_support.h"

#include "app/screens/home/home_screen.h"
#include "support/held_workers.h"

#include <algorithm>

namespace zentu::testing {
namespace {

void addItem(HomeFixture& f, const QString& path, qint64 dateTaken, const QString& type = QStringLiteral("image")) {
  f.db->insertMedia(mediaAt(path, path, dateTaken, type));
}

TEST_F(HomeFixture, ThePageShowsPlaceholdersUntilItsReadOnAWorkerLands) {
  addFolder(QStringLiteral("/lib"));
  db->markInitialScanComplete(QStringLiteral("/lib"));
  for (int i = 0; i < 3; ++i) addItem(*this, QStringLiteral("/lib/%1.jpg").arg(i), 1'600'000'000 + i);
  addItem(*this, QStringLiteral("/lib/v.mp4"), 1'500'000'000, QStringLiteral("video"));
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  HomeController home(inputs());
  HomeScreen screen(home);
  screen.resize(900, 700);
  screen.show();

  // Nothing of the library was read on this thread: placeholders, and no word of an empty one.
  EXPECT_FALSE(home.pageLoaded());
  EXPECT_EQ(home.recentsBody(), RecentsBody::loading);
  EXPECT_TRUE(heldItems(home).empty());
  EXPECT_FALSE(home.showsRecentTitleRow());
  EXPECT_FALSE(home.nothingFound());
  EXPECT_EQ(home.header(), HomeHeaderModel{});
  EXPECT_TRUE(home.videoIds().isEmpty());
  EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("homeRecentsPlaceholder"))->isVisible());
  EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("homeIdleBody"))->isVisible());

  workers.releaseAndDrain();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(home.pageLoaded());
  EXPECT_EQ(home.recentsBody(), RecentsBody::grid);
  EXPECT_EQ(shownItems(home).size(), 4u);
  EXPECT_TRUE(home.header().startScanEnabled);
  EXPECT_EQ(home.itemCount(), 4);
  EXPECT_EQ(home.videoIds().size(), 1);
  EXPECT_FALSE(screen.findChild<QWidget*>(QStringLiteral("homeRecentsPlaceholder"))->isVisible());
  EXPECT_TRUE(screen.findChild<QWidget*>(QStringLiteral("homeRecentGrid"))->isVisible());
}

TEST_F(HomeFixture, AnEmptyLibraryIsToldOnlyOnceItsReadLanded) {
  addFolder(QStringLiteral("/lib"));
  db->markInitialScanComplete(QStringLiteral("/lib"));
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  HomeController home(inputs());
  EXPECT_FALSE(home.nothingFound());
  EXPECT_EQ(home.recentsBody(), RecentsBody::loading);
  workers.releaseAndDrain();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(home.nothingFound());
  EXPECT_EQ(home.recentsBody(), RecentsBody::none);
}

// What changes while a read of the public part's recently added items waits for a worker, and
// what every item the page then holds must be.
struct SwitchCase {
  const char* name;
  std::function<void(HomeFixture&, HomeController&)> change;
  std::function<bool(const MediaItem&)> belongs;
  size_t expected;
};

class HomeStaleAnswerTest : public HomeFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HomeStaleAnswerTest, AnAnswerToAQuestionNoLongerAskedNeverShows) {
  const SwitchCase& c = GetParam();
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/secret"), true);
  for (int i = 0; i < 4; ++i) addItem(*this, QStringLiteral("/lib/%1.jpg").arg(i), 1'600'000'000 + i);
  addItem(*this, QStringLiteral("/lib/v.mp4"), 1'600'000'100, QStringLiteral("video"));
  addItem(*this, QStringLiteral("/secret/a.jpg"), 1'600'000'200);
  addItem(*this, QStringLiteral("/secret/b.jpg"), 1'600'000'300);
  db->markMediaViewed(db->getMediaByPath(QStringLiteral("/lib/1.jpg"))->id.value());
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(shownItems(home).size(), 5u);

  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  home.reload();
  c.change(*this, home);
  bool strayShown = false;
  auto check = [&] {
    const std::vector<MediaItem> held = heldItems(home);
    if (!std::all_of(held.begin(), held.end(), c.belongs)) strayShown = true;
  };
  check();
  QObject::connect(&home, &HomeController::changed, check);
  workers.releaseAndDrain();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_FALSE(strayShown);
  EXPECT_EQ(shownItems(home).size(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeStaleAnswerTest,
    ::testing::Values(
        SwitchCase{"PrivateModeOn", [](HomeFixture& f, HomeController&) { f.privateMode.enter(); },
                   [](const MediaItem& item) { return item.filePath.startsWith(QStringLiteral("/secret/")); }, 2},
        SwitchCase{"RecentlyViewed",
                   [](HomeFixture&, HomeController& home) { home.setRecentContentMode(QStringLiteral("viewed")); },
                   [](const MediaItem& item) { return item.filePath == QStringLiteral("/lib/1.jpg"); }, 1}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST_F(HomeFixture, TheMediaTypeSwitchKeepsTheItemsOfItsTypeWhileTheirReadWaits) {
  addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < 60; ++i) addItem(*this, QStringLiteral("/lib/%1.jpg").arg(i), 1'600'000'000 + i);
  addItem(*this, QStringLiteral("/lib/new.mp4"), 1'700'000'000, QStringLiteral("video"));
  addItem(*this, QStringLiteral("/lib/old.mp4"), 1'500'000'000, QStringLiteral("video"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  home.setMediaTypeFilter(QStringLiteral("videos"));
  // No photo stays while the videos are read: placeholders stand in for them.
  EXPECT_TRUE(heldItems(home).empty());
  EXPECT_EQ(home.recentsBody(), RecentsBody::loading);
  workers.releaseAndDrain();
  ASSERT_TRUE(figuresIn(home));
  const std::vector<MediaItem> shown = shownItems(home);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown.back().filePath, QStringLiteral("/lib/old.mp4"));
}

// A scan's files announced while a read runs may be written after it read: they stay in the list
// when its answer lands, and only in the part they belong to.
TEST_F(HomeFixture, AScansFilesAnnouncedWhileAReadRunsStayInTheirPart) {
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/secret"), true);
  HomeController home(inputs());
  home.startScan();
  ASSERT_TRUE(figuresIn(home));
  HeldWorkers workers;
  ASSERT_TRUE(workers.hold());
  home.reload();
  qint64 told = 0;
  for (MediaItem item : {mediaAt(QStringLiteral("/secret/a.jpg"), QStringLiteral("a"), 1),
                         mediaAt(QStringLiteral("/lib/b.jpg"), QStringLiteral("b"), 2)}) {
    item.id = db->insertMedia(item);
    scan.push(processed(++told, item));
  }
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().processed == 2; }));
  workers.releaseAndDrain();
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(shownItems(home).size(), 1u);
  EXPECT_EQ(shownItems(home).front().filePath, QStringLiteral("/lib/b.jpg"));
}

}  // namespace
}  // namespace zentu::testing
