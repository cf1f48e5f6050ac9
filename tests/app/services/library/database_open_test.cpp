// SPDX-License-Identifier: GPL-3.0-or-later
// Opening, configuring, wiping and the spine operations of the library database.

#include "app/services/library/reader_connection.h"
#include "app/services/library/sqlite.h"
#include "app/utils/app_folders.h"
#include "database_test_support.h"

#include <QFile>

#include "support/await_task.h"
#include "support/ordinary_file_rights.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentu::testing {
namespace {

// Whether the thread `tid` of this process is asleep in the kernel's nanosleep, as SQLite's busy
// wait is between its tries for a lock.
bool asleepInNanosleep(pid_t tid) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  call >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A connection of its own to the file, as another process or another program would hold one.
class RawConnection {
 public:
  explicit RawConnection(const QString& path) {
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(_db);
    }
  }
  ~RawConnection() { sqlite3_close_v2(_db); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) ADD_FAILURE() << sql << ": " << error;
    sqlite3_free(error);
  }
  // Whether the statement ran; its failure is what the caller tests.
  bool tryExec(const char* sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* _db = nullptr;
};

qint64 schemaVersionOf(DatabaseService& db) {
  return *db.rawSelect(QStringLiteral("PRAGMA schema_version")).front().integer(QStringLiteral("schema_version"));
}

std::vector<std::pair<QString, QString>> settingsRows(DatabaseService& db) {
  std::vector<std::pair<QString, QString>> rows;
  for (const SqlRow& row : db.rawSelect(QStringLiteral("SELECT key, value FROM settings ORDER BY key"))) {
    rows.emplace_back(*row.text(QStringLiteral("key")), row.text(QStringLiteral("value")).value_or(QString()));
  }
  return rows;
}

const std::vector<std::pair<QString, QString>> kNewLibrarySettings = {
    {"er_location_backfill_done", "0"},
    {"heic_orientation_backfill_done", "1"},
    {"heic_orientation_repair_windows_done", "1"},
    {"thumb_exif_strip_sweep_done", "1"},
};

using DatabaseOpenTest = FileLibraryTest;

TEST_F(DatabaseOpenTest, OpenCreatesTheApplicationFolderAndANewLibrary) {
  const AppFolders folders(dir.filePath(QStringLiteral("nested/data")));
  auto db = awaitTask(DatabaseService::open(folders, clock));

  EXPECT_EQ(db->path(), folders.databasePath());
  EXPECT_TRUE(QFile::exists(folders.databasePath()));
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(settingsRows(*db), kNewLibrarySettings);

  const auto views = db->rawSelect(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name"));
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].text(QStringLiteral("name")), QStringLiteral("public_embeddings"));
  EXPECT_EQ(views[1].text(QStringLiteral("name")), QStringLiteral("public_media"));
}

TEST_F(DatabaseOpenTest, ConnectionUsesWriteAheadJournalAndForeignKeys) {
  auto db = openAt();
  EXPECT_EQ(db->rawSelect(QStringLiteral("PRAGMA journal_mode")).front().text(QStringLiteral("journal_mode")),
            QStringLiteral("wal"));
  EXPECT_EQ(db->rawSelect(QStringLiteral("PRAGMA foreign_keys")).front().integer(QStringLiteral("foreign_keys")), 1);
}

// A sort in a temporary file costs a file and a sync per statement: the kept counts' trigger
// made one per inserted row. 2 is MEMORY.
TEST_F(DatabaseOpenTest, EveryConnectionKeepsTemporaryTablesInMemory) {
  auto db = openAt();
  const auto tempStore = [](DatabaseService& store) {
    return store.rawSelect(QStringLiteral("PRAGMA temp_store")).front().integer(QStringLiteral("temp_store"));
  };
  EXPECT_EQ(tempStore(*db), 2) << "the store's";
  for (const auto access : {DatabaseService::Access::readWrite, DatabaseService::Access::readOnly}) {
    EXPECT_EQ(tempStore(*DatabaseService::openExistingAtSync(path(), clock, access)), 2) << "a second store's";
  }
  std::optional<ReaderConnection> reader = openReader(path());
  ASSERT_TRUE(reader.has_value());
  Statement st(reader->get(), QStringLiteral("PRAGMA temp_store"));
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.columnInt64(0), 2) << "a reader's";
}

