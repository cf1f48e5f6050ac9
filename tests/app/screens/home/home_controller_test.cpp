// SPDX-License-Identifier: GPL-3.0-or-later
// The Home page's state over a real library: the page in its typical situations, the recents
// (order, limit, modes, hiding and clearing), scans started from Home (real and scripted) and
// by the indexer, and results that arrive after the page went away.

#include "home_test_support.h"

#include "app/services/ingest/watcher_index_updater.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <filesystem>
#include <functional>
#include <vector>

#include <sqlite3.h>

namespace zentu::testing {
namespace {

// The pill's text on an online page with nothing running. Tests compare with it to show that a
// scan has released the pill, or that an event left the pill alone.
const QString kUpToDate = QStringLiteral("Folders up to date");

// ---- the page in its typical situations

struct StateCase {
  // Becomes the last part of the test's name through the generator at the end of the table, so it
  // has to be unique in the table and made of letters and digits, as GoogleTest requires.
  const char* name;
  // An empty function means nothing to prepare; the test checks it before calling, because calling
  // an empty std::function throws.
  std::function<void(HomeFixture&)> arrange;  // before the page starts
  // Runs right after the constructor and before the first wait for figures, so what it inserts or
  // emits meets a page whose first read has not been waited for.
  std::function<void(HomeFixture&, HomeController&)> act;  // after it started
  bool initiallyOnline;
  const char* title;
  // An absent subtitle and an empty one compare the same here, since the test replaces a missing
  // value with an empty QString.
  const char* subtitle;  // "" for none
  bool startScanEnabled;
  RecentsBody body;
  const char* idleText;
  size_t recentCount;
  const char* pill;
  // Checked apart from the pill, because an expired session does not change the pill: the
  // SignedOut case expects true here beside "Folders up to date".
  bool sessionExpired;
};

class HomeStatesTest : public HomeFixture, public ::testing::WithParamInterface<StateCase> {};

// Adds /lib as well as the items, so callers must not expect an empty folder list. Times rise with
// the number in the name: a count of 3 gives 0.jpg at 1600000000 up to 2.jpg at 1600000002, which
// makes the highest number the newest.
void addPhotos(HomeFixture& f, int count) {
  f.addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < count; ++i) {
    f.db->insertMedia(mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'600'000'000 + i));
  }
}

// Runs one row of the table: prepare the library, build the page, disturb it, wait for its
// figures, then compare the whole visible state. The wait is an ASSERT because comparing a
// half-loaded page would only report misleading differences.
TEST_P(HomeStatesTest, ShowsTheHeaderBodyAndPill) {
  const StateCase& c = GetParam();
  if (c.arrange) c.arrange(*this);
  HomeController home(inputs(c.initiallyOnline));
  if (c.act) c.act(*this, home);
  ASSERT_TRUE(figuresIn(home));
  const HomeHeaderModel header = home.header();
  EXPECT_EQ(header.title, QString::fromUtf8(c.title));
  EXPECT_EQ(header.subtitle.value_or(QString()), QString::fromUtf8(c.subtitle));
  EXPECT_EQ(header.startScanEnabled, c.startScanEnabled);
  EXPECT_EQ(home.recentsBody(), c.body);
  EXPECT_EQ(home.idleText(), QString::fromUtf8(c.idleText));
  EXPECT_EQ(shownItems(home).size(), c.recentCount);
  EXPECT_EQ(home.pill().text(), QString::fromUtf8(c.pill));
  EXPECT_EQ(home.sessionExpired(), c.sessionExpired);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeStatesTest,
    ::testing::Values(
        StateCase{"EmptyLibrary", {}, {}, true, "No folders configured.", "Add a folder in Settings to get started.",
                  false, RecentsBody::idle, "No folders to scan yet.", 0, "Add a folder to start", false},
        StateCase{"FolderNotScanned", [](HomeFixture& f) { f.addFolder(QStringLiteral("/lib")); }, {}, true,
                  "0 photos indexed across 1 folder", "", true, RecentsBody::idle, "Ready to scan.", 0,
                  "Nothing indexed yet", false},
        StateCase{"IdleWithRecents", [](HomeFixture& f) { addPhotos(f, 3); }, {}, true,
                  "3 photos indexed across 1 folder", "", true, RecentsBody::grid,
                  "No new items in the most recent scan.", 3, "Folders up to date", false},
        StateCase{"IndexingNewPhotos", [](HomeFixture& f) { addPhotos(f, 1); },
                  [](HomeFixture& f, HomeController&) {
                    // The row goes in before the event, since the event is what makes the page
                    // read the library again; the other way round, that read could still count 1
                    // photo instead of the expected 2.
                    f.db->insertMedia(mediaAt(QStringLiteral("/lib/new.jpg"), QStringLiteral("n"), 1'700'000'000));
                    emit f.watcherEvents.indexed(WatcherIndexAdded{QStringLiteral("/lib/new.jpg"), 2});
                  },
                  true, "2 photos indexed across 1 folder", "", true, RecentsBody::grid,
                  "No new items in the most recent scan.", 2, "Indexing new photos\u2026", false},
        StateCase{"Offline", [](HomeFixture& f) { addPhotos(f, 2); }, {}, false, "2 photos indexed across 1 folder", "",
                  true, RecentsBody::grid, "No new items in the most recent scan.", 2, "Offline", false},
        StateCase{"SignedOut", [](HomeFixture& f) { addPhotos(f, 2); },
                  [](HomeFixture& f, HomeController&) { emit f.api.authExpired(); }, true,
                  "2 photos indexed across 1 folder", "", true, RecentsBody::grid,
                  "No new items in the most recent scan.", 2, "Folders up to date", true}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// The counter is connected after construction, so it counts just what the two expiries cause: the
// first sets the flag and announces it, the second finds it set and stays silent.
TEST_F(HomeFixture, ASecondSessionExpiryDoesNotChangeThePageAgain) {
  HomeController home(inputs());
  int changes = 0;
  QObject::connect(&home, &HomeController::changed, [&] { ++changes; });
  emit api.authExpired();
  emit api.authExpired();
  EXPECT_TRUE(home.sessionExpired());
  EXPECT_EQ(changes, 1);
}

TEST_F(HomeFixture, ALibraryUsedWithoutAnAccountHasNoSessionToExpire) {
  HomeInputs in = inputs();
  // With signedIn answering false the page takes the same signal that expires a session elsewhere
  // and ignores it. The gate is replaced before the page is built, as the inputs are moved into
  // it.
  in.account = AccountGate{.signedIn = [] { return false; }, .openSignIn = {}};
  HomeController home(std::move(in));
  emit api.authExpired();
  EXPECT_FALSE(home.sessionExpired());
}

// ---- recents

TEST_F(HomeFixture, RecentlyAddedIsTheWholeLibraryByFirstKnownTime) {
  addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < 60; ++i) {
    // No time is passed here, so the item carries exactly the one set below. That lets the test
    // tell whether the order falls back to the file time when there is no date taken.
    MediaItem item = mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), std::nullopt);
    // Every third item has only a file time; they interleave with the dated ones.
    if (i % 3 == 0) {
      // Numbers 0, 3, 6 and so on get a file time; 1, 2, 4, 5 get a date taken. Both grow by 100
      // per number, so 3.jpg (file time 1600000300) has to sort between 2.jpg and 4.jpg. Sorting
      // one kind after the other would break the sequence.
      item.metadata.fileModifiedAt = 1'600'000'000 + i * 100;
    } else {
      item.metadata.dateTaken = 1'600'000'000 + i * 100;
    }
    db->insertMedia(item);
  }
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  const std::vector<MediaItem> shown = shownItems(home);
  // Sixty is more than the 50 rows another test here asks the store for, so a list cut at such a
  // limit would fail at this line.
  ASSERT_EQ(shown.size(), 60u);
  for (size_t i = 0; i < 60; ++i) {
    // Newest first: position 0 holds 59.jpg and position 59 holds 0.jpg. The cast keeps the
    // subtraction in int, so the path is built from a plain signed number.
    EXPECT_EQ(shown[i].filePath, QStringLiteral("/lib/%1.jpg").arg(59 - static_cast<int>(i)));
  }
}

TEST_F(HomeFixture, ThePhotosFilterAsksTheStoreForImagesOnly) {
  addFolder(QStringLiteral("/lib"));
  for (int i = 0; i < 60; ++i) {
    db->insertMedia(mediaAt(QStringLiteral("/lib/p%1.jpg").arg(i), QStringLiteral("p%1").arg(i), 1'000 + i));
  }
  for (int i = 0; i < 60; ++i) {
    // The videos' times start at 5000, above the photos' 1000 to 1059, so the newest 60 items are
    // videos. A filter applied to a list already cut to its newest items could come back with no
    // photos; getting 60 shows that the store was asked again.
    db->insertMedia(mediaAt(QStringLiteral("/lib/v%1.mp4").arg(i), QStringLiteral("v%1").arg(i), 5'000 + i,
                            QStringLiteral("video")));
  }
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.header().title, QStringLiteral("120 photos and videos indexed across 1 folder"));
  // The ids cover just the videos, 60 of the 120 items counted in the title.
  EXPECT_EQ(home.videoIds().size(), 60);
  home.setMediaTypeFilter(QStringLiteral("photos"));
  ASSERT_TRUE(figuresIn(home));
  const std::vector<MediaItem> shown = shownItems(home);
  ASSERT_EQ(shown.size(), 60u);
  for (const MediaItem& item : shown) EXPECT_EQ(item.mediaType, QStringLiteral("image"));
}

TEST_F(HomeFixture, RemovingInViewedModeClearsOnlyTheViewMark) {
  addPhotos(*this, 3);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  // The id is optional and front() needs a non-empty list; the three photos and the wait above
  // guarantee both before this dereference.
  const qint64 first = *shownItems(home).front().id;
  home.openDetail({first}, 0);
  // Opening the detail records the view through a worker. Without waiting for that write, the
  // switch to viewed mode could read the library before the mark is there and show an empty list.
  landWorkerWrites();
  home.setRecentContentMode(QStringLiteral("viewed"));
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(shownItems(home).size(), 1u);
  home.removeRecentItem(first);
  ASSERT_TRUE(figuresIn(home));
  // The one viewed item lost its mark, so the viewed list is empty and shows its own note rather
  // than the idle body.
  EXPECT_EQ(home.recentsBody(), RecentsBody::viewedEmptyNote);
  home.setRecentContentMode(QStringLiteral("ingested"));
  ASSERT_TRUE(figuresIn(home));
  // The same item is still among the three here: removal in viewed mode did not hide it from the
  // recently added list.
  EXPECT_EQ(shownItems(home).size(), 3u);
}

TEST_F(HomeFixture, RestoreIsOfferedOnlyWhenItemsAreHiddenFromRecentlyAdded) {
  addPhotos(*this, 2);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  // Builds the list of entry values afresh at each call, so the same lambda can be asked again
  // after the page has changed.
  auto values = [&] {
    QStringList list;
    for (const RecentMenuEntry& entry : home.recentMenuEntries()) list << entry.value;
    return list;
  };
  EXPECT_FALSE(values().contains(QStringLiteral("restore_hidden")));
  home.removeRecentItem(*shownItems(home).front().id);
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(shownItems(home).size(), 1u);
  EXPECT_TRUE(values().contains(QStringLiteral("restore_hidden")));
  home.setRecentContentMode(QStringLiteral("viewed"));
  ASSERT_TRUE(figuresIn(home));
  // One item is still hidden at this point, so the entry's absence comes from the viewed mode and
  // not from the number of hidden items.
  EXPECT_FALSE(values().contains(QStringLiteral("restore_hidden")));
  home.setRecentContentMode(QStringLiteral("ingested"));
  ASSERT_TRUE(figuresIn(home));

  // Clearing hides everything: the idle body, with the title row (and so Restore) still there.
  home.clearRecentList();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.recentsBody(), RecentsBody::idle);
  EXPECT_EQ(home.idleText(), QStringLiteral("No new items in the most recent scan."));
  EXPECT_TRUE(home.showsRecentTitleRow());
  home.chooseRecentMenuEntry(QStringLiteral("restore_hidden"));
  ASSERT_TRUE(figuresIn(home));
  // Restoring brings back both the item removed on its own and the one hidden by clearing the
  // list.
  EXPECT_EQ(shownItems(home).size(), 2u);
}

TEST_F(HomeFixture, ModeAndStyleAreStoredForTheNextStart) {
  addPhotos(*this, 1);
  {
    // The first page lives in its own scope, so it is gone before the second one is built and the
    // second can learn the mode and style only from the library. The last wait inside the scope
    // lets the writes land first.
    HomeController home(inputs());
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(home.recentViewStyle(), QStringLiteral("grid"));
    home.toggleRecentViewStyle();
    // The style shows without a wait, while the write that stores it is still the worker's
    // business.
    EXPECT_EQ(home.recentsBody(), RecentsBody::list);
    // Set before the mode is changed: with this default the next page opens in the mode chosen
    // last, here searches.
    db->setRecentViewDefaultMode(QStringLiteral("last_selected"));
    home.setRecentContentMode(QStringLiteral("searches"));
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(home.recentsBody(), RecentsBody::searches);
    // Searches have no grid or list form, so the style switch is withheld, yet the stored style
    // stays "list" for the other modes.
    EXPECT_FALSE(home.showsRecentViewToggle());
  }
  HomeController again(inputs());
  // Mode and style are read here straight after construction, with no wait: the page has them from
  // the start and does not flash a default first.
  EXPECT_EQ(again.recentViewMode(), QStringLiteral("searches"));
  EXPECT_EQ(again.recentViewStyle(), QStringLiteral("list"));
}

TEST_F(HomeFixture, RecentSearchesAreListedAndRemoved) {
  db->recordRecentSearch(QStringLiteral("beach"));
  // Moves the clock on so that the two searches carry different times; the expected order, dogs
  // before beach, rests on that difference.
  clock.advanceMs(1000);
  db->recordRecentSearch(QStringLiteral("dogs"));
  HomeController home(inputs());
  home.setRecentContentMode(QStringLiteral("searches"));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.recentSearches(), (QStringList{QStringLiteral("dogs"), QStringLiteral("beach")}));
  QString rerun;
  QObject::connect(&home, &HomeController::searchRequested, [&](const QString& q) { rerun = q; });
  home.rerunRecentSearch(QStringLiteral("beach"));
  // No event loop runs between the call and this check, so the request has to be emitted from
  // within the call.
  EXPECT_EQ(rerun, QStringLiteral("beach"));
  home.removeRecentSearch(QStringLiteral("dogs"));
  // The list loses the entry at once, without waiting for the library, as the mode does when it is
  // switched.
  EXPECT_EQ(home.recentSearches(), QStringList{QStringLiteral("beach")});
}

// Fault: the page's changes were written on the UI thread: while another connection held the
// library's write lock (a full face regroup) the click waited for it, up to the busy wait's five
// seconds. They are a worker's now, written in the order asked once the lock is free.
TEST_F(HomeFixture, WhileAnotherConnectionWritesThePagesChangesNeitherWaitNorFailAndLandInOrder) {
  addPhotos(*this, 2);
  db->recordRecentSearch(QStringLiteral("beach"));
  db->recordRecentSearch(QStringLiteral("dogs"));
  db->setRecentViewDefaultMode(QStringLiteral("last_selected"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(shownItems(home).size(), 2u);
  const qint64 first = *shownItems(home).front().id;

  // A plain SQLite connection to the same file stands in for the other writer. It is outside the
  // fixture's database object, so its lock really competes with the page's writes.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db->path()).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock straight away instead of at the first write. The UPDATE
  // assigns each value to itself, so the transaction writes without changing a setting the test
  // checks later.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE settings SET value = value;", nullptr, nullptr, nullptr), SQLITE_OK);
  QElapsedTimer clicks;
  // Started once the lock is held, so the time covers just the calls a click would make.
  clicks.start();
  home.removeRecentItem(first);
  // Written after the removal, so the removed item comes back.
  home.restoreHiddenFromRecents();
  home.toggleRecentViewStyle();
  home.setRecentContentMode(QStringLiteral("searches"));
  EXPECT_EQ(home.recentViewMode(), QStringLiteral("searches")) << "the mode shows at once";
  home.removeRecentSearch(QStringLiteral("dogs"));
  EXPECT_LT(clicks.elapsed(), 1000) << "a click waited for the other connection's lock";
  EXPECT_EQ(home.errorText(), std::nullopt);
  // Reading is still possible while another connection holds the write lock, and it shows the last
  // committed state. The page already says "searches" while the library says "ingested", which
  // proves the change is waiting.
  EXPECT_EQ(db->getRecentContentMode(), QStringLiteral("ingested")) << "nothing written while the lock is held";

  // The lock has to be released before the wait below, because the page's writes cannot finish
  // until then.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.errorText(), std::nullopt);
  // Shows the order: hiding and then restoring leaves 0 hidden, while the reverse order would
  // leave 1.
  EXPECT_EQ(db->countHiddenFromRecents(), 0);
  EXPECT_EQ(db->getRecentViewStyle(), QStringLiteral("list"));
  EXPECT_EQ(db->getRecentContentMode(), QStringLiteral("searches"));
  EXPECT_EQ(db->listRecentSearches(), QStringList{QStringLiteral("beach")});
  EXPECT_EQ(home.recentViewMode(), QStringLiteral("searches"));
  EXPECT_EQ(home.recentSearches(), QStringList{QStringLiteral("beach")});
  home.setRecentContentMode(QStringLiteral("ingested"));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(shownItems(home).size(), 2u) << "removed, then restored";
}

// Fault: the writes waiting behind the one running were the page's, and went with it: a page left
// while another connection held the lock lost the user's last changes. They are written all the
// same now, in their order, through the library's file.
TEST_F(HomeFixture, ChangesStillWaitingWhenThePageGoesAreWrittenInOrder) {
  addPhotos(*this, 2);
  db->recordRecentSearch(QStringLiteral("dogs"));
  db->setRecentViewDefaultMode(QStringLiteral("last_selected"));
  // Held by pointer so that the page can be destroyed at a chosen moment, while its writes are
  // still blocked.
  auto home = std::make_unique<HomeController>(inputs());
  ASSERT_TRUE(figuresIn(*home));
  const qint64 first = *shownItems(*home).front().id;

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db->path()).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE settings SET value = value;", nullptr, nullptr, nullptr), SQLITE_OK);
  // The removal runs and waits for the lock; the others wait behind it.
  home->removeRecentItem(first);
  home->toggleRecentViewStyle();
  home->setRecentContentMode(QStringLiteral("searches"));
  home->removeRecentSearch(QStringLiteral("dogs"));
  // The page goes while the lock is held, with the removal running and the style, mode and search
  // changes queued. The COMMIT comes after it, so none of the four can have been written during
  // the page's life.
  home.reset();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(other);

  // Waits for the last change asked for. As the writes land in order, its effect means the three
  // before it are done, and the checks below need no wait of their own.
  EXPECT_TRUE(pumpUntil([&] { return db->listRecentSearches().isEmpty(); })) << "the last change never landed";
  // Nothing restores the item in this test, so the one removal stays visible as one hidden item.
  EXPECT_EQ(db->countHiddenFromRecents(), 1);
  EXPECT_EQ(db->getRecentViewStyle(), QStringLiteral("list"));
  EXPECT_EQ(db->getRecentContentMode(), QStringLiteral("searches"));
}

// A change the library refuses (here a trigger; in the program the lock held past the busy wait)
// is the error line, and the page then shows what the library holds.
TEST_F(HomeFixture, AChangeTheLibraryRefusesIsTheErrorLineAndThePageShowsTheLibrary) {
  addPhotos(*this, 2);
  db->recordRecentSearch(QStringLiteral("beach"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(shownItems(home).size(), 2u);
  const qint64 first = *shownItems(home).front().id;
  // One change to be refused: the start of the error line it should give, the mode it is asked in,
  // the change itself and any preparation.
  struct Case {
    const char* line;
    const char* mode;  // the mode the change is asked in
    std::function<void()> act;
    // Defaults to a function that does nothing, so the loop can call it without checking whether a
    // case gave one.
    std::function<void()> before = [] {};
  };
  // The lambdas hold the page and the id by reference and run inside this test, while both are
  // alive. The third case hides an item first, because a row trigger fires only for a row that is
  // changed: with nothing hidden, a restore might touch no row and be refused nothing.
  const std::vector<Case> cases{
      {"The item was not removed from the list", "ingested", [&] { home.removeRecentItem(first); }},
      {"The list was not cleared", "ingested", [&] { home.clearRecentList(); }},
      {"The hidden items were not restored", "ingested", [&] { home.restoreHiddenFromRecents(); },
       [&] { db->hideFromRecents(first); }},
      {"The search was not removed", "searches", [&] { home.removeRecentSearch(QStringLiteral("beach")); }},
      {"The list was not cleared", "searches", [&] { home.clearRecentList(); }},
      {"The recent list could not switch", "ingested", [&] { home.setRecentContentMode(QStringLiteral("viewed")); }},
      {"The recent list's style was not kept", "ingested", [&] { home.toggleRecentViewStyle(); }},
  };
  // The triggers are made through a second connection. They become part of the database file's
  // schema, so they also apply to writes made through the library's own connections.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db->path()).constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " in " + c.mode);
    // Order matters in this set-up: undo what is hidden, then let the case prepare, then switch
    // the mode and wait. These steps write to the library themselves, so they must be finished
    // before the triggers start refusing.
    db->restoreHiddenFromRecents();
    c.before();
    home.setRecentContentMode(QString::fromUtf8(c.mode));
    ASSERT_TRUE(figuresIn(home));
    for (const char* table : {"media", "recent_searches", "settings"}) {
      for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
        // Three tables times three kinds of change make nine triggers, with names such as
        // refuse_INSERT_media so that they can be dropped again. RAISE(ABORT) fails the statement
        // and undoes what it had done, so a refused change leaves nothing behind.
        const std::string trigger = std::string("CREATE TRIGGER refuse_") + change + "_" + table + " BEFORE " + change +
                                    " ON " + table + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
        ASSERT_EQ(sqlite3_exec(other, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      }
    }
    c.act();
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(home.errorText(), QString::fromUtf8(c.line) + QStringLiteral(": something went wrong. Please try again."));
    // Matters most for the refused switch to viewed: the page may show the new mode at first, but
    // after the failure it is back at "ingested", in line with the stored mode.
    EXPECT_EQ(home.recentViewMode(), QString::fromUtf8(c.mode));
    EXPECT_EQ(db->getRecentContentMode(), QString::fromUtf8(c.mode));
    if (home.recentViewMode() == QStringLiteral("searches")) {
      EXPECT_EQ(home.recentSearches(), QStringList{QStringLiteral("beach")});
    } else {
      // Compared with the library rather than a fixed number, since the cases differ: the refused
      // restore leaves one of the two photos hidden, so 1 is shown, while the other cases in this
      // mode show 2.
      EXPECT_EQ(shownItems(home).size(), db->getRecentMediaByPrivacy(50, std::nullopt, false).size());
      EXPECT_GE(shownItems(home).size(), 1u);
    }
    // The triggers go before the next case, whose preparation writes to the same tables. The last
    // round leaves a library that accepts writes again.
    for (const char* table : {"media", "recent_searches", "settings"}) {
      for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string drop = std::string("DROP TRIGGER refuse_") + change + "_" + table;
        ASSERT_EQ(sqlite3_exec(other, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      }
    }
  }
  sqlite3_close_v2(other);
  EXPECT_EQ(db->listRecentSearches(), QStringList{QStringLiteral("beach")});
}

TEST_F(HomeFixture, ClosingThePanelReloadsOnlyOutsideRecentlyAdded) {
  addPhotos(*this, 2);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  home.setRecentContentMode(QStringLiteral("viewed"));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(shownItems(home).empty());
  // Taken from the store because the viewed list on show is empty and has no item to offer.
  const qint64 id = *db->getRecentMediaByPrivacy(1, std::nullopt, false).front().id;
  QList<qint64> requested;
  QObject::connect(&home, &HomeController::detailRequested,
                   [&](const QList<qint64>& ids, int index) { requested << ids.at(index); });
  home.openDetail({id}, 0);
  EXPECT_EQ(requested, QList<qint64>{id});
  EXPECT_EQ(home.selectedMediaId(), id);
  // Makes sure the view is recorded before the next check; an empty list then means that the page
  // holds back its reload, not that the write is late.
  landWorkerWrites();
  EXPECT_TRUE(shownItems(home).empty());  // not yet: the list follows when the panel closes
  home.closeDetail();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(shownItems(home).size(), 1u);
  ASSERT_NE(lastEvent(QStringLiteral("search_result_opened")), nullptr);
  // The rank is the index passed to openDetail, counted from 0. The pointer is checked on the line
  // before because lastEvent is dereferenced here.
  EXPECT_EQ(lastEvent(QStringLiteral("search_result_opened"))->properties.value(QStringLiteral("result_rank")).toInt(), 0);
}

TEST_F(HomeFixture, TurningPrivateModeOnClosesThePanelAndShowsThePrivatePart) {
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/secret"), true);
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  db->insertMedia(mediaAt(QStringLiteral("/secret/b.jpg"), QStringLiteral("b"), 2));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(shownItems(home).size(), 1u);
  EXPECT_EQ(shownItems(home).front().filePath, QStringLiteral("/lib/a.jpg"));
  int closed = 0;
  QObject::connect(&home, &HomeController::detailClosed, [&] { ++closed; });
  // The panel has to be open when private mode starts; otherwise there would be nothing to close
  // and the count of 1 below could not come about.
  home.openDetail({*shownItems(home).front().id}, 0);
  privateMode.enter();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(home.selectedMediaId(), std::nullopt);
  // The shown list is replaced and not extended: one public item before, one private item after.
  ASSERT_EQ(shownItems(home).size(), 1u);
  EXPECT_EQ(shownItems(home).front().filePath, QStringLiteral("/secret/b.jpg"));
}

// The header and the readiness count the part on show, as search does: the public items outside
// private mode, the private ones (across the private folders) in it.
TEST_F(HomeFixture, TheHeaderAndTheReadinessCountOnlyThePartOnShow) {
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/secret"), true);
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  db->insertMedia(mediaAt(QStringLiteral("/lib/b.mp4"), QStringLiteral("b"), 2, QStringLiteral("video")));
  for (const char* name : {"c", "d", "e"}) {
    db->insertMedia(mediaAt(QStringLiteral("/secret/%1.jpg").arg(QLatin1String(name)), QLatin1String(name), 3));
  }
  struct Shown {
    bool inPrivate;
    const char* title;
    qint64 readinessTotal;
    bool videoSwitch;
  };
  // One page goes through all three steps, so the counts have to follow the mode while it is open,
  // not just at construction. The third step repeats the first to show that leaving private mode
  // restores the public figures.
  HomeController home(inputs());
  // Outside private mode the title counts 2 items across both folders, though one folder is
  // private; inside it counts 3 items across the private folder alone. The type switch needs a
  // video in the part on show, and b.mp4 is public.
  for (const Shown& c : {Shown{false, "2 photos and videos indexed across 2 folders", 2, true},
                         Shown{true, "3 photos indexed across 1 folder", 3, false},
                         Shown{false, "2 photos and videos indexed across 2 folders", 2, true}}) {
    SCOPED_TRACE(c.title);
    // Switches only on a real change: the first step already matches the mode the fixture starts
    // in and so calls neither.
    if (c.inPrivate != privateMode.isPrivate()) c.inPrivate ? privateMode.enter() : privateMode.exit();
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(home.header().title, QString::fromUtf8(c.title));
    EXPECT_EQ(home.showsMediaTypeSwitch(), c.videoSwitch);
    // Waited for separately, as the readiness may arrive later than the figures of the header and
    // the list.
    EXPECT_TRUE(pumpUntil([&] { return home.readiness().total == c.readinessTotal; }));
    // Three private items without vectors are told in private mode only.
    EXPECT_EQ(home.readinessBanner().has_value(), c.inPrivate);
  }
}

TEST_F(HomeFixture, AnyWatcherEventReloadsTheRecentsButOnlyChangesMakeThePillActive) {
  addPhotos(*this, 1);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  // Inserted without an event of its own, so if it shows up, the reload must have come from the
  // skipped event for another file below.
  db->insertMedia(mediaAt(QStringLiteral("/lib/late.jpg"), QStringLiteral("late"), 1'700'000'000));
  emit watcherEvents.indexed(WatcherIndexSkipped{QStringLiteral("/lib/x.jpg"), QStringLiteral("unchanged")});
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(shownItems(home).size(), 2u);
  EXPECT_EQ(home.pill().text(), kUpToDate);
}

TEST_F(HomeFixture, TheLibraryChangedNotifierAndIndexerTicksReload) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  // Written behind the page's back; each of the two signals in this test is followed by its own
  // wait and count, so neither can borrow the other's reload.
  db->insertMedia(mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1));
  libraryChanged.bump();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.itemCount(), 1);
  db->insertMedia(mediaAt(QStringLiteral("/lib/b.jpg"), QStringLiteral("b"), 2));
  emit indexer.changes();
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(shownItems(home).size(), 2u);
}

TEST_F(HomeFixture, HomeResetClosesThePanelAndAsksToScrollToTheTop) {
  addPhotos(*this, 1);
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  int scrolls = 0;
  QObject::connect(&home, &HomeController::scrollToTopRequested, [&] { ++scrolls; });
  home.openDetail({*shownItems(home).front().id}, 0);
  homeReset.bump();
  // Both effects are checked without a wait: the reset closes the panel and asks for the scroll
  // within the call.
  EXPECT_EQ(home.selectedMediaId(), std::nullopt);
  EXPECT_EQ(scrolls, 1);
}

// ---- the upload button, present only with an upload starter

TEST_F(HomeFixture, ThePendingButtonNeedsAnUploadStarterAndAnIdleIndexer) {
  addPhotos(*this, 3);
  {
    // The same library without a starter: three photos are waiting, yet no button text is given.
    HomeController home(inputs());
    ASSERT_TRUE(figuresIn(home));
    EXPECT_EQ(home.header().pendingButtonText, std::nullopt);
  }
  HomeInputs withUpload = inputs();
  withUpload.startUpload = upload.starter();
  HomeController home(std::move(withUpload));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.pendingCount(), 3);
  EXPECT_EQ(home.header().pendingButtonText, QStringLiteral("Upload 3 pending"));
  EXPECT_TRUE(home.header().pendingButtonEnabled);
  home.triggerUpload();
  EXPECT_EQ(upload.started, 1);
  // The upload runs until its stream says it is completed. The test sends that and waits for it,
  // so the page is not torn down in the middle of an upload.
  upload.push(UploadCompleted{});
  ASSERT_TRUE(pumpUntil([&] { return !home.uploading(); }));
}

// ---- scans

PipelineCompleted completed(qint64 processedCount, bool cancelled) {
  // Only the count and the cancelled flag are set; the other fields keep their defaults, so tests
  // that need a skipped count fill in the event themselves.
  PipelineCompleted event;
  event.processed = processedCount;
  event.cancelled = cancelled;
  return event;
}

TEST_F(HomeFixture, AScanOfManyNewFilesShowsThemAllNewestFirst) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  home.startScan();
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(home.scanning());
  EXPECT_TRUE(home.header().showCancelScan);
  EXPECT_FALSE(home.header().showStartScan);
  for (int i = 0; i < 120; ++i) {
    MediaItem item = mediaAt(QStringLiteral("/lib/%1.jpg").arg(i), QString::number(i), 1'000 + i);
    // The event has to carry the id of the stored row, so it is copied back into the item before
    // the item is sent.
    item.id = db->insertMedia(item);
    // The first argument is the running total, not an index: it starts at 1 for item 0 and reaches
    // 120 for the last, which is what the wait below looks for.
    scan.push(processed(i + 1, item));
  }
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().processed == 120; }));
  // The files told of after the first come in at the end of the reloads' period.
  timers.advanceMs(HomeController::kTimelineReloadPeriodMs);
  const std::vector<MediaItem> shown = shownItems(home);
  ASSERT_EQ(shown.size(), 120u);
  EXPECT_EQ(shown.front().filePath, QStringLiteral("/lib/119.jpg"));
  EXPECT_EQ(shown.back().filePath, QStringLiteral("/lib/0.jpg"));
  EXPECT_EQ(home.scanProgressLine(), QStringLiteral("120 scanned \u00b7 120 processed \u00b7 0 skipped"));
}

TEST_F(HomeFixture, NewPrivateItemsDoNotJoinThePublicRecentsDuringAScan) {
  addFolder(QStringLiteral("/lib"));
  addFolder(QStringLiteral("/secret"), true);
  HomeController home(inputs());
  home.startScan();
  ASSERT_TRUE(figuresIn(home));
  qint64 told = 0;
  // The private file is told of first and the public one second, with totals 1 and 2. Both count
  // as processed, so the wait for 2 proves that the private one was handled and still left out of
  // the list.
  for (MediaItem item : {mediaAt(QStringLiteral("/secret/a.jpg"), QStringLiteral("a"), 1),
                         mediaAt(QStringLiteral("/lib/b.jpg"), QStringLiteral("b"), 2)}) {
    item.id = db->insertMedia(item);
    scan.push(processed(++told, item));
  }
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().processed == 2; }));
  ASSERT_EQ(shownItems(home).size(), 1u);
  EXPECT_EQ(shownItems(home).front().filePath, QStringLiteral("/lib/b.jpg"));
}

