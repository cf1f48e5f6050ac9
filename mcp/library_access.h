// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library as the MCP server uses it: the user's database opened beside a running program
// (which owns its migrations: a library of another schema version is refused, never upgraded
// here), and the search stack Home runs over it (the search index, the execution engine and
// the coordinator with its cloud road off, so that everything stays on this computer). Nothing
// is opened until a tool needs it, and the file is opened anew when the program replaced it (a
// wipe of the library), so that nothing is ever answered from a deleted library.

#include "app/services/query/search_service.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace zentu {

class ApiService;
class Clock;
class DatabaseService;
class SearchCoordinator;
class TimerSource;

namespace mcp {

// Why the library cannot be used now, in words for the user (shown by the assistant).
class LibraryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One opening of the library file. A call holds it for as long as it runs, so a replacement
// opened meanwhile never pulls it from under that call.
class OpenLibrary {
 public:
  OpenLibrary(std::unique_ptr<DatabaseService> database, QString fileIdentity, const Clock& clock,
              TimerSource& timers, QueryEncoder queryEncoder);
  ~OpenLibrary();
  OpenLibrary(const OpenLibrary&) = delete;
  OpenLibrary& operator=(const OpenLibrary&) = delete;

  DatabaseService& database() { return *_database; }
  const QString& fileIdentity() const { return _fileIdentity; }
  // Loads the search index at first use, and again when the running program has changed the
  // library's items or vectors since.
  QCoro::Task<SearchCoordinator*> searchCoordinator();

 private:
  qint64 dataVersion();

  std::unique_ptr<DatabaseService> _database;
  QString _fileIdentity;
  const Clock& _clock;
  TimerSource& _timers;
  QueryEncoder _queryEncoder;
  std::unique_ptr<ApiService> _unusedCloud;
  std::unique_ptr<SearchService> _search;
  std::unique_ptr<SearchCoordinator> _coordinator;
  // What the index was read from: SQLite's count of other connections' commits, and the
  // library's stamp (library_stamp.h), read only when that count moved.
  std::optional<qint64> _indexedDataVersion;
  QString _indexedStamp;
};

class LibraryAccess {
 public:
  LibraryAccess(QString databasePath, QString thumbnailsFolder, const Clock& clock, TimerSource& timers,
                QueryEncoder queryEncoder);

  // The library as it is now on disk. Throws LibraryUnavailable when the file is missing, is
  // not a library, is of another schema version or cannot be opened.
  std::shared_ptr<OpenLibrary> open();

  const QString& thumbnailsFolder() const { return _thumbnailsFolder; }
  TimerSource& timers() const { return _timers; }

 private:
  QString _databasePath;
  QString _thumbnailsFolder;
  const Clock& _clock;
  TimerSource& _timers;
  QueryEncoder _queryEncoder;
  std::shared_ptr<OpenLibrary> _current;
};

}  // namespace mcp
}  // namespace zentu