TEST_F(DatabaseOpenTest, ReopeningKeepsDataAndRunsNoStep) {
  {
    auto db = openAt();
    db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
    db->getOrCreateDeviceId();
  }
  auto db = openAt();
  EXPECT_EQ(db->countMedia(), 1);
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
}

// A library written before the recents index existed gains it at the next open, without a new
// schema version; the recents query then reads the index in order instead of sorting the table.
TEST_F(DatabaseOpenTest, AnOpenAddsTheRecentsIndexWithoutANewVersion) {
  const QString indexSql = QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_media_recent_order'");
  {
    auto db = openAt();
    db->rawSelect(QStringLiteral("DROP INDEX idx_media_recent_order"));
    EXPECT_TRUE(db->rawSelect(indexSql).empty());
  }
  auto db = openAt();
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  const auto rows = db->rawSelect(indexSql);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows.front().text(QStringLiteral("sql"))->endsWith(QStringLiteral("WHERE hidden_from_recents = 0")));
  for (const char* type : {"", " AND +m.media_type = 'image'"}) {
    const auto plan = db->rawSelect(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT m.* FROM media m WHERE m.hidden_from_recents = 0%1 ORDER BY "
                       "COALESCE(m.date_taken, m.file_created_at, m.file_modified_at) DESC, m.indexed_at DESC, m.id "
                       "DESC LIMIT 50")
            .arg(QString::fromLatin1(type)));
    QStringList details;
    for (const SqlRow& row : plan) details << row.text(QStringLiteral("detail")).value_or(QString());
    EXPECT_EQ(details, QStringList{QStringLiteral("SCAN m USING INDEX idx_media_recent_order")}) << type;
  }
}

// The search candidates' index replaced narrower ones (of the capture order alone, then without
// what ranking reads): a library that has an old one loses it at the next open, also when the new
// one is already there.
TEST_F(DatabaseOpenTest, AnOpenReplacesTheNarrowCaptureOrderIndexes) {
  const QString listSql = QStringLiteral(
      "SELECT name FROM sqlite_master WHERE name IN ('idx_media_capture_order', 'idx_media_capture_scan', "
      "'idx_media_candidate_scan') ORDER BY name");
  const auto names = [&](DatabaseService& db) {
    QStringList list;
    for (const SqlRow& row : db.rawSelect(listSql)) list << *row.text(QStringLiteral("name"));
    return list;
  };
  for (const bool newOneThere : {false, true}) {
    SCOPED_TRACE(newOneThere ? "the new index already there" : "only the old index");
    {
      auto db = openAt();
      if (!newOneThere) db->rawSelect(QStringLiteral("DROP INDEX idx_media_candidate_scan"));
      db->rawSelect(QStringLiteral(
          "CREATE INDEX idx_media_capture_order ON media(COALESCE(date_taken, file_created_at) DESC, id DESC)"));
      db->rawSelect(QStringLiteral(
          "CREATE INDEX idx_media_capture_scan ON media(COALESCE(date_taken, file_created_at) DESC, id DESC, media_type)"));
    }
    auto db = openAt();
    EXPECT_EQ(names(*db), QStringList{QStringLiteral("idx_media_candidate_scan")});
  }
}

