// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/sqlite.h"

#include "app/utils/native_path.h"

#include <sqlite3.h>

namespace zentu {

// Wraps SQLite's C calls so that a failure becomes a DatabaseException and a prepared statement is
// released with its scope. A Statement gets its handle from prepareStatement or borrows one from a
// Connection; values are then bound, step() moves to a row, and the column readers take values
// from that row. Bind, step and prepare results pass through checkSqlite, while execSql builds its
// own exception. Column reads mean something only after step() has returned true.
void checkSqlite(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  if (db == nullptr) throw DatabaseException(rc, QString::fromUtf8(sqlite3_errstr(rc)));
  // SQLite keeps only the latest error of a connection, so this must run before another call on db
  // replaces it. The extended code is thrown instead of rc because it is more specific.
  throw DatabaseException(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

void execSql(sqlite3* db, const QString& sql) {
  if (db == nullptr) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("the database is closed"));
  char* error = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  const int rc = sqlite3_exec(db, utf8.constData(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    QString message = error != nullptr ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
    // The error text belongs to the caller and is already copied into message; freeing null does
    // nothing.
    sqlite3_free(error);
    throw DatabaseException(sqlite3_extended_errcode(db), message);
  }
}

void turnOffSqliteAllocationCounters() {
  // The static local makes the call run once even when threads arrive together, which matters
  // because sqlite3_config is not thread-safe.
  static const int kConfigured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)kConfigured;
}

void keepTemporaryTablesInMemory(sqlite3* db) { sqlite3_exec(db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr); }

QString idListJson(const std::vector<qint64>& ids) {
  QString json;
  // Eight characters per id is only an estimate: ids 7 and 12 reserve 18 and fill "[7,12]", and
  // longer ids just make the string grow. An empty list gives "[]", from which json_each yields no
  // rows.
  json.reserve(static_cast<qsizetype>(ids.size() * 8 + 2));
  json += u'[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) json += u',';
    json += QString::number(ids[i]);
  }
  json += u']';
  return json;
}

// ---- Statement

sqlite3_stmt* prepareStatement(sqlite3* db, const QString& sql, unsigned flags) {
  if (db == nullptr) throw DatabaseException(SQLITE_MISUSE, QStringLiteral("the database is closed"));
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db, utf8.constData(), static_cast<int>(utf8.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // A failed prepare leaves stmt null, so this does nothing and the connection's error is still
    // there for checkSqlite to read.
    sqlite3_finalize(stmt);
    checkSqlite(db, rc);
  }
  return stmt;
}

Statement::Statement(sqlite3* db, const QString& sql) : _db(db), _stmt(prepareStatement(db, sql, 0)) {}

Statement::Statement(Connection& connection, const QString& sql) : _db(connection.handle()) {
  const Connection::Borrowed borrowed = connection._borrow(sql);
  _stmt = borrowed.stmt;
  _cached = borrowed.entry;
}

Statement::~Statement() {
  // The cache entry decides who owns the handle: a borrowed statement goes back to its connection
  // and must not be finalized here.
  if (_cached != nullptr) {
    Connection::_giveBack(_cached);
  } else {
    sqlite3_finalize(_stmt);
  }
}

// SQLite refuses to bind while a statement is part way through its rows, so call reset() before
// binding again.
void Statement::bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(_stmt, index);
  } else if (const auto* i = std::get_if<qint64>(&value)) {
    rc = sqlite3_bind_int64(_stmt, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(_stmt, index, *d);
  } else if (const auto* s = std::get_if<QString>(&value)) {
    // File paths may hold bytes that are not UTF-8; SQLite keeps text as the bytes it is given.
    const QByteArray utf8 = encodeUtf8KeepingBytes(*s);
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call; utf8 is gone at the end of
    // this branch, long before the statement is stepped.
    rc = sqlite3_bind_text64(_stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                             SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* b = std::get_if<QByteArray>(&value)) {
    // A zero-length blob is still a blob, not NULL.
    rc = sqlite3_bind_blob64(_stmt, index, b->isEmpty() ? "" : b->constData(),
                             static_cast<sqlite3_uint64>(b->size()), SQLITE_TRANSIENT);
  }
  checkSqlite(_db, rc);
}

void Statement::bindList(const std::vector<SqlValue>& values) {
  // SQLite numbers parameters from 1, so values[0] goes to parameter 1. An empty list leaves the
  // bindings as they are.
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
  const int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result, a busy database included, throws here, so false from step() means only that
  // the rows are finished.
  checkSqlite(_db, rc);
  return false;
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(_stmt);
  // sqlite3_reset keeps the bound values, so they are cleared separately; a parameter not bound
  // again then reads as NULL.
  sqlite3_clear_bindings(_stmt);
}

int Statement::columnCount() const { return sqlite3_column_count(_stmt); }
SqlType Statement::columnType(int column) const {
  switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_INTEGER: return SqlType::integer;
    case SQLITE_FLOAT: return SqlType::real;
    case SQLITE_TEXT: return SqlType::text;
    case SQLITE_BLOB: return SqlType::bytes;
    default: return SqlType::null;
  }
}