TEST_F(HomeFixture, VideoFramesShowTheirOwnLineUntilTheNextFile) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  home.startScan();
  // A frame is progress inside one video and not a finished file, so it has a line of its own
  // instead of adding to the scan's totals.
  PipelineVideoFrameProcessed frame;
  frame.videoPath = QStringLiteral("/lib/v.mp4");
  frame.framesDone = 3;
  frame.frameCount = 12;
  scan.push(frame);
  ASSERT_TRUE(pumpUntil([&] { return home.videoProgressLine().has_value(); }));
  EXPECT_EQ(home.videoProgressLine(), QStringLiteral("Processing video: frame 3 of 12"));
  PipelineFileSkipped skipped;
  // The field holds the total skipped so far. This next file's event is what removes the frame
  // line.
  skipped.skipped = 1;
  scan.push(skipped);
  ASSERT_TRUE(pumpUntil([&] { return home.scanTotals().skipped == 1; }));
  EXPECT_EQ(home.videoProgressLine(), std::nullopt);
}

TEST_F(HomeFixture, CancellingAScanRecordsItsCompletionAndItsAbandonment) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  home.startScan();
  // The scan lasts 7.5 seconds on the test's clock and is reported as 7: the duration is cut to
  // whole seconds, not rounded up.
  clock.advanceMs(7'500);
  home.cancelScan();
  EXPECT_TRUE(scan.cancelCalled);
  // Cancelling passes the request to the session; this event then ends the scan. Its count of 4
  // appears in the summary and as the number scanned before the scan was abandoned.
  scan.push(completed(4, true));
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  EXPECT_EQ(home.scanSummaryLine(), QStringLiteral("Scan cancelled: 4 added"));
  // A cancelled scan gives two closing events in this order: the completion, marked as cancelled,
  // and then the abandonment.
  EXPECT_EQ(eventNames(),
            (QStringList{QStringLiteral("scan_started"), QStringLiteral("scan_completed"), QStringLiteral("scan_abandoned")}));
  const AnalyticsEvent* abandoned = lastEvent(QStringLiteral("scan_abandoned"));
  ASSERT_NE(abandoned, nullptr);
  EXPECT_EQ(abandoned->properties.value(QStringLiteral("photos_scanned_before_abandon")).toInt(), 4);
  EXPECT_EQ(abandoned->properties.value(QStringLiteral("duration_seconds")).toInt(), 7);
  EXPECT_TRUE(lastEvent(QStringLiteral("scan_completed"))->properties.value(QStringLiteral("cancelled")).toBool());
}

