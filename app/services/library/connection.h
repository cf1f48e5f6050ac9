// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An open SQLite connection with its cache of prepared statements. Preparing a statement parses
// and plans its SQL anew, often a large part of a small statement's run; the store's statements
// come back to it again and again (one insert per indexed file, one look-up per row shown), so
// they are kept prepared here, keyed by their SQL text, and borrowed by Statement
// (Statement(Connection&, sql)), which gives them back reset and unbound.
//
// A connection is used by one thread at a time, and so is its cache: it takes no lock. A
// statement cached before a schema change still runs right: SQLite prepares it again by itself
// when it finds the schema changed.

#include <QString>

#include <cstddef>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace zentu {

class Connection {
 public:
  // Enough for every statement the store runs in its steady work (each aggregate's reads and
  // writes), few enough that an odd statement built at run time cannot hold much memory.
  static constexpr std::size_t kDefaultCacheCapacity = 128;

  Connection() = default;
  // Takes the connection over: it is closed with this object.
  explicit Connection(sqlite3* db, std::size_t cacheCapacity = kDefaultCacheCapacity);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return _db; }
  // Finalizes the cached statements and closes the connection; nothing when already closed.
  void close();

  // Statements kept prepared now (borrowed or not).
  std::size_t cachedStatements() const;

 private:
  friend class Statement;
  struct Cache;
  struct Entry;

  // A statement prepared for `sql`: the cached one when it is free, otherwise one made for the
  // borrower alone (`entry` null), which the borrower finalizes.
  struct Borrowed {
    sqlite3_stmt* stmt = nullptr;
    Entry* entry = nullptr;
  };
  Borrowed _borrow(const QString& sql);
  // Resets and unbinds a cached statement so that its next borrower finds it as prepared.
  static void _giveBack(Entry* entry);

  sqlite3* _db = nullptr;
  // On the heap, so that a connection moved while a statement is borrowed stays its lender.
  std::unique_ptr<Cache> _cache;
};

}  // namespace zentu
