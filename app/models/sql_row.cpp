// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/sql_row.h"

// Only for its result codes: a failed read carries the code SQLite gives the same failure.
#include <sqlite3.h>

namespace zentu {

// Builds the exception for database failures and reads typed values out of a result row. Each
// typed read finds its column through value(), gives none for NULL, returns a copy when the kind
// fits and otherwise throws a mismatch that names the column. Rows can share one set of column
// names, while each holds its own values.
DatabaseException::DatabaseException(int code, const QString& message)
    : std::runtime_error(QStringLiteral("SQLite error %1: %2").arg(code).arg(message).toStdString()),
      _code(code),
      _message(message) {}

// ---- SqlRow

SqlRow::SqlRow(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values)
    : _columns(std::move(columns)), _values(std::move(values)) {}

// The reference points into this row and must not outlive it. The position found in the index is
// used unchecked, so the row needs a value for every indexed column.
const SqlValue& SqlRow::value(const QString& name) const {
  const auto it = _columns->index.constFind(name);
  if (it == _columns->index.cend()) {
    throw DatabaseException(SQLITE_ERROR, QStringLiteral("no column named %1 in the result").arg(name));
  }
  return _values[static_cast<size_t>(*it)];
}

namespace {

// Being noreturn lets the typed reads end with this call without a return value.
[[noreturn]] void throwKindMismatch(const QString& name, const char* expected) {
  throw DatabaseException(SQLITE_MISMATCH,
                          QStringLiteral("column %1 does not hold %2").arg(name, QString::fromLatin1(expected)));
}

}  // namespace

std::optional<qint64> SqlRow::integer(const QString& name) const {
  const SqlValue& v = value(name);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  // Reals are not converted: a stored 3.0 throws here, whereas real() accepts a stored 3.
  if (const auto* i = std::get_if<qint64>(&v)) return *i;
  throwKindMismatch(name, "an integer");
}

// Integers beyond 2^53 may be rounded when widened to double.
std::optional<double> SqlRow::real(const QString& name) const {
  const SqlValue& v = value(name);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // A REAL column keeps whole numbers as integers when they were bound as such.
  if (const auto* i = std::get_if<qint64>(&v)) return static_cast<double>(*i);
  throwKindMismatch(name, "a number");
}

std::optional<QString> SqlRow::text(const QString& name) const {
  const SqlValue& v = value(name);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  throwKindMismatch(name, "text");
}

std::optional<QByteArray> SqlRow::bytes(const QString& name) const {
  const SqlValue& v = value(name);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  if (const auto* b = std::get_if<QByteArray>(&v)) return *b;
  throwKindMismatch(name, "bytes");
}

}  // namespace zentu
