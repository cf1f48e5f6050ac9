// SPDX-License-Identifier: GPL-3.0-or-later
// An open of the library that updates an older file, as the side that waits for it sees it: told
// once when the update starts, able to stop it (the update then rolls back whole and the next open
// runs it again), and told why when the update fails.

#include "app/services/library/library_opening.h"
#include "database_test_support.h"

#include "app/utils/app_folders.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QObject>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace zentu::testing {
namespace {

// The version before the step that counts every row (the kept counts): the update that takes long.
constexpr int kOlderVersion = 39;
constexpr qint64 kItems = 500;

class LibraryOpeningTest : public FileLibraryTest {
 protected:
  // A library one version older than this build's, with items in it.
  void makeOlderLibrary() {
    auto old = openAt(kOlderVersion);
    old->rawSelect(QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at, camera_make) "
                                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
                                  "SELECT printf('/photos/%05d.jpg', i), printf('h%05d', i), 1, 'Canon' FROM n"),
                   {kItems});
  }

  // The file's version and whether it holds the kept counts, read without migrating it.
  std::pair<qint64, bool> stateOfFile() {
    auto db = openAt(kOlderVersion);
    const bool counts = !db->rawSelect(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'media_part_counts'")).empty();
    return {db->userVersion(), counts};
  }
};

TEST_F(LibraryOpeningTest, AStoppedOpenRollsTheUpdateBackAndTheNextOpenRunsItWhole) {
  makeOlderLibrary();
  LibraryOpening opening;
  opening.whileUpdating = [&] { opening.cancel(); };
  try {
    DatabaseService::_openAtSync(path(), clock, DatabaseService::kSchemaVersion, &opening);
    FAIL() << "a stopped open must fail";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.primaryCode(), SQLITE_INTERRUPT) << error.message().toStdString();
  }
  EXPECT_EQ(stateOfFile(), std::make_pair(qint64{kOlderVersion}, false));

  auto db = openAt();
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(db->countMediaIn(LibraryPart::wholeLibrary).items, kItems);
}

TEST_F(LibraryOpeningTest, AFailedUpdateSaysWhatFailedAndLeavesTheLibraryAsItWas) {
  makeOlderLibrary();
  LibraryOpening opening;
  opening.whileUpdating = [] { throw DatabaseException(SQLITE_FULL, QStringLiteral("database or disk is full")); };
  try {
    DatabaseService::_openAtSync(path(), clock, DatabaseService::kSchemaVersion, &opening);
    FAIL() << "a failed update must fail the open";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("cannot open the library %1: the update from version %2 failed and left "
                                              "the library as it was: database or disk is full")
                                   .arg(path())
                                   .arg(kOlderVersion));
  }
  EXPECT_EQ(stateOfFile(), std::make_pair(qint64{kOlderVersion}, false));
  EXPECT_EQ(openAt(kOlderVersion)->countMedia(), kItems);
}

// The open says whether a later build made the file, so that the start can tell the user.
TEST(LibraryOpeningLaterBuildTest, TheOpenTellsWhetherALaterBuildMadeTheLibrary) {
  struct Case {
    const char* name;
    std::optional<int> version;  // none: no file yet
    bool later;
  };
  for (const Case& c : {Case{"a new library", std::nullopt, false}, Case{"an older library", kOlderVersion, false},
                        Case{"a library of this build", DatabaseService::kSchemaVersion, false},
                        Case{"a library of a later build", DatabaseService::kSchemaVersion + 1, true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ManualClock clock;
    const AppFolders folders(dir.path());
    if (c.version) {
      ASSERT_TRUE(folders.ensureAppFolder());
      auto made = DatabaseService::_openAtSync(folders.databasePath(), clock, std::min(*c.version, DatabaseService::kSchemaVersion));
      made->rawSelect(QStringLiteral("PRAGMA user_version = %1").arg(*c.version));
    }
    const std::unique_ptr<DatabaseService> db =
        awaitTask(DatabaseService::open(folders, clock, std::make_shared<LibraryOpening>()));
    EXPECT_EQ(db->madeByLaterBuild(), c.later);
    // A second store on the same file says the same.
    EXPECT_EQ(DatabaseService::openExistingAtSync(folders.databasePath(), clock)->madeByLaterBuild(), c.later);
  }
}

// The long part of the update is one statement (the count over every row): it stops within it.
TEST(LibraryOpeningStatementsTest, AStatementOfAWatchedConnectionStopsOnceTheOpenIsStopped) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  LibraryOpening opening;
  opening.watchStatementsOf(db);
  const char* count =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) SELECT COUNT(*) FROM n";
  EXPECT_EQ(sqlite3_exec(db, count, nullptr, nullptr, nullptr), SQLITE_OK);
  opening.cancel();
  EXPECT_EQ(sqlite3_exec(db, count, nullptr, nullptr, nullptr), SQLITE_INTERRUPT);
  LibraryOpening::stopWatching(db);
  EXPECT_EQ(sqlite3_exec(db, count, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(LibraryOpeningNoticeTest, TheUpdateIsToldOnceOnTheContextsThreadAndNeverAfterForget) {
  struct Case {
    const char* name;
    bool listenFirst;
    bool forget;
    int told;
  };
  for (const Case& c : {Case{"listening before the update", true, false, 1},
                        Case{"listening after it started", false, false, 1}, Case{"forgotten before the update", true, true, 0}}) {
    SCOPED_TRACE(c.name);
    QObject context;
    LibraryOpening opening;
    int told = 0;
    bool onThisThread = true;
    const auto listen = [&] {
      opening.onUpdateStarted(&context, [&] {
        ++told;
        onThisThread = onThisThread && QThread::currentThread() == context.thread();
      });
    };
    if (c.listenFirst) listen();
    if (c.forget) opening.forget();
    std::thread worker([&] {
      opening.updateStarts();
      opening.updateStarts();  // an index after the numbered steps
    });
    worker.join();
    if (!c.listenFirst) listen();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(onThisThread);
  }
}

}  // namespace
}  // namespace zentu::testing
