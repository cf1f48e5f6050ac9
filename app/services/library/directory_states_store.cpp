// SPDX-License-Identifier: GPL-3.0-or-later
// The kept states of directories below the scan folders: the table, the triggers that forget
// them when the folders change, and their reads and writes.

#include "app/services/library/database_service.h"
#include "app/services/library/directory_states.h"
#include "app/services/library/sqlite.h"

#include <bit>

namespace zentu {
namespace {

// The folder ?1 itself and the paths below it: from ?2 ("F/") up to, not including, ?3 ("F0")
// in SQLite's binary text order (a range of the primary key).
const QString kDirectoryAtOrUnder = QStringLiteral("(path = ?1 OR (path >= ?2 AND path < ?3))");

QString directoryKey(const QString& folder) {
  return folder.size() > 1 && folder.endsWith(u'/') ? folder.chopped(1) : folder;
}

// Binds the folder to the parameters of kDirectoryAtOrUnder.
void bindAtOrUnder(Statement& statement, const QString& folder) {
  const QString key = directoryKey(folder);
  const QString stem = key == u'/' ? QString() : key;
  statement.bindAll(key, stem + u'/', stem + u'0');
}

// Device and inode numbers are unsigned 64-bit; SQLite keeps them in its signed integers.
qint64 storedNumber(std::uint64_t number) { return std::bit_cast<qint64>(number); }
std::uint64_t numberFromStore(qint64 value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace

void installDirectoryStates(Connection& db) {
  execSql(db.handle(), QStringLiteral(
                  "CREATE TABLE IF NOT EXISTS directory_states ("
                  "path TEXT PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL, "
                  "modified_ns INTEGER NOT NULL, changed_ns INTEGER NOT NULL, checked_at INTEGER NOT NULL"
                  ") WITHOUT ROWID;"
                  "CREATE TRIGGER IF NOT EXISTS directory_states_forget_on_folder_insert AFTER INSERT ON scan_folders "
                  "BEGIN DELETE FROM directory_states; END;"
                  "CREATE TRIGGER IF NOT EXISTS directory_states_forget_on_folder_delete AFTER DELETE ON scan_folders "
                  "BEGIN DELETE FROM directory_states; END;"
                  "CREATE TRIGGER IF NOT EXISTS directory_states_forget_on_folder_update "
                  "AFTER UPDATE OF path, is_private ON scan_folders "
                  "WHEN OLD.path IS NOT NEW.path OR OLD.is_private IS NOT NEW.is_private "
                  "BEGIN DELETE FROM directory_states; END;"));
}

std::vector<DirectoryState> DatabaseService::getDirectoryStatesUnder(const QString& folder) {
  Statement st(_db, QStringLiteral("SELECT path, device, inode, modified_ns, changed_ns, checked_at "
                                   "FROM directory_states WHERE ") +
                        kDirectoryAtOrUnder);
  bindAtOrUnder(st, folder);
  return st.collect([](const Statement& row) {
    return DirectoryState{row.columnText(0),
                          DirectoryStamp{numberFromStore(row.columnInt64(1)), numberFromStore(row.columnInt64(2)),
                                         row.columnInt64(3), row.columnInt64(4)},
                          row.columnInt64(5)};
  });
}

bool DatabaseService::updateDirectoryStates(const std::vector<DirectoryState>& kept, const QStringList& forgotten,
                                            const std::optional<std::vector<ScanFolder>>& whileFolders) {
  if (kept.empty() && forgotten.isEmpty()) return true;
  bool written = false;
  runInTransaction([&] {
    if (whileFolders && listScanFolders() != *whileFolders) return;
    written = true;
    Statement put(_db, QStringLiteral("INSERT OR REPLACE INTO directory_states "
                                      "(path, device, inode, modified_ns, changed_ns, checked_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?)"));
    for (const DirectoryState& state : kept) {
      put.bindAll(state.path, storedNumber(state.stamp.device), storedNumber(state.stamp.inode), state.stamp.modifiedNs,
                  state.stamp.changedNs, state.checkedAt);
      put.run();
      put.reset();
    }
    Statement drop(_db, QStringLiteral("DELETE FROM directory_states WHERE path = ?"));
    for (const QString& path : forgotten) {
      drop.bindAll(path);
      drop.run();
      drop.reset();
    }
  });
  return written;
}

void DatabaseService::forgetDirectoryStatesUnder(const QStringList& folders) {
  if (folders.isEmpty()) return;
  runInTransaction([&] {
    Statement drop(_db, QStringLiteral("DELETE FROM directory_states WHERE ") + kDirectoryAtOrUnder);
    for (const QString& folder : folders) {
      bindAtOrUnder(drop, folder);
      drop.run();
      drop.reset();
    }
  });
}

void DatabaseService::moveDirectoryStatesUnder(const QString& from, const QString& to) {
  // States at the new name can only be stale: a folder is renamed onto an empty one or none.
  Statement stale(_db, QStringLiteral("DELETE FROM directory_states WHERE ") + kDirectoryAtOrUnder);
  bindAtOrUnder(stale, to);
  stale.run();
  Statement move(_db, QStringLiteral("UPDATE directory_states SET path = ?4 || substr(path, length(?1) + 1) WHERE ") +
                          kDirectoryAtOrUnder);
  bindAtOrUnder(move, from);
  move.bind(4, toSqlValue(directoryKey(to)));
  move.run();
}

}  // namespace zentu
