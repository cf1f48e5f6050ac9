// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counts the write transactions committed in this process, through SQLite's own commit hook, on
// every connection opened while a counter lives: how often a store asks the disk to keep what it
// wrote, without a seam in the store. One counter at a time. `onCommit`, when given, sees each
// commit's number as the commit begins, before anything of it is on disk.

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <utility>

namespace zentu::testing {

class SqliteCommitCounter {
 public:
  explicit SqliteCommitCounter(std::function<void(long long)> onCommit = {}) : _onCommit(std::move(onCommit)) {
    current().store(this);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~SqliteCommitCounter() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
    current().store(nullptr);
  }
  SqliteCommitCounter(const SqliteCommitCounter&) = delete;
  SqliteCommitCounter& operator=(const SqliteCommitCounter&) = delete;

  long long commits() const { return _commits.load(); }

 private:
  // Connections may outlive the counter: their hook finds no counter then and counts nothing.
  static std::atomic<SqliteCommitCounter*>& current() {
    static std::atomic<SqliteCommitCounter*> counter{nullptr};
    return counter;
  }
  static int install(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    sqlite3_commit_hook(db, &onCommit, nullptr);
    return SQLITE_OK;
  }
  static int onCommit(void* /*context*/) {
    SqliteCommitCounter* counter = current().load();
    if (counter == nullptr) return 0;
    const long long number = ++counter->_commits;
    if (counter->_onCommit) counter->_onCommit(number);
    return 0;  // the commit goes ahead
  }

  std::function<void(long long)> _onCommit;
  std::atomic<long long> _commits{0};
};

}  // namespace zentu::testing
