// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A row as the store reads it: values as SQLite keeps them (null, integer, real, text or bytes),
// addressed by column name or position, and the failure that reading a row shares with every
// other store operation. Records may hold rows (a ranked search hit keeps its candidate row);
// the SQLite layer (app/services/library/sqlite.h) makes them.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace zentu {

// Every SQLite failure: the (extended) result code and SQLite's message.
class DatabaseException : public std::runtime_error {
 public:
  DatabaseException(int code, const QString& message);
  int code() const { return _code; }
  // The primary result code (SQLITE_CONSTRAINT for every constraint failure, and so on).
  int primaryCode() const { return _code & 0xFF; }
  const QString& message() const { return _message; }

 private:
  int _code;
  QString _message;
};

// A value as SQLite keeps it: null, integer, real, text or bytes.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

inline SqlValue toSqlValue(std::nullptr_t) { return std::monostate{}; }
inline SqlValue toSqlValue(int v) { return static_cast<qint64>(v); }
inline SqlValue toSqlValue(qint64 v) { return v; }
inline SqlValue toSqlValue(double v) { return v; }
inline SqlValue toSqlValue(bool v) { return static_cast<qint64>(v ? 1 : 0); }
inline SqlValue toSqlValue(const QString& v) { return v; }
inline SqlValue toSqlValue(const char* v) { return QString::fromUtf8(v); }
inline SqlValue toSqlValue(const QByteArray& v) { return v; }
inline SqlValue toSqlValue(const SqlValue& v) { return v; }
template <typename T>
SqlValue toSqlValue(const std::optional<T>& v) {
  return v ? toSqlValue(*v) : SqlValue{};
}

// One result row: values addressed by column name or position.
class SqlRow {
 public:
  struct Columns {
    std::vector<QString> names;
    QHash<QString, int> index;
  };

  SqlRow(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values);

  const std::vector<QString>& columnNames() const { return _columns->names; }
  const std::vector<SqlValue>& values() const { return _values; }
  bool has(const QString& name) const { return _columns->index.contains(name); }
  // The value of a column; an unknown name is a programming error and throws.
  const SqlValue& value(const QString& name) const;

  // Typed reads: absent for NULL; a value of another kind throws with the column's name.
  std::optional<qint64> integer(const QString& name) const;
  std::optional<double> real(const QString& name) const;
  std::optional<QString> text(const QString& name) const;
  std::optional<QByteArray> bytes(const QString& name) const;

 private:
  std::shared_ptr<const Columns> _columns;
  std::vector<SqlValue> _values;
};

}  // namespace zentu
