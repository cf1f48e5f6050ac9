// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small layer over SQLite for the stand-in service: prepared statements with bound values
// only, failures as exceptions, transactions that roll back on any failure.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zentu::standin {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes to be stored as a blob rather than as text.
struct DbBlob {
  // Wrapped in its own type because DbValue already holds std::string for text; bind() tells the
  // two apart by variant alternative.
  std::string bytes;
};

using DbValue = std::variant<std::monostate, std::int64_t, double, std::string, DbBlob>;

inline DbValue dbNull() { return std::monostate{}; }
inline DbValue dbText(std::string text) { return DbValue(std::move(text)); }
inline DbValue dbInt(std::int64_t value) { return DbValue(value); }
inline DbValue dbBlob(std::string bytes) { return DbValue(DbBlob{std::move(bytes)}); }
template <typename T>
DbValue dbOptionalText(const std::optional<T>& text) {
  return text ? DbValue(std::string(*text)) : dbNull();
}

// Owns one prepared statement for its whole life: construct, bind, then step() or run(). The
// column readers have a row to read only after step() has returned true. Copying is deleted
// because two owners would finalize the same handle twice.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : _db(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &_stmt, nullptr) != SQLITE_OK) {
      throw DbError(std::string("prepare failed: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::vector<DbValue>& values) {
    // SQLite numbers parameters from 1, so the counter is raised before each bind: the first value
    // goes to the first `?`. Surplus values end in a range error and so in a DbError; parameters
    // left without a value read as NULL.
    int index = 0;
    for (const DbValue& value : values) {
      ++index;
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(_stmt, index);
      } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(_stmt, index, *integer);
      } else if (const auto* real = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(_stmt, index, *real);
      } else if (const auto* blob = std::get_if<DbBlob>(&value)) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's vector, often a
        // temporary, may be gone before step() runs.
        rc = sqlite3_bind_blob64(_stmt, index, blob->bytes.data(), blob->bytes.size(), SQLITE_TRANSIENT);
      } else {
        const std::string& text = std::get<std::string>(value);
        rc = sqlite3_bind_text64(_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) throw DbError(std::string("bind failed: ") + sqlite3_errmsg(_db));
    }
    return *this;
  }

  // True while a row is ready.
  bool step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError(std::string("step failed: ") + sqlite3_errmsg(_db));
  }
  void run() {
    while (step()) {
    }
  }

  bool isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(_stmt, column); }
  double real(int column) const { return sqlite3_column_double(_stmt, column); }
  std::string text(int column) const {
    // Reading the pointer first and the size after it is the order SQLite asks for. The byte count
    // keeps embedded zero bytes, so this also reads BLOB columns such as salts. NULL gives an
    // empty string, so optionalText() has to test for NULL itself.
    const void* data = sqlite3_column_blob(_stmt, column);
    const int size = sqlite3_column_bytes(_stmt, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }
  std::optional<std::string> optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
  }

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
};

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // The message lives in the handle, so it is copied before the close. The handle is null only
      // when SQLite could not allocate it.
      const std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
      sqlite3_close(_db);
      throw DbError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(_db, 5000);
    // Foreign keys are a setting of the connection, not of the file; without it the ON DELETE
    // CASCADE clauses of the schema would do nothing.
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  }
  ~Database() { sqlite3_close(_db); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw DbError("exec failed: " + message);
    }
  }

  // Runs a statement with the values bound, ignoring rows; returns the number of rows changed.
  std::int64_t run(const std::string& sql, const std::vector<DbValue>& values = {}) {
    Statement statement(_db, sql);
    statement.bind(values).run();
    // Counts the rows this statement changed itself; rows removed through a cascade are not
    // included.
    return sqlite3_changes64(_db);
  }

  // Calls `row` for each result row.
  void query(const std::string& sql, const std::vector<DbValue>& values, const std::function<void(Statement&)>& row) {
    Statement statement(_db, sql);
    statement.bind(values);
    while (statement.step()) row(statement);
  }

  std::optional<std::int64_t> scalar(const std::string& sql, const std::vector<DbValue>& values = {}) {
    std::optional<std::int64_t> result;
    // Gives nullopt both for no row and for NULL. With several rows the last non-null one stays,
    // so it suits queries that yield a single row.
    query(sql, values, [&](Statement& s) {
      if (!s.isNull(0)) result = s.integer(0);
    });
    return result;
  }

  void transaction(const std::function<void()>& action) {
    // IMMEDIATE takes the write lock at once, so nothing read inside can be changed by another
    // connection before the write. It stands outside the try because a failed BEGIN has nothing to
    // roll back. Calls must not nest: SQLite refuses a second BEGIN.
    exec("BEGIN IMMEDIATE");
    try {
      action();
      exec("COMMIT");
    } catch (...) {
      // A failing ROLLBACK is swallowed so that the first exception, whatever its type, is the one
      // that reaches the caller.
      try {
        exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

 private:
  sqlite3* _db = nullptr;
};

}  // namespace zentu::standin