// The capture-order indexes once lacked file_created_at, which the capture time read from them
// names: a library that has either of them as it was gets it anew at the next open, which then
// stays, and an open after that changes no schema.
TEST_F(DatabaseOpenTest, AnOpenRemakesTheCaptureOrderIndexesThatLackTheFileCreationTime) {
  struct Case {
    const char* name;
    const char* earlier;
  };
  const Case cases[] = {
      {"idx_media_candidate_scan",
       "CREATE INDEX idx_media_candidate_scan ON media(COALESCE(date_taken, file_created_at) DESC, id DESC, "
       "media_type, date_taken, camera_make, camera_model, lens_model, file_extension, iso, aperture, focal_length, "
       "blur_score, original_width, original_height, aspect_ratio, latitude, longitude, file_path, file_size, "
       "capture_kind)"},
      {"idx_media_type_scan",
       "CREATE INDEX idx_media_type_scan ON media(media_type, COALESCE(date_taken, file_created_at) DESC, id DESC, "
       "date_taken, file_size, blur_score, capture_kind)"},
  };
  const auto definition = [](DatabaseService& db, const char* name) {
    const auto rows =
        db.rawSelect(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"), {QString::fromLatin1(name)});
    return rows.empty() ? QString() : rows.front().text(QStringLiteral("sql")).value_or(QString());
  };
  const auto schemaVersion = [](DatabaseService& db) {
    return db.rawSelect(QStringLiteral("PRAGMA schema_version")).front().integer(QStringLiteral("schema_version"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto db = openAt();
      db->rawSelect(QStringLiteral("DROP INDEX %1").arg(QString::fromLatin1(c.name)));
      db->rawSelect(QString::fromLatin1(c.earlier));
      ASSERT_EQ(definition(*db, c.name), QString::fromLatin1(c.earlier));
    }
    std::optional<qint64> version;
    {
      auto db = openAt();
      EXPECT_TRUE(definition(*db, c.name).endsWith(QStringLiteral("capture_kind, file_created_at)")))
          << definition(*db, c.name).toStdString();
      version = schemaVersion(*db);
    }
    auto db = openAt();
    EXPECT_EQ(schemaVersion(*db), version);
  }
}

TEST_F(DatabaseOpenTest, AFileThatIsNotADatabaseIsRefusedAndLeftUntouched) {
  const QByteArray content = QByteArrayLiteral("these are my holiday notes, not a database\n").repeated(200);
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  try {
    openAt();
    FAIL() << "opening a non-database file must fail";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.primaryCode(), SQLITE_NOTADB);
    EXPECT_FALSE(error.message().isEmpty());
  }
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), content);
  EXPECT_FALSE(QFile::exists(path() + QStringLiteral("-wal")));
}

// Files of other programs that happen to lie where the library is opened.
struct ForeignFileCase {
  const char* name;
  const char* sql;
};

class ForeignDatabaseTest : public FileLibraryTest, public ::testing::WithParamInterface<ForeignFileCase> {};