TEST_F(HomeFixture, AScanThatCannotStartShowsWhyAndReturnsToIdle) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs(true, []() -> QCoro::Task<ScanSession> {
    throw std::filesystem::filesystem_error("cannot create the thumbnails folder", std::filesystem::path("/lib/.thumbs"),
                                            std::make_error_code(std::errc::read_only_file_system));
    // Not reached, but needed: a co_return makes the lambda a coroutine, so the exception is kept
    // in the task and thrown where the page awaits it. Without it the lambda would throw at the
    // call itself.
    co_return ScanSession{};
  }));
  home.startScan();
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
  ASSERT_TRUE(figuresIn(home));
  ASSERT_TRUE(home.errorText());
  // Start and path are checked separately, because the wording in between comes from the standard
  // library and differs between platforms.
  EXPECT_TRUE(home.errorText()->startsWith(QStringLiteral("Couldn't start scan: a file couldn't be read (")));
  EXPECT_TRUE(home.errorText()->contains(QStringLiteral("/lib/.thumbs")));
  EXPECT_EQ(home.scanSummaryLine(), std::nullopt);
  EXPECT_TRUE(home.header().startScanEnabled);
}

TEST_F(HomeFixture, ASecondStartWhileScanningDoesNothing) {
  addFolder(QStringLiteral("/lib"));
  HomeController home(inputs());
  home.startScan();
  home.startScan();
  // Counts calls of the starter, so the second click is known to have been stopped before a new
  // session was asked for.
  EXPECT_EQ(scan.started, 1);
}

