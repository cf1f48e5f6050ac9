// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A thin layer over SQLite's C API: failures as exceptions with SQLite's code and message,
// statements that finalize themselves, and values as SQLite stores them (the rows and values
// themselves are records: app/models/sql_row.h).

#include "app/models/sql_row.h"
#include "app/services/library/connection.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zentu {

// The kind of value a column of the current row holds, as SQLite stores it.
enum class SqlType { null, integer, real, text, bytes };

// A prepared statement for the time it is in scope: then (also on failure) finalized, or given
// back to the cache of the connection it was borrowed from.
class Statement {
 public:
  // Prepared for this use alone: for a connection opened for a few statements.
  Statement(sqlite3* db, const QString& sql);
  // Borrowed from the connection's cache of prepared statements.
  Statement(Connection& connection, const QString& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds positional parameter `index` (1-based).
  void bind(int index, const SqlValue& value);
  // Binds the values to parameters 1..n in order.
  template <typename... Args>
  Statement& bindAll(const Args&... args) {
    int index = 0;
    (bind(++index, toSqlValue(args)), ...);
    return *this;
  }
  void bindList(const std::vector<SqlValue>& values);

  // Steps once: true while a row is ready.
  bool step();
  // Runs to the end, ignoring rows.
  void run();
  void reset();

  SqlRow row() const;
  std::vector<SqlRow> allRows();
  // Steps to the end and makes one value of each row with `read`, which is handed the statement.
  template <typename Read>
  auto collect(Read read) {
    std::vector<std::invoke_result_t<Read&, const Statement&>> values;
    while (step()) values.push_back(read(static_cast<const Statement&>(*this)));
    return values;
  }
  std::optional<SqlRow> firstRow();

  int columnCount() const;
  SqlType columnType(int column) const;
  bool isNull(int column) const;
  qint64 columnInt64(int column) const;
  double columnDouble(int column) const;
  QString columnText(int column) const;
  // The column's text, or nothing when it is NULL.
  std::optional<QString> columnOptionalText(int column) const;
  QByteArray columnBytes(int column) const;
  // The column's bytes where SQLite holds them, without a copy: valid only until the next
  // step, reset or read of the same column in another type.
  std::span<const std::byte> columnBlobView(int column) const;
  // The column's text as the UTF-8 bytes SQLite holds, without a copy, with the same lifetime.
  std::string_view columnTextView(int column) const;

 private:
  SqlValue _columnValue(int column) const;
  std::shared_ptr<const SqlRow::Columns> _columnsInfo() const;

  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
  // The cache's entry of a borrowed statement; null for one this object finalizes.
  Connection::Entry* _cached = nullptr;
  mutable std::shared_ptr<const SqlRow::Columns> _columns;
};

// The statement of the first SQL statement in `sql`, prepared with sqlite3_prepare_v3's
// `flags`; throws what SQLite said when it cannot be prepared.
sqlite3_stmt* prepareStatement(sqlite3* db, const QString& sql, unsigned flags);

// Runs SQL text without parameters (several statements allowed).
void execSql(sqlite3* db, const QString& sql);

// Turns off SQLite's allocation counters, which every allocation of every connection in the
// process updates under one mutex: with workers reading many rows, the UI thread's smallest
// statement queued behind them for it (684 ms at a million items on a loaded machine). Nothing
// here reads the counters. Takes effect only before SQLite's first use, so it is called before
// each connection is opened; later calls do nothing.
void turnOffSqliteAllocationCounters();

// Keeps the connection's temporary tables and indexes in memory. A GROUP BY or ORDER BY that
// SQLite cannot answer from an index sorts in a temporary table; in a file, the kept counts'
// trigger made and synced one per inserted row (2,000 inserts: 2.1 s, in memory 0.13 s). A
// failure only costs speed, so it is not reported.
void keepTemporaryTablesInMemory(sqlite3* db);

// Throws the connection's last error when `rc` is not a success code.
void checkSqlite(sqlite3* db, int rc);

// Binding of a list of ids as one parameter: "id IN (SELECT value FROM json_each(?))" takes
// any number of ids without reaching SQLite's limit on bound parameters.
QString idListJson(const std::vector<qint64>& ids);

}  // namespace zentu
