// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/connection.h"

#include "app/services/library/sqlite.h"

#include <QHash>

#include <sqlite3.h>

#include <list>
#include <utility>

namespace zentu {

struct Connection::Entry {
  QString sql;
  sqlite3_stmt* stmt = nullptr;
  bool borrowed = false;
  // The connection closed while the statement was borrowed: its borrower finalizes it and frees
  // the entry when it gives it back.
  bool orphaned = false;
};

struct Connection::Cache {
  std::size_t capacity = 0;
  // Most recently borrowed first: the least recently used is dropped first.
  std::list<std::unique_ptr<Entry>> entries;
  QHash<QString, std::list<std::unique_ptr<Entry>>::iterator> bySql;

  // Drops the least recently used statements that are not borrowed until the cache is within
  // its bound; borrowed ones stay, so it may stay above it while they are.
  void dropOverCapacity() {
    auto it = entries.end();
    while (entries.size() > capacity && it != entries.begin()) {
      --it;
      if ((*it)->borrowed) continue;
      sqlite3_finalize((*it)->stmt);
      bySql.remove((*it)->sql);
      it = entries.erase(it);
    }
  }
};

Connection::Connection(sqlite3* db, std::size_t cacheCapacity) : _db(db), _cache(std::make_unique<Cache>()) {
  _cache->capacity = cacheCapacity;
}

Connection::Connection(Connection&& other) noexcept
    : _db(std::exchange(other._db, nullptr)), _cache(std::move(other._cache)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    _db = std::exchange(other._db, nullptr);
    _cache = std::move(other._cache);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (_cache) {
    for (std::unique_ptr<Entry>& entry : _cache->entries) {
      if (entry->borrowed) {
        entry->orphaned = true;
        (void)entry.release();  // the borrower's now
      } else {
        sqlite3_finalize(entry->stmt);
      }
    }
    _cache.reset();
  }
  // A statement still borrowed keeps the connection open (SQLite's "zombie") until it is
  // finalized.
  sqlite3_close_v2(_db);
  _db = nullptr;
}

std::size_t Connection::cachedStatements() const { return _cache ? _cache->entries.size() : 0; }

Connection::Borrowed Connection::_borrow(const QString& sql) {
  if (_db == nullptr || !_cache) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("the database is closed"));
  Cache& cache = *_cache;
  if (const auto found = cache.bySql.constFind(sql); found != cache.bySql.cend()) {
    Entry& entry = ***found;
    // The same text used again while it runs (a read while iterating another of the same
    // text): a statement of its own, as without a cache.
    if (entry.borrowed) return {prepareStatement(_db, sql, 0), nullptr};
    cache.entries.splice(cache.entries.begin(), cache.entries, *found);
    entry.borrowed = true;
    return {entry.stmt, &entry};
  }
  // Persistent: SQLite then takes its memory from the heap rather than from the connection's
  // small lookaside pool, meant for short-lived objects.
  sqlite3_stmt* const stmt = prepareStatement(_db, sql, SQLITE_PREPARE_PERSISTENT);
  if (stmt == nullptr) return {};  // text without a statement: nothing to run or keep
  cache.entries.push_front(std::make_unique<Entry>(Entry{sql, stmt, true, false}));
  cache.bySql.insert(sql, cache.entries.begin());
  Entry* const entry = cache.entries.front().get();
  cache.dropOverCapacity();
  return {stmt, entry};
}

void Connection::_giveBack(Entry* entry) {
  sqlite3_reset(entry->stmt);  // its code repeats the last step's, which its borrower was told
  sqlite3_clear_bindings(entry->stmt);
  if (entry->orphaned) {
    sqlite3_finalize(entry->stmt);
    delete entry;
    return;
  }
  entry->borrowed = false;
}

}  // namespace zentu
