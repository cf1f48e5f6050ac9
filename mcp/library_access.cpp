// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/library_access.h"

#include "mcp/library_stamp.h"
#include "mcp/query_reading_warm_up.h"

#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/reader_connection.h"
#include "app/services/query/intelligence_coordinator.h"
#include "app/services/query/intelligence_execution_engine.h"

#include <QFileInfo>

#include <qcoro/qcorosignal.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <utility>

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
                         TimerSource& timers, QueryEncoder queryEncoder, EncoderStart startEncoder)
    : _database(std::move(database)),
      _fileIdentity(std::move(fileIdentity)),
      _clock(clock),
      _timers(timers),
      _queryEncoder(std::move(queryEncoder)),
      _startEncoder(std::move(startEncoder)),
      // The cloud road stays off: nothing the assistant asks leaves this computer. The service is
      // needed by the coordinators' signature only and is never called.
      _unusedCloud(std::make_unique<ApiService>(QStringLiteral("http://127.0.0.1:9"),
                                                []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; })) {}

OpenLibrary::~OpenLibrary() {
  _coordinator.reset();
  _rowsAlone.reset();
  if (_search) _search->dispose();
  if (_emptySearch) _emptySearch->dispose();
}

qint64 OpenLibrary::dataVersion() {
  const std::vector<SqlRow> rows = _database->rawSelect(QStringLiteral("PRAGMA data_version"));
  return rows.empty() ? 0 : rows.front().integer(QStringLiteral("data_version")).value_or(0);
}

namespace {

std::unique_ptr<SearchCoordinator> coordinatorOver(ApiService& unusedCloud, DatabaseService& database,
                                                   SearchService& search, const Clock& clock) {
  auto engine = std::make_shared<IntelligenceExecutionEngine>(database, search);
  PlanRunner runPlan = [engine](query::QueryPlan plan) { return engine->execute(std::move(plan)); };
  return std::make_unique<IntelligenceCoordinator>(unusedCloud, false, database, std::move(runPlan), search, clock);
}

}  // namespace

void OpenLibrary::prepareSearch() {
  if (_preparing || _prepared.value()) return;
  _preparing = true;
  prepare(shared_from_this());
}

// Holds the library until the load ends, whatever the caller does meanwhile.
QCoro::Task<void> OpenLibrary::prepare(std::shared_ptr<OpenLibrary> self) {
  try {
    // The model's start (another process) goes beside the rest. The parser's warm-up comes
    // before the index's read: the first search, whatever road it takes, reads its query and
    // waits for the tables the warm-up builds, and the read, which maps hundreds of megabytes
    // (the process's memory map locked meanwhile), held the warm-up's allocations up to a third
    // of a second each: its fraction of a second took seconds, and so did the first answer.
    std::optional<QCoro::Task<void>> modelStarted;
    if (self->_startEncoder) modelStarted.emplace(self->_startEncoder());
    co_await warmUpQueryReading();
    self->_indexedDataVersion = self->dataVersion();
    self->_indexedStamp = readLibraryStamp(*self->_database);
    std::unique_ptr<SearchService> search =
        co_await SearchService::load(*self->_database, self->_queryEncoder, self->_timers);
    if (modelStarted) co_await std::move(*modelStarted);
    self->_search = std::move(search);
    self->_coordinator = coordinatorOver(*self->_unusedCloud, *self->_database, *self->_search, self->_clock);
  } catch (...) {
    self->_loadFailure = std::current_exception();
  }
  self->_preparing = false;
  self->_prepared.setValue(true);
}

QCoro::Task<void> OpenLibrary::preparedWithin(std::optional<qint64> boundMs) {
  BoolNotifier over;
  const QMetaObject::Connection ended =
      QObject::connect(&_prepared, &BoolNotifier::changed, &over, [&over] { over.setValue(true); });
  std::unique_ptr<Timer> bound;
  if (boundMs) bound = _timers.startSingleShot(*boundMs, [&over] { over.setValue(true); });
  while (!over.value() && !_prepared.value()) co_await qCoro(&over, &BoolNotifier::changed);
  QObject::disconnect(ended);
}

SearchCoordinator& OpenLibrary::rowsAloneCoordinator() {
  if (!_rowsAlone) {
    // An index without an encoder holds no rows: the coordinator's plans run on their filters
    // alone and name the words they left for the pictures.
    _emptySearch = std::make_unique<SearchService>(*_database, QueryEncoder{}, _timers, QString());
    _rowsAlone = coordinatorOver(*_unusedCloud, *_database, *_emptySearch, _clock);
  }
  return *_rowsAlone;
}

QCoro::Task<SearchCoordinator*> OpenLibrary::searchCoordinator() {
  prepareSearch();
  if (!_prepared.value()) co_await preparedWithin(std::nullopt);
  if (_loadFailure) {
    // The next search loads the index again.
    const std::exception_ptr failure = std::exchange(_loadFailure, nullptr);
    _prepared.setValue(false);
    std::rethrow_exception(failure);
  }
  // Most commits of the running program (settings, recents, captions) leave the index as it is;
  // only new, removed or re-embedded items, or a folder made private, read it again.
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

QCoro::Task<SearchRoad> OpenLibrary::searchRoad() {
  prepareSearch();
  if (!_prepared.value()) co_await preparedWithin(kPictureSearchWaitMs);
  if (!_prepared.value()) co_return SearchRoad{&rowsAloneCoordinator(), true};
  SearchCoordinator* coordinator = co_await searchCoordinator();
  co_return SearchRoad{coordinator, false};
}

LibraryAccess::LibraryAccess(QString databasePath, QString thumbnailsFolder, const Clock& clock, TimerSource& timers,
                             QueryEncoder queryEncoder, EncoderStart startEncoder)
    : _databasePath(std::move(databasePath)),
      _thumbnailsFolder(std::move(thumbnailsFolder)),
      _clock(clock),
      _timers(timers),
      _queryEncoder(std::move(queryEncoder)),
      _startEncoder(std::move(startEncoder)) {}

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
  // The file is read through a map of it: a search at a million items reads tens of thousands of
  // pages scattered over a table far larger than SQLite's own cache, and copying each into that
  // cache (a read and an allocation per page) was most of a cold search's time. Capped by SQLite's
  // build; the pages beyond the map are read as before.
  database->rawSelect(QStringLiteral("PRAGMA mmap_size = 4294967296"));
  _current = std::make_shared<OpenLibrary>(std::move(database), identity, _clock, _timers, _queryEncoder,
                                           _startEncoder);
  return _current;
}

}  // namespace zentu::mcp
