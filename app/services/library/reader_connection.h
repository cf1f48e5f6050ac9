// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A read-only connection of its own to a library in a file, for reads that must not wait for the
// store's connection or that take a snapshot of their own on a worker thread.

#include "app/services/library/connection.h"

#include <QString>

#include <optional>

struct sqlite3;

namespace zentu {

// The connection, closed with it (which also ends its read transaction).
class ReaderConnection {
 public:
  explicit ReaderConnection(sqlite3* db) : _connection(db) {}
  ReaderConnection(ReaderConnection&& other) noexcept = default;
  ReaderConnection& operator=(ReaderConnection&&) = delete;
  Connection& get() { return _connection; }

 private:
  Connection _connection;
};

// Read-only: a reader can never write to the library, whatever it runs. None when the file
// cannot be opened.
std::optional<ReaderConnection> openReader(const QString& path);

}  // namespace zentu
