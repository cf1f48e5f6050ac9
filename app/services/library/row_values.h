// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads of NOT NULL columns: a NULL where the schema forbids one is a broken row and fails
// with the column's name instead of passing a made-up value on.

#include "app/services/library/sqlite.h"

#include <sqlite3.h>

namespace zentu {

inline qint64 requiredIntegerColumn(const SqlRow& row, const QString& name) {
  const auto value = row.integer(name);
  if (!value) throw DatabaseException(SQLITE_MISMATCH, QStringLiteral("column %1 is NULL").arg(name));
  return *value;
}

inline double requiredRealColumn(const SqlRow& row, const QString& name) {
  const auto value = row.real(name);
  if (!value) throw DatabaseException(SQLITE_MISMATCH, QStringLiteral("column %1 is NULL").arg(name));
  return *value;
}

inline QString requiredTextColumn(const SqlRow& row, const QString& name) {
  const auto value = row.text(name);
  if (!value) throw DatabaseException(SQLITE_MISMATCH, QStringLiteral("column %1 is NULL").arg(name));
  return *value;
}

}  // namespace zentu
