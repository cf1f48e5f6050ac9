// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/database_service.h"

#include "app/services/library/library_opening.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/owner_only_files.h"
#include "app/utils/worker_outcome.h"

#include <QFile>

#include <algorithm>

#include <sqlite3.h>

namespace zentu {

DatabaseService::DatabaseService(sqlite3* db, QString path, const Clock& clock)
    : _db(db), _path(std::move(path)), _clock(clock) {}

// The connection stays open for the life of the process; closing it (with _db) only matters for
// tests and tools, which create and drop stores freely.
DatabaseService::~DatabaseService() = default;

namespace {

// How long a statement waits for another connection's lock (the headless indexer's, or a
// second store of this process) before it fails with SQLite's busy error.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

// The library is the user's alone (0600), whatever the umask. SQLite makes a new database file
// 0644 and gives its journals (-wal, -shm, -journal) the database file's mode, so a new file is
// made 0600 here first, and what an older version left open to others is closed.
void DatabaseService::_keepFilesOwnerOnly(const QString& path) {
  if (path.isEmpty() || path == QStringLiteral(":memory:")) return;
  ensureOwnerOnlyFile(path);  // a failure here is SQLite's to report, with its own message
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) removeOthersAccess(path + QLatin1String(suffix));
}

namespace {

// A connection with extended result codes, the busy time-out and temporary tables in memory;
// throws what SQLite said when the file cannot be opened.
sqlite3* openWithFlags(const QString& path, int flags) {
  turnOffSqliteAllocationCounters();
  sqlite3* db = nullptr;
  const QByteArray utf8 = path.toUtf8();
  const int rc = sqlite3_open_v2(utf8.constData(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const DatabaseException error(db != nullptr ? sqlite3_extended_errcode(db) : rc,
                                  db != nullptr ? QString::fromUtf8(sqlite3_errmsg(db))
                                                : QString::fromUtf8(sqlite3_errstr(rc)));
    sqlite3_close_v2(db);
    throw error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  keepTemporaryTablesInMemory(db);
  return db;
}

}  // namespace

sqlite3* DatabaseService::_openConnection(const QString& path) {
  _keepFilesOwnerOnly(path);
  sqlite3* const db = openWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  try {
    // SQLite opens a file it may not write read-only without a word; the library would then
    // fail at its first write, long after the start.
    if (sqlite3_db_readonly(db, "main") == 1) {
      throw DatabaseException(SQLITE_READONLY, QStringLiteral("the file is read-only"));
    }
    // Reading the schema reads the header, so a file that is not a database fails here. The
    // write-ahead journal is switched on only after the migration (_useWriteAheadJournal): the
    // switch rewrites the header, and a file that turns out not to be a library must be left
    // exactly as it was.
    execSql(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master;"));
    execSql(db, QStringLiteral("PRAGMA foreign_keys = ON;"));
    // A search reads a few thousand media rows scattered over the table. SQLite's default of
    // 2 MB of cached pages reads them again from the file on every query; 64 MB keeps the media
    // table of a library of 100,000 items in memory. Pages are cached only once read.
    execSql(db, QStringLiteral("PRAGMA cache_size = -65536;"));
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  return db;
}

Connection DatabaseService::_openReader(const QString& path) {
  Connection db(openWithFlags(path, SQLITE_OPEN_READONLY));
  _lendMissingPublicViews(db);
  return db;
}

DigestSet DatabaseService::readAllMediaFileDigests(const QString& path) {
  sqlite3* const db = openWithFlags(path, SQLITE_OPEN_READONLY);
  DigestSet digests;
  try {
    // Not DISTINCT: that would sort a million texts in SQLite's temporary store; the set drops
    // the repeats once, as 32-byte digests.
    Statement st(db, QStringLiteral("SELECT file_hash FROM media"));
    while (st.step()) digests.insert(st.columnText(0));
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  sqlite3_close_v2(db);
  digests.seal();
  return digests;
}

QStringList DatabaseService::quickCheck(const QString& path, int maxProblems) {
  sqlite3* const db = openWithFlags(path, SQLITE_OPEN_READONLY);
  QStringList problems;
  try {
    // A pragma takes no bound parameter; the limit is a number formatted here.
    Statement st(db, QStringLiteral("PRAGMA quick_check(%1)").arg(std::max(1, maxProblems)));
    while (st.step()) {
      const QString line = st.columnText(0);
      if (line != QStringLiteral("ok")) problems << line;
    }
  } catch (const DatabaseException& error) {
    const bool damage = error.primaryCode() == SQLITE_CORRUPT || error.primaryCode() == SQLITE_NOTADB;
    if (!damage) {
      sqlite3_close_v2(db);
      throw;
    }
    problems << error.message();
  }
  sqlite3_close_v2(db);
  return problems;
}

// The recently added list: newest capture time first among the items not hidden from it. With
// this index the query reads the first rows in order and stops after the limit, instead of
// sorting the whole table; the hidden ones are not in it, so a cleared list costs nothing. An
// open that finds it present writes nothing (no write lock is taken).
//
// A later build's file keeps the indexes it has, no more and no fewer: that build chose them.
void DatabaseService::_ensureQueryIndexes(LibraryOpening* opening) {
  if (_madeByLaterBuild) return;
  if (userVersion() < 34) return;  // hidden_from_recents arrives with step 34
  auto isPresent = [this](const QString& name) {
    Statement present(_db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"));
    present.bindAll(name);
    return present.step();
  };
  // An index made over every row takes seconds on a large library: an update of it.
  auto create = [this, opening](const QString& sql) {
    if (opening != nullptr) opening->updateStarts();
    execSql(_db.handle(), sql);
  };
  // An index whose stored definition is not this build's (SQLite keeps the statement that made
  // it, without IF NOT EXISTS) is made anew, in one transaction so that a stopped open leaves the
  // earlier one. An open that finds it current writes nothing.
  auto remakeUnlessCurrent = [this, &create](const QString& name, const QString& definition) {
    const QString sql = QStringLiteral("CREATE INDEX %1 ON %2").arg(name, definition);
    Statement stored(_db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"));
    stored.bindAll(name);
    const bool present = stored.step();
    if (present && stored.columnText(0) == sql) return;
    stored.reset();
    _runInTransaction(QStringLiteral("BEGIN IMMEDIATE"), [&] {
      if (present) execSql(_db.handle(), QStringLiteral("DROP INDEX %1").arg(name));
      create(sql);
    });
  };
  if (!isPresent(QStringLiteral("idx_media_recent_order"))) {
    create(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_media_recent_order ON media("
                          "COALESCE(date_taken, file_created_at, file_modified_at) DESC, indexed_at DESC, id DESC) "
                          "WHERE hidden_from_recents = 0"));
  }
  // The search engine's candidates come newest first and stop at 2000: in this order a plan
  // reads until it has enough instead of sorting every match. The index also carries every
  // column a plan tests row by row (and the path the private-folder test reads), so that SQLite
  // tests a row from the index and reads the table only for the rows that match: a plan that
  // matches few rows, spread over the library, reads the index through instead of seeking each
  // row in the table (a fifth of the time). It replaces an earlier index of the order alone.
  // It also carries what ranking reads of every match (file size, capture kind), so that a plan
  // matching most of the library reads no table row at all. It replaces two earlier indexes: of
  // the order alone, and of the order with the tested columns only.
  //
  // Both capture-order indexes also carry file_created_at: a plan reads each row's capture time,
  // and SQLite takes the value of an indexed expression from the table unless every column it
  // names is in the index. Without it every match was sought in the table (a full read of the
  // wide table for a month or a common type: most of such a search's time).
  remakeUnlessCurrent(QStringLiteral("idx_media_candidate_scan"),
                      QStringLiteral("media(COALESCE(date_taken, file_created_at) DESC, id DESC, media_type, "
                                     "date_taken, camera_make, camera_model, lens_model, file_extension, iso, "
                                     "aperture, focal_length, blur_score, original_width, original_height, "
                                     "aspect_ratio, latitude, longitude, file_path, file_size, capture_kind, "
                                     "file_created_at)"));
  for (const QString& replaced : {QStringLiteral("idx_media_capture_order"), QStringLiteral("idx_media_capture_scan")}) {
    if (isPresent(replaced)) execSql(_db.handle(), QStringLiteral("DROP INDEX ") + replaced);
  }
  // The items of one type in capture order with what the candidates read of them: the videos,
  // a few hundredths of most libraries, are found in one range of it instead of by seeking each
  // row in the table (40,000 of a million: 10 ms against 180 ms). It replaces the index of the
  // type alone, whose readers it serves as well.
  remakeUnlessCurrent(QStringLiteral("idx_media_type_scan"),
                      QStringLiteral("media(media_type, COALESCE(date_taken, file_created_at) DESC, id DESC, "
                                     "date_taken, file_size, blur_score, capture_kind, file_created_at)"));
  if (isPresent(QStringLiteral("idx_media_type"))) execSql(_db.handle(), QStringLiteral("DROP INDEX idx_media_type"));
  // The items of a rare capture kind (the screenshots among a library of photographs) newest
  // first, and how many there are: without it, asking for them passed over the whole
  // capture-order index (0.3-0.5 s at a million items, even with none to find).
  if (!isPresent(QStringLiteral("idx_media_capture_kind"))) {
    create(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_media_capture_kind ON media(capture_kind, "
                          "COALESCE(date_taken, file_created_at) DESC, id DESC)"));
  }
  // The backlogs of entity extraction and place names are read newest first, 500 at a time:
  // in this order each batch reads its first rows and stops, instead of sorting every waiting
  // item for each batch. Items leave the first index once extracted.
  if (!isPresent(QStringLiteral("idx_media_entity_backlog"))) {
    create(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_media_entity_backlog ON media("
                          "COALESCE(date_taken, file_created_at, file_modified_at, indexed_at) DESC, id) "
                          "WHERE caption IS NOT NULL AND entities_extracted = 0"));
  }
  if (!isPresent(QStringLiteral("idx_media_position_order"))) {
    create(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_media_position_order ON media("
                          "COALESCE(date_taken, file_created_at, file_modified_at, indexed_at) DESC, id) "
                          "WHERE latitude IS NOT NULL AND longitude IS NOT NULL"));
  }
  // The library context once read its cameras and lenses by seeks in these indexes; it reads
  // the kept counts per part now (part_counts.h), and the indexes would only slow every write.
  for (const char* name : {"idx_media_make_path", "idx_media_model_path", "idx_media_lens_path"}) {
    if (isPresent(QString::fromLatin1(name))) execSql(_db.handle(), QStringLiteral("DROP INDEX %1").arg(QString::fromLatin1(name)));
  }
  // The file type's, kept for the repairs that read the items of some types.
  if (!isPresent(QStringLiteral("idx_media_extension_path"))) {
    create(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_media_extension_path ON media(file_extension, file_path)"));
  }
}

void DatabaseService::_useWriteAheadJournal() { execSql(_db.handle(), QStringLiteral("PRAGMA journal_mode = WAL;")); }

QCoro::Task<std::unique_ptr<DatabaseService>> DatabaseService::open(const AppFolders& folders, const Clock& clock,
                                                                     std::shared_ptr<LibraryOpening> opening) {
  if (!folders.ensureAppFolder()) {
    throw DatabaseException(SQLITE_CANTOPEN,
                            QStringLiteral("cannot create the application folder %1").arg(folders.appFolder()));
  }
  // Queued before bulk work: everything the start-up does next waits for the library.
  std::unique_ptr<DatabaseService> service = co_await runOnWorkerRethrowing(
      [path = folders.databasePath(), &clock, opening = std::move(opening)] {
        return _openAtSync(path, clock, kSchemaVersion, opening.get());
      },
      kPromptWorkPriority);
  co_return service;
}

std::unique_ptr<DatabaseService> DatabaseService::_openAtSync(const QString& path, const Clock& clock,
                                                              int targetVersion, LibraryOpening* opening) {
  const bool inMemory = path == QStringLiteral(":memory:");
  try {
    sqlite3* db = _openConnection(path);
    std::unique_ptr<DatabaseService> service(new DatabaseService(db, inMemory ? QString() : path, clock));
    if (opening != nullptr) opening->watchStatementsOf(db);
    service->_madeByLaterBuild = service->userVersion() > kSchemaVersion;
    service->_migrate(targetVersion, opening);
    service->_ensureQueryIndexes(opening);
    _lendMissingPublicViews(service->_db);
    // Not the schema: the journal mode, which this build's readers beside the store need. A file
    // this build or a later one wrote has it already, so the pragma changes nothing there.
    service->_useWriteAheadJournal();
    if (opening != nullptr) LibraryOpening::stopWatching(db);
    return service;
  } catch (const DatabaseException& error) {
    // Whoever reads the failure (the start-up's last line, above all) learns which file it is.
    if (inMemory) throw;
    throw DatabaseException(error.code(), QStringLiteral("cannot open the library %1: %2").arg(path, error.message()));
  }
}

std::unique_ptr<DatabaseService> DatabaseService::openExistingAtSync(const QString& path, const Clock& clock,
                                                                     Access access) {
  try {
    // Without SQLITE_OPEN_CREATE a missing file fails to open.
    sqlite3* const db = openWithFlags(path, access == Access::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    std::unique_ptr<DatabaseService> service(new DatabaseService(db, path, clock));
    if (access == Access::readWrite && sqlite3_db_readonly(db, "main") == 1) {
      throw DatabaseException(SQLITE_READONLY, QStringLiteral("the file is read-only"));
    }
    // Reading the version reads the header, so a file that is not a database fails here too.
    const int version = service->userVersion();
    // A file of a later build opens, as the main store opens it; an older one would need steps.
    if (version < kSchemaVersion) {
      throw DatabaseException(SQLITE_MISMATCH,
                              QStringLiteral("the file holds schema %1, older than %2").arg(version).arg(kSchemaVersion));
    }
    service->_madeByLaterBuild = version > kSchemaVersion;
    _lendMissingPublicViews(service->_db);
    execSql(db, QStringLiteral("PRAGMA foreign_keys = ON;"));
    return service;
  } catch (const DatabaseException& error) {
    throw DatabaseException(error.code(), QStringLiteral("cannot open the library %1: %2").arg(path, error.message()));
  }
}

int DatabaseService::userVersion() { return _userVersionOf(_db); }

int DatabaseService::_userVersionOf(Connection& db) {
  Statement st(db, QStringLiteral("PRAGMA user_version"));
  return st.step() ? static_cast<int>(st.columnInt64(0)) : 0;
}

void DatabaseService::runInTransaction(const std::function<void()>& action) {
  _runInTransaction(QStringLiteral("BEGIN IMMEDIATE"), action);
}

void DatabaseService::runInSavepoint(const std::function<void()>& action) {
  execSql(_db.handle(), QStringLiteral("SAVEPOINT change"));
  try {
    action();
    execSql(_db.handle(), QStringLiteral("RELEASE change"));
  } catch (...) {
    // A failure that ended the whole transaction left no savepoint to go back to.
    if (inTransaction()) {
      try {
        execSql(_db.handle(), QStringLiteral("ROLLBACK TO change"));
        execSql(_db.handle(), QStringLiteral("RELEASE change"));
      } catch (...) {
      }
    }
    throw;
  }
}

bool DatabaseService::inTransaction() const { return _db.handle() != nullptr && sqlite3_get_autocommit(_db.handle()) == 0; }

void DatabaseService::runWithoutBusyWait(const std::function<void()>& action) {
  sqlite3_busy_timeout(_db.handle(), 0);
  try {
    action();
  } catch (...) {
    sqlite3_busy_timeout(_db.handle(), kBusyTimeoutMs);
    throw;
  }
  sqlite3_busy_timeout(_db.handle(), kBusyTimeoutMs);
}

void DatabaseService::_runInTransaction(const QString& begin, const std::function<void()>& action) {
  execSql(_db.handle(), begin);
  try {
    action();
    execSql(_db.handle(), QStringLiteral("COMMIT"));
  } catch (...) {
    // A failed COMMIT may already have ended the transaction; the rollback is then a no-op
    // whose own error must not hide the original one.
    if (sqlite3_get_autocommit(_db.handle()) == 0) {
      try {
        execSql(_db.handle(), QStringLiteral("ROLLBACK"));
      } catch (...) {
      }
    }
    throw;
  }
}

std::vector<SqlRow> DatabaseService::rawSelect(const QString& sql, const std::vector<SqlValue>& parameters) {
  Statement st(_db, sql);
  st.bindList(parameters);
  return st.allRows();
}

void DatabaseService::visitRows(const QString& sql, const std::vector<SqlValue>& parameters,
                                const std::function<void(const Statement&)>& visit) {
  Statement st(_db, sql);
  st.bindList(parameters);
  while (st.step()) visit(st);
}

void DatabaseService::visitRowsWhile(const QString& sql, const std::vector<SqlValue>& parameters,
                                     const std::function<bool(const Statement&)>& visit) {
  Statement st(_db, sql);
  st.bindList(parameters);
  while (st.step() && visit(st)) {
  }
}

bool DatabaseService::fileReplaced() {
  if (_path.isEmpty()) return false;
  int moved = 0;
  if (sqlite3_file_control(_db.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

QCoro::Task<void> DatabaseService::deleteDatabaseFile() {
  _deleteDatabaseFileSync();
  co_return;
}

namespace {

// The library file at `path` with its -wal and -shm companions; nothing for a library in memory.
void removeLibraryFiles(const QString& path) {
  if (path.isEmpty()) return;
  for (const QString& file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
    if (QFile::exists(file)) QFile::remove(file);  // a failure is ignored; the next file is tried
  }
}

}  // namespace

void DatabaseService::_deleteDatabaseFileSync() {
  _db.close();
  removeLibraryFiles(_path);
}

QCoro::Task<void> DatabaseService::deleteAndReopenEmpty() {
  if (_path.isEmpty()) {
    // In memory: nothing is written to disk, and the swap runs without suspending.
    _db = Connection(_openConnection(QStringLiteral(":memory:")));
    _madeByLaterBuild = false;
    _migrate();
    _ensureQueryIndexes();
    _useWriteAheadJournal();
    _contextCache.reset();
    co_return;
  }
  // The new library is made and given its schema on a worker, as at the start. Until it is there
  // this connection keeps the old file, already gone from the folder, so that no task on the event
  // loop finds the store without a connection; what is written there meanwhile goes with it. When
  // it closes, SQLite sees that its file was removed and leaves the new file's companions alone.
  removeLibraryFiles(_path);
  std::unique_ptr<DatabaseService> made = co_await runOnWorkerRethrowing(
      [path = _path, &clock = _clock] { return _openAtSync(path, clock); }, kPromptWorkPriority);
  _db = std::move(made->_db);
  _madeByLaterBuild = false;  // a new file of this build
  _contextCache.reset();
}

}  // namespace zentu