TEST_P(ForeignDatabaseTest, IsRefusedAndLeftByteForByte) {
  {
    RawConnection other(path());
    other.exec(GetParam().sql);
  }
  const QByteArray before = fileBytes(path());
  ASSERT_FALSE(before.isEmpty());

  EXPECT_THROW(openAt(), DatabaseException);

  EXPECT_EQ(fileBytes(path()), before);
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(QFile::exists(path() + QString::fromLatin1(companion))) << companion;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignDatabaseTest,
    ::testing::Values(
        // A table named like one of the library's, with other columns.
        ForeignFileCase{"own_media_table",
                        "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                        "CREATE TABLE media (id INTEGER PRIMARY KEY, title TEXT);"
                        "INSERT INTO notes (body) VALUES ('keep me'); INSERT INTO media (title) VALUES ('song');"},
        ForeignFileCase{"own_settings_table",
                        "CREATE TABLE settings (name TEXT, val TEXT); INSERT INTO settings VALUES ('a', 'b');"},
        // Another program's schema version, below and above the library's.
        ForeignFileCase{"version_7", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); PRAGMA user_version = 7;"},
        // Columns enough for the base indexes and the steps up to 16; step 17 then fails.
        ForeignFileCase{"version_7_fails_at_a_later_step",
                        "CREATE TABLE media (id INTEGER PRIMARY KEY, file_path TEXT, file_hash TEXT, media_type TEXT, "
                        "date_taken INTEGER, latitude REAL, longitude REAL, camera_make TEXT, camera_model TEXT);"
                        "INSERT INTO media (file_path) VALUES ('/x.jpg'); PRAGMA user_version = 7;"},
        ForeignFileCase{"version_50", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); PRAGMA user_version = 50;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseOpenTest, ReopeningChangesNoSchema) {
  qint64 first = 0;
  {
    auto db = openAt();
    first = schemaVersionOf(*db);
  }
  for (int i = 0; i < 2; ++i) {
    auto db = openAt();
    EXPECT_EQ(schemaVersionOf(*db), first) << "open " << i + 2;
  }
}

TEST_F(DatabaseOpenTest, OpensWhileAnotherConnectionWrites) {
  openAt()->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  RawConnection other(path());
  other.exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('other', '1');");

  auto db = openAt();
  EXPECT_EQ(db->countMedia(), 1);
  other.exec("COMMIT");
}

// A library that needs a step waits for the other connection's write to end instead of failing.
TEST_F(DatabaseOpenTest, AnOpenThatMigratesWaitsForAnotherWriter) {
  openAt(33);
  RawConnection other(path());
  other.exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('other', '1');");
  std::atomic<pid_t> openerThread{0};
  std::atomic<bool> openEnded{false};
  std::unique_ptr<DatabaseService> db;
  std::thread opener([&] {
    openerThread = static_cast<pid_t>(::gettid());
    EXPECT_NO_THROW(db = openAt());
    openEnded = true;
  });
  // The writer ends once the open is seen waiting for its lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waited = false;
  while (!waited && !openEnded && std::chrono::steady_clock::now() < deadline) {
    waited = openerThread != 0 && asleepInNanosleep(openerThread);
    if (!waited) std::this_thread::yield();
  }
  EXPECT_TRUE(waited) << "the open never waited for the writer";
  other.exec("COMMIT");
  opener.join();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT value FROM settings WHERE key = 'other'")).size(), 1u);
}

// A transaction that reads before it writes holds the write lock from its start: taken only at
// its first write, another connection's commit in between would fail that write at once with
// "database is locked", without waiting (the cloud sync's batch lost its rows so).
TEST_F(DatabaseOpenTest, ATransactionThatReadsFirstHoldsTheWriteLockFromItsStart) {
  auto db = openAt();
  RawConnection other(path());
  other.exec("PRAGMA busy_timeout = 0");
  bool otherWrote = true;
  EXPECT_NO_THROW(db->runInTransaction([&] {
    EXPECT_EQ(db->countMedia(), 0);
    otherWrote = other.tryExec("INSERT INTO settings (key, value) VALUES ('other', '1')");
    db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  }));
  EXPECT_FALSE(otherWrote) << "another connection wrote inside the transaction";
  EXPECT_EQ(db->countMedia(), 1);
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// The library and its journals are the user's alone: SQLite would make them 0644 (and give the
// journals the library's mode), which any local user may read.
TEST_F(DatabaseOpenTest, ANewLibraryAndItsJournalsAreTheUsersAloneWhateverTheUmask) {
  const mode_t saved = ::umask(0);
  auto db = openAt();
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  ::umask(saved);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(path() + QLatin1String(suffix)), 0600u) << suffix;
  }
}

TEST_F(DatabaseOpenTest, AnOpenClosesALibraryAndJournalsLeftOpenToOthers) {
  auto db = openAt();
  RawConnection reader(path());  // keeps the journals while the store closes and opens again
  reader.exec("SELECT COUNT(*) FROM media");
  db.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(::chmod(QFile::encodeName(path() + QLatin1String(suffix)).constData(), 0644), 0) << suffix;
  }
  db = openAt();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(modeOf(path() + QLatin1String(suffix)), 0600u) << suffix;
  }
}

// The check reads through a connection of its own and changes nothing, damaged or not.
TEST_F(DatabaseOpenTest, TheQuickCheckFindsDamageMidFileAndChangesNothing) {
  qint64 rootPage = 0;
  {
    auto db = openAt();
    for (int i = 0; i < 200; ++i) db->insertMedia(makeMedia(QStringLiteral("/p/%1.jpg").arg(i)));
    EXPECT_TRUE(DatabaseService::quickCheck(path()).isEmpty());  // while the store is open, too
    rootPage = *db->rawSelect(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'scan_folders'"))
                    .front()
                    .integer(QStringLiteral("rootpage"));
  }
  EXPECT_TRUE(DatabaseService::quickCheck(path()).isEmpty());
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((rootPage - 1) * 4096));
    file.write(QByteArray(4096, '\x5A'));
  }
  const QByteArray damaged = fileBytes(path());

  const QStringList problems = DatabaseService::quickCheck(path(), 3);
  EXPECT_FALSE(problems.isEmpty());
  EXPECT_LE(problems.size(), 3);
  EXPECT_EQ(fileBytes(path()), damaged);
  EXPECT_EQ(fileBytes(path() + QStringLiteral("-wal")), QByteArray());  // nothing written through the journal
}

