// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library as the MCP server uses it: the user's database opened beside a running program
// (which owns its migrations: a library of another schema version is refused, never upgraded
// here), and the search stack Home runs over it (the search index, the execution engine and
// the coordinator with its cloud road off, so that everything stays on this computer). Nothing
// is opened until a tool needs it or the client has initialized, and the file is opened anew
// when the program replaced it (a wipe of the library), so that nothing is ever answered from a
// deleted library.
//
// The search index and the text model load in the background from the client's initialize: at a
// million items they take most of a second, which the first search would otherwise wait. A search
// that comes before they are ready waits for them a short while, then answers from what the
// library's rows alone select (dates, places, kinds, people) and says that matching by what the
// pictures show is still loading.

#include "app/services/query/search_service.h"
#include "app/utils/bool_notifier.h"
#include "mcp/model_query_encoder.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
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

// The coordinator a search runs on, and whether it is the one of the rows alone, used while the
// picture index or the text model still load.
struct SearchRoad {
  SearchCoordinator* coordinator = nullptr;
  bool picturesLoading = false;
};

// One opening of the library file. A call holds it for as long as it runs, so a replacement
// opened meanwhile never pulls it from under that call.
class OpenLibrary : public std::enable_shared_from_this<OpenLibrary> {
 public:
  // How long a search waits for the index and the model still loading before it answers from
  // the rows alone: short enough for the first answer to come within a third of a second.
  static constexpr qint64 kPictureSearchWaitMs = 100;

  OpenLibrary(std::unique_ptr<DatabaseService> database, QString fileIdentity, const Clock& clock,
              TimerSource& timers, QueryEncoder queryEncoder, EncoderStart startEncoder);
  ~OpenLibrary();
  OpenLibrary(const OpenLibrary&) = delete;
  OpenLibrary& operator=(const OpenLibrary&) = delete;

  DatabaseService& database() { return *_database; }
  const QString& fileIdentity() const { return _fileIdentity; }
  // Starts loading the search index and the text model, unless they load or are loaded.
  void prepareSearch();
  // True while the index or the model load.
  bool searchPreparing() const { return _preparing; }
  // The coordinator over the loaded index, once the index and the model are ready; the index is
  // read again when the running program has changed the library's items or vectors since. Throws
  // what the index's load threw (the next call loads it again).
  QCoro::Task<SearchCoordinator*> searchCoordinator();
  // That coordinator when the index and the model are ready within kPictureSearchWaitMs, else
  // the coordinator of the rows alone.
  QCoro::Task<SearchRoad> searchRoad();

 private:
  qint64 dataVersion();
  static QCoro::Task<void> prepare(std::shared_ptr<OpenLibrary> self);
  // Until the preparation ends or `boundMs` passes.
  QCoro::Task<void> preparedWithin(std::optional<qint64> boundMs);
  SearchCoordinator& rowsAloneCoordinator();

  std::unique_ptr<DatabaseService> _database;
  QString _fileIdentity;
  const Clock& _clock;
  TimerSource& _timers;
  QueryEncoder _queryEncoder;
  EncoderStart _startEncoder;
  std::unique_ptr<ApiService> _unusedCloud;
  std::unique_ptr<SearchService> _search;
  std::unique_ptr<SearchCoordinator> _coordinator;
  // The index of no rows and its coordinator, for the searches that come while the index loads.
  std::unique_ptr<SearchService> _emptySearch;
  std::unique_ptr<SearchCoordinator> _rowsAlone;
  bool _preparing = false;
  // Set when a preparation ends: ready, or failed with _loadFailure.
  BoolNotifier _prepared;
  std::exception_ptr _loadFailure;
  // What the index was read from: SQLite's count of other connections' commits, and the
  // library's stamp (library_stamp.h), read only when that count moved.
  std::optional<qint64> _indexedDataVersion;
  QString _indexedStamp;
};

class LibraryAccess {
 public:
  LibraryAccess(QString databasePath, QString thumbnailsFolder, const Clock& clock, TimerSource& timers,
                QueryEncoder queryEncoder, EncoderStart startEncoder = {});

  // The library as it is now on disk. Throws LibraryUnavailable when the file is missing, is
  // not a library, is of another schema version or cannot be opened.
  std::shared_ptr<OpenLibrary> open();

  const QString& thumbnailsFolder() const { return _thumbnailsFolder; }
  TimerSource& timers() const { return _timers; }
  // Whether the search index or the model of the library opened last still load.
  bool searchPreparing() const { return _current && _current->searchPreparing(); }

 private:
  QString _databasePath;
  QString _thumbnailsFolder;
  const Clock& _clock;
  TimerSource& _timers;
  QueryEncoder _queryEncoder;
  EncoderStart _startEncoder;
  std::shared_ptr<OpenLibrary> _current;
};

}  // namespace mcp
}  // namespace zentu