// ---- scans started elsewhere: the page follows every scan of the folders

const QString kPillWhileScanning = QStringLiteral("Indexing new photos\u2026");

// The onboarding's first scan of a folder, under way when the page opens: the page shows it as
// it goes, offers no second scan, and takes the library for scanned only once it ended.
TEST_F(HomeFixture, TheFirstScanOfAFolderShowsOnThePageWhileItRuns) {
  addFolder(QStringLiteral("/lib"));
  // A QCoro task starts running when it is called, so the scan is under way before the page
  // exists. The task is kept so that its end can be awaited further down.
  QCoro::Task<void> firstScan = indexer.scanFolderAndApplyPolicy(QStringLiteral("/lib"));
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(home.scanning());
  EXPECT_FALSE(home.foldersScanned());
  // Compares the whole header, so fields not named must have their defaults. Unlike a scan started
  // from the page, which hides Start and offers Cancel, a scan from elsewhere leaves Start visible
  // but disabled.
  EXPECT_EQ(home.header(), (HomeHeaderModel{.title = QStringLiteral("0 photos indexed across 1 folder"),
                                            .showStartScan = true,
                                            .startScanEnabled = false}));
  EXPECT_EQ(home.idleText(), QStringLiteral("Scanning your folders\u2026"));
  EXPECT_EQ(home.pill().text(), kPillWhileScanning);
  home.startScan();
  EXPECT_EQ(scan.started, 0);

  MediaItem item = mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1);
  item.id = db->insertMedia(item);
  folderScans.report(processed(1, item));
  // The progress line follows the report at once; the title and the list come from the library and
  // need the wait below.
  EXPECT_EQ(home.scanProgressLine(), QStringLiteral("1 scanned \u00b7 1 processed \u00b7 0 skipped"));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.header().title, QStringLiteral("1 photo indexed across 1 folder"));
  ASSERT_EQ(shownItems(home).size(), 1u);
  EXPECT_TRUE(home.shownPartHasItems());
  EXPECT_EQ(home.pill().text(), kPillWhileScanning);

  // The completed event gives the summary its numbers, and finish() then lets the scan's task end.
  // The task has to be awaited before the folder counts as scanned.
  folderScans.report(completed(1, false));
  folderScans.finish();
  awaitTask(std::move(firstScan));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_FALSE(home.scanning());
  EXPECT_TRUE(home.foldersScanned());
  EXPECT_EQ(home.scanSummaryLine(), QStringLiteral("Scan complete: 1 added"));
  EXPECT_TRUE(home.header().startScanEnabled);
  EXPECT_EQ(home.pill().text(), kUpToDate);
  // Shows that the page is free again: the same call that was refused during the folder's scan now
  // reaches the starter. The scan is then ended so that nothing is left running.
  home.startScan();
  EXPECT_EQ(scan.started, 1);
  scan.push(completed(0, false));
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }));
}