TEST_F(DatabaseOpenTest, TheQuickCheckCallsAFileThatIsNotADatabaseDamagedAndCreatesNoneWhereNoneIs) {
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'n'));
  }
  EXPECT_EQ(DatabaseService::quickCheck(path()).size(), 1);
  const QString missing = dir.filePath(QStringLiteral("missing.db"));
  EXPECT_THROW(DatabaseService::quickCheck(missing), DatabaseException);
  EXPECT_FALSE(QFile::exists(missing));
}

// SQLite would open it read-only without a word, and the library would fail at its first write.
TEST_F(DatabaseOpenTest, ALibraryThatCannotBeWrittenIsRefusedNamingTheFile) {
  openAt();
  ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther | QFileDevice::ExeOther));
  ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::ReadOther));
  OrdinaryFileRights rights;
  try {
    openAt();
    FAIL() << "a library that cannot be written must not open";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.primaryCode(), SQLITE_READONLY);
    EXPECT_TRUE(error.message().contains(path())) << error.message().toStdString();
  }
}

TEST_F(DatabaseOpenTest, AnUnwritableFolderGivesAClearError) {
  const AppFolders folders(QStringLiteral("/proc/zentu-cannot-be-here"));
  EXPECT_THROW(awaitTask(DatabaseService::open(folders, clock)), DatabaseException);
}

// The view is the connection's own (TEMP): the later build's file is not written.
TEST_F(DatabaseOpenTest, AFileFromALaterBuildRunsNoStepButKeepsTheViewRule) {
  {
    auto db = openAt();
    db->rawSelect(QStringLiteral("PRAGMA user_version = %1").arg(DatabaseService::kSchemaVersion + 1));
    db->rawSelect(QStringLiteral("DROP VIEW public_embeddings"));
  }
  auto db = openAt();
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion + 1);
  EXPECT_EQ(db->rawSelect(QStringLiteral("SELECT name FROM sqlite_temp_master WHERE name = 'public_embeddings'")).size(), 1u);
  EXPECT_TRUE(db->rawSelect(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'public_embeddings'")).empty());
}

TEST_F(DatabaseOpenTest, WipeDeletesEverythingAndReopensInTheSameObject) {
  auto db = openAt();
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  const QString deviceId = db->getOrCreateDeviceId();
  db->setOnboarded();
  DatabaseService* const before = db.get();

  awaitTask(db->deleteAndReopenEmpty());

  EXPECT_EQ(db.get(), before);
  EXPECT_EQ(db->countMedia(), 0);
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(settingsRows(*db), kNewLibrarySettings);
  EXPECT_NE(db->getOrCreateDeviceId(), deviceId);
  EXPECT_EQ(db->rawSelect(QStringLiteral("PRAGMA journal_mode")).front().text(QStringLiteral("journal_mode")),
            QStringLiteral("wal"));
}

TEST_F(DatabaseOpenTest, DeleteDatabaseFileRemovesWhatExistsAndClosesTheStore) {
  auto db = openAt();
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  // The journal files come and go with checkpoints; remove the shared-memory one to show a
  // missing companion does not stop the others from being deleted.
  QFile::remove(path() + QStringLiteral("-shm"));

  awaitTask(db->deleteDatabaseFile());

  EXPECT_FALSE(QFile::exists(path()));
  EXPECT_FALSE(QFile::exists(path() + QStringLiteral("-wal")));
  EXPECT_FALSE(QFile::exists(path() + QStringLiteral("-shm")));
  EXPECT_THROW(db->countMedia(), DatabaseException);
}

// A worker's second store must never make or migrate a library in place of the one that went or
// was replaced since the start: each such file is refused, named, and left as it lies.
TEST_F(DatabaseOpenTest, ASecondStoreOpensOnlyAnExistingCurrentLibraryAndChangesNothingElse) {
  enum class Lying { nothing, emptyFile, olderLibrary, notADatabase };
  struct Case {
    const char* name;
    Lying lying;
    int primaryCode;
  };
  const Case cases[] = {
      {"no file", Lying::nothing, SQLITE_CANTOPEN},
      {"an empty file", Lying::emptyFile, SQLITE_MISMATCH},
      {"a library of an older schema", Lying::olderLibrary, SQLITE_MISMATCH},
      {"a file that is not a database", Lying::notADatabase, SQLITE_NOTADB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path());
    QFile::remove(path() + QStringLiteral("-wal"));
    QFile::remove(path() + QStringLiteral("-shm"));
    if (c.lying == Lying::olderLibrary) {
      openAt(30);
    } else if (c.lying != Lying::nothing) {
      QFile file(path());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      if (c.lying == Lying::notADatabase) file.write(QByteArrayLiteral("notes, not a database\n").repeated(100));
    }
    const QByteArray before = fileBytes(path());
    for (const auto access : {DatabaseService::Access::readWrite, DatabaseService::Access::readOnly}) {
      try {
        DatabaseService::openExistingAtSync(path(), clock, access);
        ADD_FAILURE() << "the second store opened";
      } catch (const DatabaseException& error) {
        EXPECT_EQ(error.primaryCode(), c.primaryCode) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(path())) << error.message().toStdString();
      }
    }
    EXPECT_EQ(QFile::exists(path()), c.lying != Lying::nothing);
    EXPECT_EQ(fileBytes(path()), before);
  }
}