bool Statement::isNull(int column) const { return sqlite3_column_type(_stmt, column) == SQLITE_NULL; }
qint64 Statement::columnInt64(int column) const { return sqlite3_column_int64(_stmt, column); }
double Statement::columnDouble(int column) const { return sqlite3_column_double(_stmt, column); }

QString Statement::columnText(int column) const {
  // The text is asked for before its length because this call may convert the value, and the
  // length must be that of the converted bytes. A NULL column gives a null pointer and length 0,
  // hence the separate check in columnOptionalText.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
  return decodeUtf8KeepingBytes(QByteArrayView(text, sqlite3_column_bytes(_stmt, column)));
}

std::optional<QString> Statement::columnOptionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return columnText(column);
}

QByteArray Statement::columnBytes(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
  return QByteArray(data, sqlite3_column_bytes(_stmt, column));
}

std::span<const std::byte> Statement::columnBlobView(int column) const {
  // The pointer first, then the length: SQLite's documented order for an unconverted read.
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(_stmt, column));
  const int size = sqlite3_column_bytes(_stmt, column);
  // NULL and a zero-length blob both come back as an empty span; isNull() tells them apart.
  if (data == nullptr || size <= 0) return {};
  return {data, static_cast<size_t>(size)};
}

std::string_view Statement::columnTextView(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(_stmt, column))};
}

SqlValue Statement::_columnValue(int column) const {
  // The stored type is read before any value, since SQLite leaves the type undefined once a read
  // has converted the column.
  switch (columnType(column)) {
    case SqlType::integer: return columnInt64(column);
    case SqlType::real: return columnDouble(column);
    case SqlType::text: return columnText(column);
    case SqlType::bytes: return columnBytes(column);
    case SqlType::null: break;
  }
  return std::monostate{};
}

std::shared_ptr<const SqlRow::Columns> Statement::_columnsInfo() const {
  // Names are gathered on the first row and shared by later ones, so a large result holds one copy
  // of them, and rows can outlive the statement.
  if (!_columns) {
    auto columns = std::make_shared<SqlRow::Columns>();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
      QString name = QString::fromUtf8(sqlite3_column_name(_stmt, i));
      // With a repeated name the last column wins, as in a map filled in column order.
      columns->index.insert(name, i);
      columns->names.push_back(std::move(name));
    }
    _columns = std::move(columns);
  }
  return _columns;
}

SqlRow Statement::row() const {
  const int count = columnCount();
  std::vector<SqlValue> values;
  values.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) values.push_back(_columnValue(i));
  return SqlRow(_columnsInfo(), std::move(values));
}

std::vector<SqlRow> Statement::allRows() {
  return collect([](const Statement& st) { return st.row(); });
}

std::optional<SqlRow> Statement::firstRow() {
  // Steps once and leaves the statement on that row, so reset() is needed before it is used again.
  if (!step()) return std::nullopt;
  return row();
}

}  // namespace zentu
