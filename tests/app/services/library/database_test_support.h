// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared helpers for store tests: a fresh in-memory library on a manual clock, a temporary
// folder for file-backed libraries, and a quick way to make media items.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zentu::testing {

class MemoryLibraryTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);

  // One integer from a SELECT.
  qint64 scalar(const QString& sql, const std::vector<SqlValue>& parameters = {}) {
    const auto rows = db->rawSelect(sql, parameters);
    if (rows.empty() || rows.front().values().empty()) return -1;
    return rows.front().integer(rows.front().columnNames().front()).value_or(-1);
  }
};

inline MediaItem makeMedia(const QString& path, const QString& hash = QStringLiteral("h"),
                           const QString& type = QStringLiteral("image"), qint64 indexedAt = 1'700'000'000) {
  MediaItem item;
  item.filePath = path;
  item.fileHash = hash;
  item.mediaType = type;
  item.indexedAt = indexedAt;
  return item;
}

// A library file in a temporary folder that outlives single opens.
class FileLibraryTest : public ::testing::Test {
 protected:
  ManualClock clock;
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("zentu.db")); }
  std::unique_ptr<DatabaseService> openAt(int version = DatabaseService::kSchemaVersion) {
    return DatabaseService::_openAtSync(path(), clock, version);
  }
};

}  // namespace zentu::testing