TEST_F(DatabaseOpenTest, ASecondStoreSharesTheLibraryAndAReadOnlyOneNeverWrites) {
  auto db = openAt();
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  auto writer = DatabaseService::openExistingAtSync(path(), clock);
  writer->insertMedia(makeMedia(QStringLiteral("/p/b.jpg")));
  EXPECT_EQ(db->countMedia(), 2);
  // Rows of a media item go with it: the second store keeps the library's foreign keys.
  EXPECT_EQ(writer->rawSelect(QStringLiteral("PRAGMA foreign_keys")).front().integer(QStringLiteral("foreign_keys")), 1);

  auto reader = DatabaseService::openExistingAtSync(path(), clock, DatabaseService::Access::readOnly);
  EXPECT_EQ(reader->countMedia(), 2);
  try {
    reader->insertMedia(makeMedia(QStringLiteral("/p/c.jpg")));
    ADD_FAILURE() << "a read-only store wrote";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.primaryCode(), SQLITE_READONLY);
  }
  EXPECT_EQ(db->countMedia(), 2);
}

// The threads on which connections were opened while it lived.
class OpeningThreads {
 public:
  OpeningThreads() {
    seen().clear();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&record));
  }
  ~OpeningThreads() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&record)); }
  OpeningThreads(const OpeningThreads&) = delete;
  OpeningThreads& operator=(const OpeningThreads&) = delete;
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex());
    return seen();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex guard;
    return guard;
  }
  static std::vector<std::thread::id>& seen() {
    static std::vector<std::thread::id> threads;
    return threads;
  }
  static int record(sqlite3*, char**, const sqlite3_api_routines*) {
    std::lock_guard lock(mutex());
    seen().push_back(std::this_thread::get_id());
    return SQLITE_OK;
  }
};

// The empty library is made and given its schema on a worker; the store answers from the old
// file until then, and the new file keeps what is written to it once the old one is let go.
TEST_F(DatabaseOpenTest, WipeMakesTheEmptyLibraryOnAWorkerAndKeepsAnsweringMeanwhile) {
  auto db = openAt();
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
  std::vector<std::thread::id> opened;
  {
    OpeningThreads threads;
    QCoro::Task<void> wipe = db->deleteAndReopenEmpty();
    EXPECT_EQ(db->countMedia(), 1) << "the old file, until the new one is there";
    awaitTask(std::move(wipe));
    opened = threads.threads();
  }
  ASSERT_FALSE(opened.empty());
  for (const std::thread::id thread : opened) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(db->countMedia(), 0);

  db->insertMedia(makeMedia(QStringLiteral("/p/new.jpg")));
  const auto other = DatabaseService::openExistingAtSync(path(), clock, DatabaseService::Access::readOnly);
  EXPECT_EQ(other->countMedia(), 1);
}