// A folder added in Settings while the page is open: its scan brings the folder onto the page
// at once, with the scan's progress, instead of "No folders configured" until its end.
TEST_F(HomeFixture, AFolderAddedElsewhereAppearsWithItsScan) {
  HomeController home(inputs());
  QStringList notices;
  QObject::connect(&home, &HomeController::notice, [&](const QString& text) { notices << text; });
  ASSERT_TRUE(figuresIn(home));
  ASSERT_EQ(home.header().title, QStringLiteral("No folders configured."));
  addFolder(QStringLiteral("/lib"));
  // Adding the folder is not announced to the page in this test; the start of the scan is what
  // makes it read the folders again.
  QCoro::Task<void> folderScan = indexer.scanFolderAndApplyPolicy(QStringLiteral("/lib"));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.header().title, QStringLiteral("0 photos indexed across 1 folder"));
  EXPECT_EQ(home.header().subtitle, std::nullopt);
  EXPECT_FALSE(home.header().startScanEnabled);
  EXPECT_EQ(home.scanProgressLine(), QStringLiteral("0 scanned \u00b7 0 processed \u00b7 0 skipped"));
  PipelineFileSkipped skipped;
  skipped.skipped = 1;
  folderScans.report(skipped);
  EXPECT_EQ(home.scanProgressLine(), QStringLiteral("1 scanned \u00b7 0 processed \u00b7 1 skipped"));
  // The processed count stays at its default and one file is skipped, so the scan ends without
  // having added anything and the library is still empty.
  PipelineCompleted done;
  done.skipped = 1;
  folderScans.report(done);
  folderScans.finish();
  awaitTask(std::move(folderScan));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_TRUE(home.foldersScanned());
  // Nothing was found: the nothing-indexed card tells it, and no "0 processed" summary beside it.
  EXPECT_TRUE(home.nothingFound());
  EXPECT_EQ(home.scanSummaryLine(), std::nullopt);
  // Nor a notice: it waited for the page's read after the scan, which knows the folder scanned.
  EXPECT_EQ(notices, QStringList());
  // With the nothing-indexed card on show, the recents give way completely: neither the idle text
  // nor an empty list is expected.
  EXPECT_EQ(home.recentsBody(), RecentsBody::none);
}

