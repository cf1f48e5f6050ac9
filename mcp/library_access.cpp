// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/library_access.h"

#include "mcp/library_stamp.h"

#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/reader_connection.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/intelligence_execution_engine.h"

#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

namespace zentu::mcp {
namespace {

// The schema version of the file, read through a read-only connection that changes nothing
// (a missing file is not created). Absent when the file cannot be read as a database.
std::optional<int> storedSchemaVersion(const QString& path) {
  std::optional<ReaderConnection> reader = openReader(path);
  if (!reader) return std::nullopt;
  std::optional<int> version;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(reader->get().handle(), "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    version = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  return version;
}

// The file's device and inode: a library deleted and made anew at the same path has another.
// Empty when there is no file.
QString fileIdentity(const QString& path) {
  struct stat info {};
  if (::stat(path.toUtf8().constData(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return QStringLiteral("%1:%2").arg(static_cast<qulonglong>(info.st_dev)).arg(static_cast<qulonglong>(info.st_ino));
}

}  // namespace

OpenLibrary::OpenLibrary(std::unique_ptr<DatabaseService> database, QString fileIdentity, const Clock& clock,
                         TimerSource& timers, QueryEncoder queryEncoder)
    : _database(std::move(database)),
      _fileIdentity(std::move(fileIdentity)),
      _clock(clock),
      _timers(timers),
      _queryEncoder(std::move(queryEncoder)) {}

OpenLibrary::~OpenLibrary() {
  _coordinator.reset();
  if (_search) _search->dispose();
}

qint64 OpenLibrary::dataVersion() {
  const std::vector<SqlRow> rows = _database->rawSelect(QStringLiteral("PRAGMA data_version"));
  return rows.empty() ? 0 : rows.front().integer(QStringLiteral("data_version")).value_or(0);
}

QCoro::Task<SearchCoordinator*> OpenLibrary::searchCoordinator() {
  if (_coordinator) {
    // Most commits of the running program (settings, recents, captions) leave the index as it
    // is; only new, removed or re-embedded items, or a folder made private, read it again.
    const qint64 version = dataVersion();
    if (version != _indexedDataVersion) {
      _indexedDataVersion = version;
      const QString stamp = readLibraryStamp(*_database);
      if (stamp != _indexedStamp) {
        _indexedStamp = stamp;
        co_await _search->reload();
      }
    }
    co_return _coordinator.get();
  }
  _indexedDataVersion = dataVersion();
  _indexedStamp = readLibraryStamp(*_database);
  std::unique_ptr<SearchService> search = co_await SearchService::load(*_database, _queryEncoder, _timers);
  if (_coordinator) co_return _coordinator.get();  // another call finished first
  _search = std::move(search);
  // The cloud road stays off: nothing the assistant asks leaves this computer. The service is
  // needed by the coordinator's signature only and is never called.
  _unusedCloud = std::make_unique<ApiService>(QStringLiteral("http://127.0.0.1:9"),
                                              []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  auto engine = std::make_shared<IntelligenceExecutionEngine>(*_database, *_search);
  PlanRunner runPlan = [engine](query::QueryPlan plan) { return engine->execute(std::move(plan)); };
  _coordinator = std::make_unique<IntelligenceCoordinator>(*_unusedCloud, false, *_database, std::move(runPlan),
                                                           *_search, _clock);
  co_return _coordinator.get();
}

LibraryAccess::LibraryAccess(QString databasePath, QString thumbnailsFolder, const Clock& clock, TimerSource& timers,
                             QueryEncoder queryEncoder)
    : _databasePath(std::move(databasePath)),
      _thumbnailsFolder(std::move(thumbnailsFolder)),
      _clock(clock),
      _timers(timers),
      _queryEncoder(std::move(queryEncoder)) {}

std::shared_ptr<OpenLibrary> LibraryAccess::open() {
  const QString identity = fileIdentity(_databasePath);
  if (_current && _current->fileIdentity() == identity) return _current;
  _current.reset();  // calls under way keep theirs
  if (identity.isEmpty()) {
    throw LibraryUnavailable("No Zentu library was found on this computer. Open Zentu and add a folder first.");
  }
  const std::optional<int> version = storedSchemaVersion(_databasePath);
  if (!version) throw LibraryUnavailable("The Zentu library could not be read. Open Zentu to check it.");
  if (*version != DatabaseService::kSchemaVersion) {
    throw LibraryUnavailable(
        "The Zentu library was made by another version of Zentu. Open Zentu once so that it can bring it up to "
        "date.");
  }
  std::unique_ptr<DatabaseService> database;
  try {
    database = DatabaseService::_openAtSync(_databasePath, _clock);
  } catch (const DatabaseException&) {
    throw LibraryUnavailable("The Zentu library is busy or could not be opened. Try again in a moment.");
  }
  _current = std::make_shared<OpenLibrary>(std::move(database), identity, _clock, _timers, _queryEncoder);
  return _current;
}

}  // namespace zentu::mcp
