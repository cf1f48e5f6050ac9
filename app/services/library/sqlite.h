#pragma once

// A thin layer over SQLite's C API: failures as exceptions with SQLite's code and message,
// statements that finalize themselves, and values as SQLite stores them.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

// A prepared statement, finalized when it goes out of scope (also on failure).
class Statement {
 public:
  Statement(sqlite3* db, const QString& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds positional parameter `index` (1-based).
  void bind(int index, const SqlValue& value);
  // Binds the values to parameters 1..n in order.
  template <typename... Args>
  Statement& bindAll(const Args&... args) {
    int index = 0;
    (bind(++index, toSqlValue(args)), ...);
    return *this;
  }
  void bindList(const std::vector<SqlValue>& values);

  // Steps once: true while a row is ready.
  bool step();
  // Runs to the end, ignoring rows.
  void run();
  void reset();

  SqlRow row() const;
  std::vector<SqlRow> allRows();
  std::optional<SqlRow> firstRow();

  int columnCount() const;
  bool isNull(int column) const;
  qint64 columnInt64(int column) const;
  double columnDouble(int column) const;
  QString columnText(int column) const;
  QByteArray columnBytes(int column) const;
  // The column's bytes where SQLite holds them, without a copy: valid only until the next
  // step, reset or read of the same column in another type.
  std::span<const std::byte> columnBlobView(int column) const;

 private:
  SqlValue _columnValue(int column) const;
  std::shared_ptr<const SqlRow::Columns> _columnsInfo() const;

  sqlite3* _db;
  sqlite3_stmt* _stmt = nullptr;
  mutable std::shared_ptr<const SqlRow::Columns> _columns;
};

// Runs SQL text without parameters (several statements allowed).
void execSql(sqlite3* db, const QString& sql);

// Throws the connection's last error when `rc` is not a success code.
void checkSqlite(sqlite3* db, int rc);

// Binding of a list of ids as one parameter: "id IN (SELECT value FROM json_each(?))" takes
// any number of ids without reaching SQLite's limit on bound parameters.
QString idListJson(const std::vector<qint64>& ids);

}  // namespace zentu
