// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/library_reader.h"

namespace zentu {

LibraryReader::LibraryReader(QString path, const Clock& clock) : _path(std::move(path)), _clock(clock) {
  _thread.setMaxThreadCount(1);
  _thread.setObjectName(QStringLiteral("library reads"));
}

LibraryReader::~LibraryReader() {
  _thread.waitForDone();
  _connection.reset();
}

DatabaseService& LibraryReader::_connectionOnThread() {
  // A library deleted and made anew (an account deleted with its library) is read from its new
  // file: the kept connection still holds the old one open and would answer from it.
  if (_connection && _connection->fileReplaced()) _connection.reset();
  if (!_connection) {
    std::unique_ptr<DatabaseService> opened =
        DatabaseService::openExistingAtSync(_path, _clock, DatabaseService::Access::readOnly);
    // The main store's cache size: a search reads a few thousand rows scattered over the media
    // table, and the pages stay cached from one search to the next while the library is unchanged.
    opened->rawSelect(QStringLiteral("PRAGMA cache_size = -65536"));
    _connection = std::move(opened);
  }
  return *_connection;
}

}  // namespace zentu
