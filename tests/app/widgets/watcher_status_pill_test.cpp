// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher status pill on virtual time: which events make it active, how long it stays so,
// how "Offline" overrides both states, and what it says of folders past the watch limit.

#include "app/widgets/watcher_status_pill.h"

#include "support/manual_timer_source.h"
#include "support/qt_printers.h"

#include <QLabel>

#include <gmock/gmock.h>

namespace zentu::testing {
namespace {

const QString kUpToDateText = QStringLiteral("Folders up to date");
const QString kIndexing = QStringLiteral("Indexing new photos\u2026");
const QString kOffline = QStringLiteral("Offline");
const QString kPartly = QStringLiteral("Some folders checked every 5 min");

class WatcherStatusPillTest : public ::testing::Test {
 protected:
  ManualTimerSource timers;
  WatcherIndexEventChannel events;
  OnlineChannel online;

  std::unique_ptr<WatcherStatusPillModel> make(bool initiallyOnline = true) {
    return std::make_unique<WatcherStatusPillModel>(&events, &online, initiallyOnline, 2000, timers);
  }
  void added() { emit events.indexed(WatcherIndexAdded{QStringLiteral("/p/a.jpg"), 1}); }
};

TEST_F(WatcherStatusPillTest, FiveChangesInOneSecondStayActiveUntilTwoSecondsAfterTheLast) {
  auto pill = make();
  EXPECT_EQ(pill->text(), kUpToDateText);
  for (int i = 0; i < 5; ++i) {
    added();
    timers.advanceMs(i < 4 ? 250 : 0);
  }
  EXPECT_EQ(pill->text(), kIndexing);
  timers.advanceMs(1999);
  EXPECT_EQ(pill->text(), kIndexing);
  timers.advanceMs(1);
  EXPECT_EQ(pill->text(), kUpToDateText);
}

TEST_F(WatcherStatusPillTest, OnlyChangesThatReachedTheLibraryCount) {
  auto pill = make();
  emit events.indexed(WatcherIndexSkipped{QStringLiteral("/p/a.jpg"), QStringLiteral("unchanged")});
  emit events.indexed(WatcherIndexFailed{QStringLiteral("/p/a.jpg"), QStringLiteral("boom")});
  emit events.indexed(WatcherIndexProgress{QStringLiteral("/p/a.jpg")});
  EXPECT_EQ(pill->status(), WatcherStatusPillModel::Status::idle);
  emit events.indexed(WatcherIndexRemoved{QStringLiteral("/p/a.jpg"), QStringLiteral("h")});
  EXPECT_EQ(pill->status(), WatcherStatusPillModel::Status::active);
  timers.advanceMs(2000);
  emit events.indexed(WatcherIndexUpdated{QStringLiteral("/p/a.jpg"), 2});
  EXPECT_EQ(pill->status(), WatcherStatusPillModel::Status::active);
}

// The start's check of the library runs after the window is up: the pill says so while nothing is
// being indexed, gives way to indexing and to "Offline", and comes back to the quiet state after.
TEST_F(WatcherStatusPillTest, TheLibraryCheckIsToldUntilItEndsBehindIndexingAndOffline) {
  const QString checking = QStringLiteral("Checking your library\u2026");
  auto pill = make();
  pill->setCheckingLibrary(true);
  EXPECT_EQ(pill->text(), checking);
  EXPECT_EQ(pill->look(), WatcherStatusPillModel::Look::active);
  pill->setScanning(true);
  EXPECT_EQ(pill->text(), kIndexing);
  pill->setScanning(false);
  added();
  EXPECT_EQ(pill->text(), kIndexing);
  timers.advanceMs(2000);
  EXPECT_EQ(pill->text(), checking);
  emit online.changed(false);
  EXPECT_EQ(pill->text(), kOffline);
  emit online.changed(true);
  pill->setCheckingLibrary(false);
  EXPECT_EQ(pill->text(), kUpToDateText);
}

TEST_F(WatcherStatusPillTest, StartingOfflineShowsOfflineAtOnce) {
  auto pill = make(false);
  EXPECT_EQ(pill->text(), kOffline);
  EXPECT_EQ(pill->look(), WatcherStatusPillModel::Look::offline);
}

TEST_F(WatcherStatusPillTest, OfflineOverridesActiveAndTheStatusShowsAgainWhenBackOnline) {
  auto pill = make();
  added();
  emit online.changed(false);
  EXPECT_EQ(pill->text(), kOffline);
  timers.advanceMs(1000);
  emit online.changed(true);
  EXPECT_EQ(pill->text(), kIndexing);
  timers.advanceMs(1000);
  EXPECT_EQ(pill->text(), kUpToDateText);
}

TEST_F(WatcherStatusPillTest, NewInputsResubscribeOnlyWhenTheChannelChanged) {
  auto pill = make();
  added();
  pill->setInputs(&events, &online);  // the same channels: the active period goes on
  EXPECT_EQ(pill->text(), kIndexing);
  added();
  timers.advanceMs(2000);
  EXPECT_EQ(pill->text(), kUpToDateText);

  WatcherIndexEventChannel other;
  pill->setInputs(&other, &online);
  added();  // the old channel is no longer heard
  EXPECT_EQ(pill->text(), kUpToDateText);
  emit other.indexed(WatcherIndexAdded{QStringLiteral("/p/b.jpg"), 2});
  EXPECT_EQ(pill->text(), kIndexing);
}

TEST_F(WatcherStatusPillTest, AModelDestroyedWhileActiveLeavesNoTimerBehind) {
  auto pill = make();
  added();
  EXPECT_EQ(timers.pendingCount(), 1u);
  pill.reset();
  EXPECT_EQ(timers.pendingCount(), 0u);
  timers.advanceMs(5000);
}

TEST_F(WatcherStatusPillTest, TheCapsuleShowsTheTextAndItsLook) {
  auto model = make();
  WatcherStatusPill pill(*model);
  auto* text = pill.findChild<QLabel*>(QStringLiteral("watcherStatusPillText"));
  ASSERT_NE(text, nullptr);
  // One capsule whatever the state: the text tells it, and colour marks only the failure.
  auto look = [&] {
    return pill.property("surface").toString() + u'/' + text->property("tone").toString();
  };
  EXPECT_EQ(text->text(), kUpToDateText);
  EXPECT_EQ(look(), QStringLiteral("containerHigh/muted"));
  added();
  EXPECT_EQ(text->text(), kIndexing);
  EXPECT_EQ(look(), QStringLiteral("containerHigh/muted"));
  emit online.changed(false);
  EXPECT_EQ(text->text(), kOffline);
  EXPECT_EQ(look(), QStringLiteral("containerHigh/error"));
}

TEST_F(WatcherStatusPillTest, FoldersPastTheWatchLimitAreToldWhileNothingElseIs) {
  events.setUnwatchedFolders({QStringLiteral("/p/big")});  // told before the pill was made
  auto pill = make();
  EXPECT_EQ(pill->look(), WatcherStatusPillModel::Look::partlyWatched);
  EXPECT_EQ(pill->text(), kPartly);
  EXPECT_THAT(pill->toolTip().toStdString(), ::testing::HasSubstr("fs.inotify.max_user_watches"));
  EXPECT_THAT(pill->toolTip().toStdString(), ::testing::HasSubstr("1 folder is checked"));
  events.setUnwatchedFolders({QStringLiteral("/p/big"), QStringLiteral("/p/other")});
  EXPECT_THAT(pill->toolTip().toStdString(), ::testing::HasSubstr("2 folders are checked"));
  // Indexing and offline come first, and it shows again after them.
  added();
  EXPECT_EQ(pill->text(), kIndexing);
  EXPECT_TRUE(pill->toolTip().isEmpty());
  timers.advanceMs(2000);
  EXPECT_EQ(pill->text(), kPartly);
  emit online.changed(false);
  EXPECT_EQ(pill->text(), kOffline);
  emit online.changed(true);
  EXPECT_EQ(pill->text(), kPartly);
  // Everything watched again (a start with fewer folders).
  events.setUnwatchedFolders({});
  EXPECT_EQ(pill->text(), kUpToDateText);
  EXPECT_TRUE(pill->toolTip().isEmpty());
}

// The quiet state never calls an index of nothing up to date; indexing, offline and folders past
// the watch limit are told whatever the library holds.
TEST_F(WatcherStatusPillTest, TheQuietStateTellsWhatTheLibraryHolds) {
  using Contents = WatcherStatusPillModel::Contents;
  const struct {
    Contents contents;
    QString text;
  } cases[] = {
      {Contents::noFolders, QStringLiteral("Add a folder to start")},
      {Contents::noItems, QStringLiteral("Nothing indexed yet")},
      {Contents::items, kUpToDateText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    auto pill = make();
    pill->setContents(c.contents);
    EXPECT_EQ(pill->text(), c.text);
    pill->setScanning(true);
    EXPECT_EQ(pill->text(), kIndexing);
    pill->setScanning(false);
    emit online.changed(false);
    EXPECT_EQ(pill->text(), kOffline);
    emit online.changed(true);
    EXPECT_EQ(pill->text(), c.text);
  }
}

TEST_F(WatcherStatusPillTest, TheCapsuleTellsWhyWhenPartlyWatched) {
  auto model = make();
  WatcherStatusPill pill(*model);
  auto* text = pill.findChild<QLabel*>(QStringLiteral("watcherStatusPillText"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(pill.toolTip().isEmpty());
  events.setUnwatchedFolders({QStringLiteral("/p/big")});
  EXPECT_EQ(text->text(), kPartly);
  EXPECT_EQ(pill.toolTip(), model->toolTip());
  EXPECT_FALSE(pill.toolTip().isEmpty());
}

}  // namespace
}  // namespace zentu::testing