// A folder whose first scan never came to its end (interrupted, or its disk unmounted) has not
// been found empty.
TEST_F(HomeFixture, AnEmptyLibraryCountsAsScannedOnlyOnceEveryFoldersFirstScanEnded) {
  addFolder(QStringLiteral("/done"));
  // Marks the folder's first scan as ended without running one, so the empty library counts as
  // really scanned.
  db->markInitialScanComplete(QStringLiteral("/done"));
  {
    HomeController home(inputs());
    ASSERT_TRUE(figuresIn(home));
    EXPECT_TRUE(home.foldersScanned());
  }
  addFolder(QStringLiteral("/interrupted"));
  // A new page over two folders, one of them finished: a single folder without a finished first
  // scan is enough to make the answer false.
  HomeController home(inputs());
  ASSERT_TRUE(figuresIn(home));
  EXPECT_FALSE(home.foldersScanned());
}

// ---- results after the page went away

class Gate : public QObject {
  Q_OBJECT
 public:
  // Wakes a coroutine waiting on the signal. A signal is not kept for later listeners, so the scan
  // has to be started, and be waiting, before the gate is opened. Being a QObject defined in a
  // .cpp file, the class depends on the .moc include at the end.
  void open() { emit opened(); }
 Q_SIGNALS:
  void opened();
};