TEST(DatabaseMemoryTest, InMemoryLibraryHasNoPathAndWipesToAFreshOne) {
  ManualClock clock;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  EXPECT_TRUE(db->path().isEmpty());
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));

  awaitTask(db->deleteAndReopenEmpty());

  EXPECT_EQ(db->countMedia(), 0);
  EXPECT_EQ(db->userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_TRUE(db->path().isEmpty());
  EXPECT_FALSE(QFile::exists(QStringLiteral(":memory:")));
}

using TransactionTest = MemoryLibraryTest;

TEST_F(TransactionTest, CommitsTheWholeAction) {
  db->runInTransaction([&] {
    db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
    db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg")));
  });
  EXPECT_EQ(db->countMedia(), 2);
}

TEST_F(TransactionTest, AFailedActionLeavesNothingAndItsErrorReachesTheCaller) {
  db->insertMedia(makeMedia(QStringLiteral("/p/existing.jpg")));
  try {
    db->runInTransaction([&] {
      db->insertMedia(makeMedia(QStringLiteral("/p/new.jpg")));
      db->setOnboarded();
      db->insertMedia(makeMedia(QStringLiteral("/p/existing.jpg")));  // violates the unique path
    });
    FAIL() << "the action's failure must reach the caller";
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_TRUE(error.message().contains(QStringLiteral("UNIQUE")));
  }
  EXPECT_EQ(db->countMedia(), 1);
  EXPECT_FALSE(db->isOnboarded());
  // The connection is usable again afterwards.
  db->runInTransaction([&] { db->setOnboarded(); });
  EXPECT_TRUE(db->isOnboarded());
}

TEST_F(TransactionTest, NonDatabaseFailuresRollBackToo) {
  EXPECT_THROW(db->runInTransaction([&] {
    db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg")));
    throw std::runtime_error("disk full");
  }),
               std::runtime_error);
  EXPECT_EQ(db->countMedia(), 0);
}

TEST_F(TransactionTest, NestingIsRefusedByTheDatabase) {
  EXPECT_THROW(db->runInTransaction([&] { db->runInTransaction([] {}); }), DatabaseException);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media")), 0);
}

using RawSelectTest = MemoryLibraryTest;

TEST_F(RawSelectTest, ReturnsRowsAsNamedValuesWithPositionalParameters) {
  db->insertMedia(makeMedia(QStringLiteral("/p/a.jpg"), QStringLiteral("aa")));
  db->insertMedia(makeMedia(QStringLiteral("/p/b.jpg"), QStringLiteral("bb")));
  const auto rows = db->rawSelect(
      QStringLiteral("SELECT file_path AS path, file_hash, 1.5 AS r, NULL AS n, x'00ff' AS b FROM media "
                     "WHERE file_hash IN (?, ?) ORDER BY id DESC"),
      {QStringLiteral("bb"), QStringLiteral("zz")});
  ASSERT_EQ(rows.size(), 1u);
  const SqlRow& row = rows.front();
  EXPECT_EQ(row.columnNames(), (std::vector<QString>{"path", "file_hash", "r", "n", "b"}));
  EXPECT_EQ(row.text(QStringLiteral("path")), QStringLiteral("/p/b.jpg"));
  EXPECT_EQ(row.real(QStringLiteral("r")), 1.5);
  EXPECT_EQ(row.integer(QStringLiteral("n")), std::nullopt);
  EXPECT_EQ(row.bytes(QStringLiteral("b")), QByteArray::fromHex("00ff"));
  EXPECT_THROW(row.integer(QStringLiteral("path")), DatabaseException);
}

TEST_F(RawSelectTest, EmptyResultAndErrors) {
  EXPECT_TRUE(db->rawSelect(QStringLiteral("SELECT * FROM media")).empty());
  try {
    db->rawSelect(QStringLiteral("SELECT * FROM no_such_table"));
    FAIL();
  } catch (const DatabaseException& error) {
    EXPECT_EQ(error.primaryCode(), SQLITE_ERROR);
    EXPECT_TRUE(error.message().contains(QStringLiteral("no_such_table")));
  }
}

}  // namespace
}  // namespace zentu::testing
