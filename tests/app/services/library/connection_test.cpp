// SPDX-License-Identifier: GPL-3.0-or-later
// A connection's cache of prepared statements: kept and reused, handed back clean however its
// last borrower left it, never shared by two borrowers at once, bounded, right after a schema
// change, and finalized when the connection closes.

#include "app/services/library/connection.h"
#include "app/services/library/sqlite.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace zentu::testing {
namespace {

sqlite3* openRaw(const QString& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path.toStdString();
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

// The SQL of every statement prepared on the connection and not yet finalized.
std::multiset<std::string> liveStatements(const Connection& connection) {
  std::multiset<std::string> texts;
  for (sqlite3_stmt* st = sqlite3_next_stmt(connection.handle(), nullptr); st != nullptr;
       st = sqlite3_next_stmt(connection.handle(), st)) {
    texts.insert(sqlite3_sql(st));
  }
  return texts;
}

std::vector<qint64> integers(Statement& st) {
  std::vector<qint64> values;
  while (st.step()) values.push_back(st.columnInt64(0));
  return values;
}

class ConnectionTest : public ::testing::Test {
 protected:
  Connection connection{openRaw(QStringLiteral(":memory:"))};

  void SetUp() override {
    execSql(connection.handle(), QStringLiteral("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT UNIQUE);"
                                                "INSERT INTO t (a, b) VALUES (1, 'one'), (2, 'two'), (3, 'three');"));
  }

  std::vector<qint64> column(const QString& sql) {
    Statement st(connection, sql);
    return integers(st);
  }
};

TEST_F(ConnectionTest, AStatementIsPreparedOnceAndKeptBetweenUses) {
  const QString sql = QStringLiteral("SELECT a FROM t WHERE a >= ? ORDER BY a");
  for (qint64 from = 1; from <= 3; ++from) {
    Statement st(connection, sql);
    st.bindAll(from);
    EXPECT_EQ(integers(st).size(), static_cast<std::size_t>(4 - from));
  }
  EXPECT_EQ(liveStatements(connection), std::multiset<std::string>{sql.toStdString()});
  EXPECT_EQ(connection.cachedStatements(), 1U);
}

// However the last borrower left the statement (rows unread, parameters bound, a failed step, an
// exception in the middle of its rows), the next one finds it as prepared: from its first row, and
// with every parameter it does not bind NULL.
TEST_F(ConnectionTest, TheNextBorrowerFindsTheStatementResetAndUnbound) {
  const QString select = QStringLiteral("SELECT a, ?1 IS NULL FROM t WHERE a BETWEEN COALESCE(?2, 1) AND 3 ORDER BY a");
  const QString insert = QStringLiteral("INSERT INTO t (b) VALUES (?)");
  struct Case {
    const char* name;
    QString sql;
    std::function<void(Statement&)> leave;
  };
  const std::vector<Case> cases{
      {"one row of three read", select,
       [](Statement& st) {
         st.bindAll(QStringLiteral("x"), qint64{2});
         ASSERT_TRUE(st.step());
       }},
      {"bound, never stepped", select, [](Statement& st) { st.bindAll(QStringLiteral("x"), qint64{3}); }},
      {"a step that failed", insert,
       [](Statement& st) {
         st.bindAll(QStringLiteral("two"));
         EXPECT_THROW(st.run(), DatabaseException) << "the text is taken";
       }},
      {"an exception among its rows", select,
       [](Statement& st) {
         st.bindAll(QStringLiteral("x"), qint64{1});
         try {
           while (st.step()) throw std::runtime_error("a reader failed");
         } catch (const std::runtime_error&) {
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Statement st(connection, c.sql);
      c.leave(st);
    }
    Statement st(connection, c.sql);
    if (c.sql == select) {
      std::vector<std::pair<qint64, qint64>> rows;
      while (st.step()) rows.emplace_back(st.columnInt64(0), st.columnInt64(1));
      EXPECT_EQ(rows, (std::vector<std::pair<qint64, qint64>>{{1, 1}, {2, 1}, {3, 1}}));
    } else {
      // Unbound, the value is NULL, which a UNIQUE column takes; a kept "two" would fail again.
      EXPECT_NO_THROW(st.run());
      EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM t WHERE b IS NULL")), std::vector<qint64>{1});
    }
  }
}

// The same text borrowed while it runs (a look-up for each row of a walk of the same query) gets a
// statement of its own: neither borrower resets the other's.
TEST_F(ConnectionTest, TheSameTextUsedWhileItRunsGetsAStatementOfItsOwn) {
  const QString sql = QStringLiteral("SELECT a FROM t ORDER BY a");
  Statement outer(connection, sql);
  std::vector<qint64> walked;
  // Bounded: an outer walk reset by the inner one would start again for ever.
  while (walked.size() < 10 && outer.step()) {
    walked.push_back(outer.columnInt64(0));
    EXPECT_EQ(column(sql), (std::vector<qint64>{1, 2, 3})) << "inside row " << walked.back();
  }
  EXPECT_EQ(walked, (std::vector<qint64>{1, 2, 3}));
  EXPECT_EQ(connection.cachedStatements(), 1U) << "the inner statements were not kept";
}

// The cache keeps at most its capacity, dropping the statement used least recently.
TEST(ConnectionCache, KeepsItsCapacityDroppingTheLeastRecentlyUsed) {
  Connection connection(openRaw(QStringLiteral(":memory:")), 3);
  const auto sqlOf = [](int n) { return QStringLiteral("SELECT %1").arg(n); };
  const auto use = [&](int n) {
    Statement st(connection, sqlOf(n));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.columnInt64(0), n);
  };
  for (int n : {1, 2, 3, 1, 4, 5}) use(n);
  EXPECT_EQ(liveStatements(connection), (std::multiset<std::string>{"SELECT 1", "SELECT 4", "SELECT 5"}));

  // A borrowed statement is not dropped, though it is the least recently used.
  Statement held(connection, sqlOf(1));
  for (int n = 6; n <= 20; ++n) use(n);
  EXPECT_EQ(connection.cachedStatements(), 3U);
  EXPECT_EQ(liveStatements(connection).count("SELECT 1"), 1U);
  ASSERT_TRUE(held.step());
  EXPECT_EQ(held.columnInt64(0), 1);
}

// A statement cached before the schema changed under it runs on the schema as it is now.
TEST_F(ConnectionTest, ACachedStatementFollowsASchemaChange) {
  struct Case {
    const char* name;
    QString sql;
    QString change;
    std::vector<qint64> before;
    std::vector<qint64> after;
  };
  const std::vector<Case> cases{
      {"a column added", QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('t')"),
       QStringLiteral("ALTER TABLE t ADD COLUMN c INTEGER"), {2}, {3}},
      // The migrations read a table's columns so: SQLite writes such a pragma's rows into the
      // statement when it prepares it, and prepares it again after the change.
      {"a column added, read by a pragma", QStringLiteral("PRAGMA table_info(t)"),
       QStringLiteral("ALTER TABLE t ADD COLUMN d TEXT"), {0, 1, 2}, {0, 1, 2, 3}},
      {"a table dropped and made anew", QStringLiteral("SELECT * FROM u ORDER BY 1"),
       QStringLiteral("DROP TABLE u; CREATE TABLE u (x INTEGER); INSERT INTO u VALUES (7), (8);"), {5}, {7, 8}},
      {"an index made", QStringLiteral("SELECT a FROM t WHERE b = 'two'"),
       QStringLiteral("CREATE INDEX t_b ON t (b, a)"), {2}, {2}},
      {"a view changed", QStringLiteral("SELECT * FROM v ORDER BY 1"),
       QStringLiteral("DROP VIEW v; CREATE VIEW v AS SELECT a FROM t WHERE a > 1"), {1, 2, 3}, {2, 3}},
  };
  execSql(connection.handle(), QStringLiteral("CREATE TABLE u (x INTEGER); INSERT INTO u VALUES (5);"
                                              "CREATE VIEW v AS SELECT a FROM t;"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(column(c.sql), c.before);
    execSql(connection.handle(), c.change);
    EXPECT_EQ(column(c.sql), c.after);
  }

  // A table gone: the statement fails as SQLite says, and runs again once the table is back.
  const QString sql = QStringLiteral("SELECT x FROM w");
  execSql(connection.handle(), QStringLiteral("CREATE TABLE w (x INTEGER); INSERT INTO w VALUES (1);"));
  EXPECT_EQ(column(sql), std::vector<qint64>{1});
  execSql(connection.handle(), QStringLiteral("DROP TABLE w"));
  EXPECT_THROW(column(sql), DatabaseException);
  execSql(connection.handle(), QStringLiteral("CREATE TABLE w (x INTEGER); INSERT INTO w VALUES (2);"));
  EXPECT_EQ(column(sql), std::vector<qint64>{2});
}

// Closing finalizes what the cache holds, so the file is closed for real: SQLite removes the
// write-ahead journal only when the last connection to it closes, and keeps a connection with a
// statement left open (a statement borrowed over the close is finalized when it goes).
TEST(ConnectionClose, FinalizesTheCachedStatementsAndClosesTheFile) {
  for (const bool borrowedOverClose : {false, true}) {
    SCOPED_TRACE(borrowedOverClose ? "a statement borrowed over the close" : "every statement given back");
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library.db"));
    Connection connection(openRaw(path));
    execSql(connection.handle(), QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER);"));
    {
      Statement insert(connection, QStringLiteral("INSERT INTO t VALUES (?)"));
      insert.bindAll(qint64{1});
      insert.run();
    }
    std::optional<Statement> borrowed;
    if (borrowedOverClose) borrowed.emplace(connection, QStringLiteral("SELECT a FROM t"));
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
    connection.close();
    EXPECT_EQ(QFile::exists(path + QStringLiteral("-wal")), borrowedOverClose);
    if (borrowedOverClose) {
      ASSERT_TRUE(borrowed->step()) << "a borrowed statement runs to its end";
      borrowed.reset();
      EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    }
  }
}

}  // namespace
}  // namespace zentu::testing