// A scan start that waits for the gate. Everything it uses is a parameter, so it lives in the
// coroutine's own frame: the starter that called it goes with the page while it waits.
QCoro::Task<ScanSession> sessionAfterGate(Gate* gate, bool* cancelled,
                                         std::function<QCoro::AsyncGenerator<PipelineEvent>()> events) {
  co_await qCoro(gate, &Gate::opened);
  // The generator is created here, but its body runs only when someone asks for the first event.
  // The cancel function writes through a pointer, so the test's flag must outlive the session.
  co_return ScanSession{nullptr, events(), [cancelled] { *cancelled = true; }};
}

TEST_F(HomeFixture, AScanSessionThatArrivesAfterThePageWentIsCancelledAndDropped) {
  addFolder(QStringLiteral("/lib"));
  // The gate, the flag and the counter are declared before the page and outlive it, since the
  // waiting coroutine still uses them after the page is gone.
  Gate gate;
  bool cancelled = false;
  int eventsTaken = 0;
  auto events = [&]() -> QCoro::AsyncGenerator<PipelineEvent> {
    // Counts when the stream is first read, not when it is made, so 0 at the end means that nobody
    // took an event from the late session.
    ++eventsTaken;
    co_yield PipelineEvent{completed(0, false)};
  };
  auto home = std::make_unique<HomeController>(
      inputs(true, [&gate, &cancelled, events] { return sessionAfterGate(&gate, &cancelled, events); }));
  home->startScan();
  // The start is waiting at the gate when the page goes. Opening the gate afterwards delivers a
  // session nobody wants: it has to be cancelled, with its completed event left unread.
  home.reset();
  gate.open();
  QCoreApplication::processEvents();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(eventsTaken, 0);
  EXPECT_TRUE(analytics->queue().size() == 1);  // scan_started only
}

