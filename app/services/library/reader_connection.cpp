// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/reader_connection.h"

#include "app/services/library/sqlite.h"

#include <sqlite3.h>

#include <QByteArray>

namespace zentu {
namespace {

constexpr int kReaderBusyTimeoutMs = 5000;

}  // namespace

std::optional<ReaderConnection> openReader(const QString& path) {
  turnOffSqliteAllocationCounters();
  sqlite3* db = nullptr;
  const QByteArray utf8 = path.toUtf8();
  if (sqlite3_open_v2(utf8.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open usually still leaves a handle in db, which has to be released here; closing
    // null does nothing.
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  sqlite3_extended_result_codes(db, 1);
  // A read that meets another connection's lock retries for up to 5 seconds before failing with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, kReaderBusyTimeoutMs);
  keepTemporaryTablesInMemory(db);
  return ReaderConnection(db);
}

}  // namespace zentu
