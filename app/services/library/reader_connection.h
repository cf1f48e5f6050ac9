#pragma once

// A read-only connection of its own to a library in a file, for reads that must not wait for the
// store's connection or that take a snapshot of their own on a worker thread.

#include <QString>

#include <optional>
#include <utility>

struct sqlite3;

namespace zentu {

// The connection, closed with it (which also ends its read transaction).
class ReaderConnection {
 public:
  explicit ReaderConnection(sqlite3* db) : _db(db) {}
  ReaderConnection(ReaderConnection&& other) noexcept : _db(std::exchange(other._db, nullptr)) {}
  ReaderConnection& operator=(ReaderConnection&&) = delete;
  ~ReaderConnection();
  sqlite3* get() const { return _db; }

 private:
  sqlite3* _db;
};

// Read-only: a reader can never write to the library, whatever it runs. None when the file
// cannot be opened.
std::optional<ReaderConnection> openReader(const QString& path);

}  // namespace zentu