TEST_F(HomeFixture, LeavingThePageWhileAScanRunsCancelsItAndDropsItsLastEvents) {
  addFolder(QStringLiteral("/lib"));
  auto home = std::make_unique<HomeController>(inputs());
  home->startScan();
  scan.push(processed(1, mediaAt(QStringLiteral("/lib/a.jpg"), QStringLiteral("a"), 1)));
  // Waits until the event has been taken, so that the page leaves a scan that is really running
  // and not one still starting.
  ASSERT_TRUE(pumpUntil([&] { return home->scanTotals().processed == 1; }));
  home.reset();
  EXPECT_TRUE(scan.cancelCalled);
  // Sent after the page is gone. If it were still handled, a completion or an abandonment would
  // join scan_started in the queue checked below.
  scan.push(completed(1, true));
  QCoreApplication::processEvents();
  EXPECT_EQ(eventNames(), QStringList{QStringLiteral("scan_started")});
}

// ---- a real scan over a small folder

TEST_F(HomeFixture, TheBuiltInScanIndexesTheFoldersAndShowsItsProgressAndSummary) {
  const QString photos = dir.filePath(QStringLiteral("photos"));
  ASSERT_TRUE(QDir().mkpath(photos));
  // The images are made by a script instead of being stored; the macro gives the tests' source
  // folder at compile time and joins the path as adjacent string literals. A failing script stops
  // the test here, not later with a confusing count.
  ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/bash"),
                              {QStringLiteral(ZENTU_TESTS_SOURCE_DIR "/fixtures/make_image_fixtures.sh"), photos,
                               QStringLiteral("orientations")}),
            0);
  addFolder(photos);
  addFolder(DatabaseService::kPhotoKitLibraryFolder);  // never walked
  HomeInputs builtIn = inputs();
  // An empty starter is what selects the built-in scan, so the scripted one the fixture supplies
  // has to be removed.
  builtIn.scanStarter = nullptr;  // the page's own pipeline scan
  HomeController home(std::move(builtIn));
  QStringList notices;
  QObject::connect(&home, &HomeController::notice, [&](const QString& text) { notices << text; });
  ASSERT_TRUE(figuresIn(home));
  // Says "sources" and not "folders" once the photo library's entry is counted beside a real
  // folder.
  EXPECT_EQ(home.header().title, QStringLiteral("0 photos indexed across 2 sources"));
  QStringList lines;
  // Collects the progress line at each change, because a line such as "1 scanned" is soon replaced
  // and could not be caught after the scan. The lines also serve as the message if the scan does
  // not end in time.
  QObject::connect(&home, &HomeController::changed, [&] {
    if (auto line = home.scanProgressLine()) lines << *line;
  });
  home.startScan();
  // Real files are read and thumbnails written, so the limit is a full minute; the wait ends as
  // soon as the scan does.
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }, 60'000)) << lines.join(u'\n').toStdString();
  EXPECT_EQ(home.errorText(), std::nullopt);
  EXPECT_EQ(home.scanSummaryLine(), QStringLiteral("Scan complete: 8 added"));
  EXPECT_TRUE(lines.contains(QStringLiteral("1 scanned \u00b7 1 processed \u00b7 0 skipped")));
  ASSERT_TRUE(figuresIn(home));
  EXPECT_EQ(home.header().title, QStringLiteral("8 photos indexed across 2 sources"));
  EXPECT_EQ(shownItems(home).size(), 8u);
  for (const MediaItem& item : shownItems(home)) {
    ASSERT_TRUE(item.thumbnailPath.has_value());
    // Thumbnails must lie in the app's own thumbnails folder and exist on disk, which shows that
    // the scan really wrote them and did not just store a path.
    EXPECT_TRUE(item.thumbnailPath->startsWith(folders.thumbnailsFolder()));
    EXPECT_TRUE(QFile::exists(*item.thumbnailPath));
  }
  const AnalyticsEvent* done = lastEvent(QStringLiteral("scan_completed"));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->properties.value(QStringLiteral("processed")).toInt(), 8);

  // A second scan finds nothing new.
  home.startScan();
  ASSERT_TRUE(pumpUntil([&] { return !home.scanning(); }, 60'000));
  // The 8 files are found again and recognised, so the summary names them as already indexed
  // instead of reporting 0 added.
  EXPECT_EQ(home.scanSummaryLine(), QStringLiteral("Nothing new: 8 already indexed"));
  ASSERT_TRUE(figuresIn(home));
  // One notice per scan, in order, with the same text as the summary line. The wait above comes
  // first because a notice is held back until the page has read the library after the scan.
  EXPECT_EQ(notices, (QStringList{QStringLiteral("Scan complete: 8 added"), QStringLiteral("Nothing new: 8 already indexed")}));
}

}  // namespace
}  // namespace zentu::testing

#include "home_controller_test.moc"
