// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counts the virtual-machine steps SQLite takes on a connection, so that a test can tell a
// query that seeks to its rows from one that walks the table, whatever the machine's speed.
// The connection is the one opened while the catcher is alive (SQLite hands every new
// connection to its automatic extensions).

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentu::testing {

class SqliteConnectionCatcher {
 public:
  SqliteConnectionCatcher() {
    caught() = nullptr;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&catchConnection));
  }
  ~SqliteConnectionCatcher() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&catchConnection)); }
  SqliteConnectionCatcher(const SqliteConnectionCatcher&) = delete;
  SqliteConnectionCatcher& operator=(const SqliteConnectionCatcher&) = delete;

  // The last connection opened since the catcher was made.
  sqlite3* connection() const { return caught(); }

 private:
  static sqlite3*& caught() {
    static sqlite3* connection = nullptr;
    return connection;
  }
  static int catchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    caught() = db;
    return SQLITE_OK;
  }
};

// The steps taken on `db` while the counter is alive.
class SqliteStepCounter {
 public:
  explicit SqliteStepCounter(sqlite3* db) : _db(db) { sqlite3_progress_handler(_db, 1, &count, &_steps); }
  ~SqliteStepCounter() { sqlite3_progress_handler(_db, 0, nullptr, nullptr); }
  SqliteStepCounter(const SqliteStepCounter&) = delete;
  SqliteStepCounter& operator=(const SqliteStepCounter&) = delete;

  std::int64_t steps() const { return _steps; }

 private:
  static int count(void* steps) {
    ++*static_cast<std::int64_t*>(steps);
    return 0;
  }
  sqlite3* _db;
  std::int64_t _steps = 0;
};

// Every statement finished on a connection opened while the recorder is alive, with the thread
// that ran it and the steps it took: a test finds the statements that walked a whole table on the
// thread that must never wait for one.
class SqliteStatementRecorder {
 public:
  struct Statement {
    std::thread::id thread;
    std::string sql;
    std::int64_t steps = 0;
  };

  SqliteStatementRecorder() {
    {
      const std::lock_guard lock(selfMutex());
      self() = this;
    }
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watchConnection));
  }
  ~SqliteStatementRecorder() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watchConnection));
    const std::lock_guard lock(selfMutex());
    self() = nullptr;
  }
  SqliteStatementRecorder(const SqliteStatementRecorder&) = delete;
  SqliteStatementRecorder& operator=(const SqliteStatementRecorder&) = delete;

  // Every statement recorded so far.
  std::vector<Statement> all() const {
    const std::lock_guard lock(_mutex);
    return _statements;
  }

  // The statements run on `thread` that took more than `steps` steps.
  std::vector<Statement> heavierThan(std::int64_t steps, std::thread::id thread) const {
    const std::lock_guard lock(_mutex);
    std::vector<Statement> heavy;
    for (const Statement& statement : _statements) {
      if (statement.thread == thread && statement.steps > steps) heavy.push_back(statement);
    }
    return heavy;
  }

 private:
  // A connection that outlives the recorder finds none.
  static SqliteStatementRecorder*& self() {
    static SqliteStatementRecorder* recorder = nullptr;
    return recorder;
  }
  static std::mutex& selfMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int watchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &finished, nullptr);
    return SQLITE_OK;
  }
  static int finished(unsigned, void*, void* statement, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const char* sql = sqlite3_sql(stmt);
    Statement record{std::this_thread::get_id(), sql != nullptr ? sql : "",
                     sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1)};
    const std::lock_guard guard(selfMutex());
    SqliteStatementRecorder* recorder = self();
    if (recorder == nullptr) return 0;
    const std::lock_guard lock(recorder->_mutex);
    recorder->_statements.push_back(std::move(record));
    return 0;
  }

  mutable std::mutex _mutex;
  std::vector<Statement> _statements;
};

}  // namespace zentu::testing
