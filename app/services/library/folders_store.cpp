// SPDX-License-Identifier: GPL-3.0-or-later
// The folders the user chose to index: their rows, the private and cloud switches, which folder
// holds a file, the removal of media that no folder covers any more (with their cached
// thumbnails), first-scan tracking and the rebase of stored thumbnail paths.

#include "app/services/library/folder_clause.h"
#include "app/services/library/database_service.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>

namespace zentu {
namespace {

const QString kFoldersTag = QStringLiteral("folders");

// A symbolic link chain longer than this is treated as a loop.
constexpr int kMaxLinkHops = 40;

bool isSeparator(QChar c) { return c == u'/' || c == u'\\'; }

// The folder's path without trailing separators, as folderClause() compares it.
QString folderStem(const QString& folder) {
  qsizetype end = folder.size();
  while (end > 0 && isSeparator(folder.at(end - 1))) --end;
  return folder.left(end);
}

// folderClause() in C++: the file lies inside the folder when its path starts with the folder's
// path followed by a separator. Exact: case counts and no character is a wildcard.
bool liesInside(const QString& file, const QString& folder) {
  const QString stem = folderStem(folder);
  return file.size() > stem.size() && file.startsWith(stem) && isSeparator(file.at(stem.size()));
}

// The spelling of an absolute path with its symbolic links resolved as far as the file system
// allows. Unlike a canonical path it also exists for a file or folder that is gone (a missing
// tail stays as written) or that lies behind a dangling link (an unmounted disk), so a row is
// never taken for an orphan only because its target is unreachable right now.
QString resolvedSpelling(const QString& path, int& hops) {
  if (!path.startsWith(u'/')) return path;
  const QString trimmed = path.size() > 1 ? folderStem(path) : path;
  if (trimmed.isEmpty()) return QStringLiteral("/");
  const QFileInfo info(trimmed);
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  if (info.isSymLink()) {
    if (++hops > kMaxLinkHops) return trimmed;
    return resolvedSpelling(QDir::cleanPath(info.symLinkTarget()), hops);
  }
  const qsizetype slash = trimmed.lastIndexOf(u'/');
  if (slash <= 0) return trimmed;
  const QString parent = resolvedSpelling(trimmed.left(slash), hops);
  return (parent == QStringLiteral("/") ? QString() : parent) + trimmed.mid(slash);
}

QString resolvedSpelling(const QString& path) {
  int hops = 0;
  return resolvedSpelling(path, hops);
}

// Where a file lies with the links of its folder resolved. The file name itself is kept: a file
// that is a link to somewhere else still lies where its link is. Folders are resolved once per
// call, since a removal or prune meets many files of the same folder.
QString resolvedLocation(const QString& file, QHash<QString, QString>& resolvedFolders) {
  const qsizetype slash = file.lastIndexOf(u'/');
  if (slash <= 0 || !file.startsWith(u'/')) return file;
  const QString folder = file.left(slash);
  auto it = resolvedFolders.constFind(folder);
  if (it == resolvedFolders.cend()) it = resolvedFolders.insert(folder, resolvedSpelling(folder));
  return (*it == QStringLiteral("/") ? QString() : *it) + file.mid(slash);
}

// Every spelling under which media of the folders may be stored: each folder's path as the user
// picked it and as its links resolve.
QStringList folderSpellings(const std::vector<ScanFolder>& folders) {
  QStringList spellings;
  for (const ScanFolder& folder : folders) {
    spellings << folder.path;
    const QString resolved = resolvedSpelling(folder.path);
    if (resolved != folderStem(folder.path)) spellings << resolved;
  }
  return spellings;
}

bool insideAny(const QString& file, const QStringList& folders) {
  return std::any_of(folders.cbegin(), folders.cend(), [&](const QString& folder) { return liesInside(file, folder); });
}

// The paths no folder covers, as ranges of the path index: a JSON list of [from, to] pairs (to
// null: no end) for kUncoveredRowsSql. Each folder F (its path without trailing separators)
// covers the paths from F + "/" up to F + "0" and from F + "\" up to F + "]" in SQLite's order
// of their UTF-8 bytes (folderRangeClause); what lies between those ranges is left. Sought as
// ranges, the prune reads the gaps alone, where testing each row against every folder passed
// over every row (0.7 s at a million items, at each start after a change of folders).
QString uncoveredPathRanges(const std::vector<ScanFolder>& folders) {
  std::vector<std::pair<QByteArray, QByteArray>> covered;
  for (const ScanFolder& folder : folders) {
    const QByteArray stem = folderStem(folder.path).toUtf8();
    covered.emplace_back(stem + '/', stem + '0');
    covered.emplace_back(stem + '\\', stem + ']');
  }
  // QByteArray orders by unsigned bytes, as SQLite orders text.
  std::sort(covered.begin(), covered.end());
  QJsonArray gaps;
  QByteArray from;  // the end of the paths covered so far; the empty text precedes every path
  for (const auto& [start, end] : covered) {
    if (from < start) gaps.append(QJsonArray{QString::fromUtf8(from), QString::fromUtf8(start)});
    from = std::max(from, end);
  }
  gaps.append(QJsonArray{QString::fromUtf8(from), QJsonValue()});
  return QString::fromUtf8(QJsonDocument(gaps).toJson(QJsonDocument::Compact));
}

// The rows whose path lies in one of uncoveredPathRanges' gaps, bound as its one parameter; the
// gaps come first (CROSS JOIN keeps that order), each sought in the path index.
const QString kUncoveredRowsSql = QStringLiteral(
    "SELECT media.id, media.file_path, media.file_hash, media.thumbnail_path, media.media_type "
    "FROM json_each(?) g CROSS JOIN media WHERE media.file_path >= json_extract(g.value, '$[0]') "
    "AND (json_extract(g.value, '$[1]') IS NULL OR media.file_path < json_extract(g.value, '$[1]'))");

// A media row picked for removal.
struct DoomedRow {
  qint64 id = 0;
  QString filePath;
  QString fileHash;
  std::optional<QString> thumbnailPath;
  QString mediaType;
};

// The SQL selects the rows that no folder covers by the stored spellings; a row whose path
// reaches one of the remaining folders only through a symbolic link (the folder picked through
// a link, or the file stored under the link's target) is still covered and stays.
std::vector<DoomedRow> selectUncovered(Connection& db, const QString& sql, const std::vector<SqlValue>& parameters,
                                       const QStringList& remainingSpellings) {
  Statement st(db, sql);
  st.bindList(parameters);
  std::vector<DoomedRow> rows;
  QHash<QString, QString> resolvedFolders;
  while (st.step()) {
    const SqlRow row = st.row();
    DoomedRow doomed{*row.integer(QStringLiteral("id")), row.text(QStringLiteral("file_path")).value_or(QString()),
                     row.text(QStringLiteral("file_hash")).value_or(QString()),
                     row.text(QStringLiteral("thumbnail_path")), row.text(QStringLiteral("media_type")).value_or(QString())};
    if (!remainingSpellings.isEmpty()) {
      if (insideAny(doomed.filePath, remainingSpellings)) continue;
      if (insideAny(resolvedLocation(doomed.filePath, resolvedFolders), remainingSpellings)) continue;
    }
    rows.push_back(std::move(doomed));
  }
  return rows;
}

// The rows that none of the folders spelt `spellings` covers, as selectUncovered judges them.
std::vector<DoomedRow> stillUncovered(std::vector<DoomedRow> rows, const QStringList& spellings) {
  QHash<QString, QString> resolvedFolders;
  std::erase_if(rows, [&](const DoomedRow& row) {
    return insideAny(row.filePath, spellings) || insideAny(resolvedLocation(row.filePath, resolvedFolders), spellings);
  });
  return rows;
}

qint64 deleteRows(Connection& db, const std::vector<DoomedRow>& rows) {
  if (rows.empty()) return 0;
  std::vector<qint64> ids;
  ids.reserve(rows.size());
  for (const DoomedRow& row : rows) ids.push_back(row.id);
  Statement st(db, QStringLiteral("DELETE FROM media WHERE id IN (SELECT value FROM json_each(?))"));
  st.bindAll(idListJson(ids));
  st.run();
  return sqlite3_changes64(db.handle());
}

bool hashStillUsed(Connection& db, const QString& hash) {
  Statement st(db, QStringLiteral("SELECT 1 FROM media WHERE file_hash = ? LIMIT 1"));
  st.bindAll(hash);
  return st.step();
}

void removeFile(const QString& path) {
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return;
  if (info.isDir() && !info.isSymLink()) return;  // never a cache file
  if (!QFile::remove(path)) logError(kFoldersTag, QStringLiteral("could not remove the cached thumbnail %1").arg(path));
}

void removeFramesFolder(const QString& path) {
  QFileInfo info(path);
  if (info.isSymLink()) {
    // A link in the cache goes, never what it points to.
    if (!QFile::remove(path)) logError(kFoldersTag, QStringLiteral("could not remove the frame link %1").arg(path));
    return;
  }
  if (!info.isDir()) return;
  if (!QDir(path).removeRecursively()) {
    logError(kFoldersTag, QStringLiteral("could not remove the frame folder %1").arg(path));
  }
}

// The stems of a hash's cache files: the upright picture and its renderings turned by one to
// three quarter turns. Each stem has a display thumbnail "<stem>.jpg" and may have an upload
// JPEG "<stem>_upload.jpg".
QStringList cacheStems(const QString& hash) {
  return {hash, hash + QStringLiteral("_r1"), hash + QStringLiteral("_r2"), hash + QStringLiteral("_r3")};
}

// Removes the cache files of deleted rows. The files are named by file hash, and rows of
// identical content share them, so they go only once no remaining row has the hash. A stored
// thumbnail path counts as a cache file only when it is named after the row's hash: a path that
// points anywhere else is never deleted. File-system failures are logged and the next row follows.
void removeCachedThumbnails(Connection& db, const std::vector<DoomedRow>& rows, const QString& thumbnailsFolder) {
  QSet<QString> handled;
  for (const DoomedRow& row : rows) {
    const QString& hash = row.fileHash;
    if (hash.isEmpty() || hash.contains(u'/') || handled.contains(hash)) continue;
    handled.insert(hash);
    if (hashStillUsed(db, hash)) continue;

    const QStringList stems = cacheStems(hash);
    QStringList folders;
    if (row.thumbnailPath && !row.thumbnailPath->isEmpty()) {
      const QFileInfo thumbnail(*row.thumbnailPath);
      if (thumbnail.isAbsolute() && thumbnail.suffix() == QStringLiteral("jpg") &&
          stems.contains(thumbnail.completeBaseName())) {
        folders << thumbnail.path();
      }
    }
    if (!thumbnailsFolder.isEmpty()) {
      const QString folder = QDir::cleanPath(thumbnailsFolder);
      if (!folders.contains(folder)) folders << folder;
    }
    for (const QString& folder : folders) {
      const QDir dir(folder);
      for (const QString& stem : stems) {
        removeFile(dir.filePath(stem + QStringLiteral(".jpg")));
        removeFile(dir.filePath(stem + QStringLiteral("_upload.jpg")));
      }
      if (row.mediaType == QStringLiteral("video")) removeFramesFolder(dir.filePath(hash + QStringLiteral("_frames")));
    }
  }
}

const QString kDoomedColumns = QStringLiteral("SELECT id, file_path, file_hash, thumbnail_path, media_type FROM media");

// With `sparesOneFolder`, the folder whose id is bound as the statement's first parameter counts
// as gone already.
QString notUnderAnyFolderSql(bool sparesOneFolder = false) {
  return QStringLiteral("NOT EXISTS (SELECT 1 FROM scan_folders sf WHERE %1%2)")
      .arg(sparesOneFolder ? QStringLiteral("sf.id IS NOT ?1 AND ") : QString(),
           folderClause(QStringLiteral("media.file_path"), QStringLiteral("sf.path")));
}

// The removed folder's media may be stored under the spelling the user picked or under the one
// its links resolve to; the test reads them as a JSON list bound to its parameter.
QStringList removedSpellings(const QString& folderPath) {
  QStringList removed{folderPath};
  const QString resolved = resolvedSpelling(folderPath);
  if (resolved != folderStem(folderPath)) removed << resolved;
  return removed;
}

QString underRemovedFolderSql() {
  return QStringLiteral("EXISTS (SELECT 1 FROM json_each(?) AS removed WHERE %1)")
      .arg(folderClause(QStringLiteral("media.file_path"), QStringLiteral("removed.value")));
}

ScanFolder rowToScanFolder(const SqlRow& row) {
  ScanFolder folder;
  folder.id = row.integer(QStringLiteral("id"));
  folder.path = row.text(QStringLiteral("path")).value_or(QString());
  folder.addedAt = row.integer(QStringLiteral("added_at")).value_or(0);
  folder.bookmarkData = row.bytes(QStringLiteral("bookmark_data"));
  folder.isPrivate = row.integer(QStringLiteral("is_private")).value_or(0) != 0;
  folder.cloudIncluded = row.integer(QStringLiteral("cloud_included")).value_or(0) != 0;
  return folder;
}

std::vector<ScanFolder> readScanFolders(Connection& db) {
  // The id breaks ties of equal times, so "the earlier folder" is always the same one.
  Statement st(db, QStringLiteral("SELECT id, path, added_at, bookmark_data, is_private, cloud_included "
                                  "FROM scan_folders ORDER BY added_at ASC, id ASC"));
  std::vector<ScanFolder> folders;
  while (st.step()) folders.push_back(rowToScanFolder(st.row()));
  return folders;
}

// What deleteMediaUnderFolder and pruneOrphanMedia together delete once the folder's row is
// gone: with other folders left, every row none of them covers (the prune takes in the removed
// folder's rows); with none left, the removed folder's rows, since the prune then deletes nothing.
qint64 countLeavingWithFolder(Connection& db, qint64 folderId) {
  std::vector<ScanFolder> remaining = readScanFolders(db);
  const auto removed = std::find_if(remaining.begin(), remaining.end(),
                                    [&](const ScanFolder& folder) { return folder.id == folderId; });
  if (removed == remaining.end()) return 0;
  const QString removedPath = removed->path;
  remaining.erase(removed);
  if (removedPath.trimmed().isEmpty() && remaining.empty()) return 0;
  const std::vector<DoomedRow> rows =
      remaining.empty()
          ? selectUncovered(db, kDoomedColumns + QStringLiteral(" WHERE ") + underRemovedFolderSql(),
                            {jsonTextList(removedSpellings(removedPath))}, {})
          : selectUncovered(db, kDoomedColumns + QStringLiteral(" WHERE ") + notUnderAnyFolderSql(true), {folderId},
                            folderSpellings(remaining));
  return static_cast<qint64>(rows.size());
}

}  // namespace

// ---- folder rows

qint64 DatabaseService::insertScanFolder(const ScanFolder& folder) {
  Statement st(_db, QStringLiteral("INSERT INTO scan_folders (path, added_at, bookmark_data, is_private, cloud_included) "
                                   "VALUES (?, ?, ?, ?, ?)"));
  st.bindAll(folder.path, folder.addedAt, folder.bookmarkData, folder.isPrivate,
             !folder.isPrivate && folder.cloudIncluded);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

std::vector<ScanFolder> DatabaseService::listScanFolders() { return readScanFolders(_db); }

qint64 DatabaseService::countScanFolders() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM scan_folders"));
  return st.step() ? st.columnInt64(0) : 0;
}

bool DatabaseService::hasAnyPrivateFolders() {
  Statement st(_db, QStringLiteral("SELECT 1 FROM scan_folders WHERE is_private = 1 LIMIT 1"));
  return st.step();
}

bool DatabaseService::deleteScanFolder(qint64 folderId) {
  Statement st(_db, QStringLiteral("DELETE FROM scan_folders WHERE id = ?"));
  st.bindAll(folderId);
  st.run();
  return sqlite3_changes(_db.handle()) > 0;
}

bool DatabaseService::setScanFolderPrivate(qint64 folderId, bool isPrivate) {
  Statement st(_db, isPrivate ? QStringLiteral("UPDATE scan_folders SET is_private = 1, cloud_included = 0 WHERE id = ?")
                              : QStringLiteral("UPDATE scan_folders SET is_private = 0 WHERE id = ?"));
  st.bindAll(folderId);
  st.run();
  return sqlite3_changes(_db.handle()) > 0;
}

bool DatabaseService::setScanFolderPath(qint64 folderId, const QString& path) {
  Statement st(_db, QStringLiteral("UPDATE scan_folders SET path = ? WHERE id = ?"));
  st.bindAll(path, folderId);
  st.run();
  return sqlite3_changes(_db.handle()) > 0;
}

bool DatabaseService::setScanFolderCloudIncluded(qint64 folderId, bool included) {
  if (included) {
    Statement check(_db, QStringLiteral("SELECT is_private FROM scan_folders WHERE id = ?"));
    check.bindAll(folderId);
    if (!check.step()) return false;
    // A NULL reads as public, like any other read of the column.
    if (!check.isNull(0) && check.columnInt64(0) != 0) return false;
  }
  Statement st(_db, QStringLiteral("UPDATE scan_folders SET cloud_included = ? WHERE id = ?"));
  st.bindAll(included, folderId);
  st.run();
  return sqlite3_changes(_db.handle()) > 0;
}

// The same exact test as the SQL folder clause, so the folder named here is one whose queries
// count the file as inside it. A file path equal to a folder's own path names that folder.
std::optional<QString> DatabaseService::resolveScanFolderPath(const QString& filePath) {
  std::optional<QString> best;
  for (const ScanFolder& folder : listScanFolders()) {
    const bool matches = filePath == folder.path || liesInside(filePath, folder.path);
    if (matches && (!best || folder.path.size() > best->size())) best = folder.path;
  }
  return best;
}

// ---- removing media that no folder covers

qint64 DatabaseService::deleteMediaUnderFolder(const QString& folderPath, const QString& thumbnailsFolder) {
  // An empty path would stand for every absolute path.
  if (folderPath.trimmed().isEmpty()) return 0;
  const QString sql =
      kDoomedColumns + QStringLiteral(" WHERE ") + underRemovedFolderSql() + QStringLiteral(" AND ") + notUnderAnyFolderSql();
  const std::vector<DoomedRow> rows =
      selectUncovered(_db, sql, {jsonTextList(removedSpellings(folderPath))}, folderSpellings(listScanFolders()));
  const qint64 deleted = deleteRows(_db, rows);
  removeCachedThumbnails(_db, rows, thumbnailsFolder);
  return deleted;
}

qint64 DatabaseService::deleteMediaAt(const QStringList& filePaths, const QString& thumbnailsFolder) {
  if (filePaths.isEmpty()) return 0;
  const std::vector<DoomedRow> rows = selectUncovered(
      _db, kDoomedColumns + QStringLiteral(" WHERE file_path IN (SELECT value FROM json_each(?))"),
      {jsonTextList(filePaths)}, {});
  const qint64 deleted = deleteRows(_db, rows);
  removeCachedThumbnails(_db, rows, thumbnailsFolder);
  return deleted;
}

qint64 DatabaseService::pruneOrphanMedia(const QString& thumbnailsFolder) {
  const std::vector<ScanFolder> folders = listScanFolders();
  // An empty folder list never empties the library.
  if (folders.empty()) return 0;
  const QStringList spellings = folderSpellings(folders);
  std::vector<DoomedRow> rows = selectUncovered(_db, kUncoveredRowsSql, {uncoveredPathRanges(folders)}, spellings);
  if (rows.empty()) return 0;
  // The selection reads every row (seconds at a million items) while other connections go on
  // writing: the folders are read again where the rows are deleted, so that a folder added
  // meanwhile keeps what it covers, and with no folder left nothing goes.
  qint64 deleted = 0;
  const auto deleteUncovered = [&] {
    const std::vector<ScanFolder> now = listScanFolders();
    if (now.empty()) {
      rows.clear();
    } else if (const QStringList nowSpellings = folderSpellings(now); nowSpellings != spellings) {
      rows = stillUncovered(std::move(rows), nowSpellings);
    }
    deleted = deleteRows(_db, rows);
  };
  if (inTransaction()) {
    deleteUncovered();
  } else {
    runInTransaction(deleteUncovered);
  }
  removeCachedThumbnails(_db, rows, thumbnailsFolder);
  return deleted;
}

qint64 DatabaseService::countMediaLeavingWithFolderAt(const QString& path, qint64 folderId) {
  Connection db = _openReader(path);
  return countLeavingWithFolder(db, folderId);
}

// ---- the start's row repair

namespace {

const QString kStartRowRepairKey = QStringLiteral("start_row_repair_done_for");
const QString kThumbnailRebaseKey = QStringLiteral("thumbnail_rebase_done_for");

// What the prune's outcome depends on besides the rows: each scan folder's id and path (and the
// thumbnails folder, as the stamp has always held it).
QString startRowRepairStamp(const std::vector<ScanFolder>& folders, const QString& thumbnailsFolder) {
  QJsonArray stamp{thumbnailsFolder};
  for (const ScanFolder& folder : folders) stamp.append(QJsonArray{folder.id.value_or(0), folder.path});
  return QString::fromUtf8(QJsonDocument(stamp).toJson(QJsonDocument::Compact));
}

}  // namespace

DatabaseService::StartRowRepairs DatabaseService::startRowRepairsDue(const QString& thumbnailsFolder) {
  const bool folderStampCurrent = _getSetting(kStartRowRepairKey) == startRowRepairStamp(listScanFolders(), thumbnailsFolder);
  // A library whose repairs an earlier build marked has no rebase stamp: the folder stamp, which
  // holds the thumbnails folder too, says whether its rebase ran with this folder.
  const std::optional<QString> rebasedFor = _getSetting(kThumbnailRebaseKey);
  return StartRowRepairs{.prune = !folderStampCurrent,
                         .rebase = rebasedFor ? *rebasedFor != thumbnailsFolder : !folderStampCurrent};
}

void DatabaseService::markStartRowRepairsDone(const QString& thumbnailsFolder) {
  _setSetting(kStartRowRepairKey, startRowRepairStamp(listScanFolders(), thumbnailsFolder));
  _setSetting(kThumbnailRebaseKey, thumbnailsFolder);
}

// ---- first scans

void DatabaseService::markInitialScanComplete(const QString& folderPath) {
  Statement st(_db, QStringLiteral("UPDATE scan_folders SET initial_scan_complete = 1 WHERE path = ?"));
  st.bindAll(folderPath);
  st.run();
}

QStringList DatabaseService::getFoldersNeedingInitialScan() {
  Statement st(_db, QStringLiteral("SELECT path FROM scan_folders WHERE initial_scan_complete = 0 "
                                   "AND path NOT LIKE 'photokit://%' ORDER BY added_at ASC, id ASC"));
  QStringList paths;
  while (st.step()) paths << st.columnText(0);
  return paths;
}

// ---- thumbnail paths

// Thumbnails are always direct children of the thumbnails folder and named by hash (never with
// a backslash), so the file name is what follows the last separator of either kind; that also
// rebases paths written with the other platform's separator.
qint64 DatabaseService::healThumbnailPathPrefixes(const QString& thumbnailsFolder) {
  QString folder = thumbnailsFolder;
  if (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);

  struct Change {
    qint64 id;
    QString stored;
    QString rebased;
  };
  std::vector<Change> changes;
  {
    // The paths that are already a file name right inside the folder are left to SQLite: it
    // passes over them without making a string of each, and they are nearly every row.
    QString sql = QStringLiteral("SELECT id, thumbnail_path FROM media WHERE thumbnail_path IS NOT NULL");
    const QString inside = folder.endsWith(u'/') ? folder : folder + u'/';
    if (!folder.isEmpty()) {
      sql += QStringLiteral(" AND NOT (length(thumbnail_path) > length(?1) AND substr(thumbnail_path, 1, length(?1)) = ?1 "
                            "AND instr(substr(thumbnail_path, length(?1) + 1), '/') = 0 "
                            "AND instr(substr(thumbnail_path, length(?1) + 1), '\\') = 0)");
    }
    Statement st(_db, sql);
    if (!folder.isEmpty()) st.bindAll(inside);
    while (st.step()) {
      const QString stored = st.columnText(1);
      const qsizetype cut = std::max(stored.lastIndexOf(u'/'), stored.lastIndexOf(u'\\'));
      const QString fileName = stored.mid(cut + 1);
      // Nothing to keep of an empty path or one that ends in a separator.
      if (fileName.isEmpty()) continue;
      const QString directory = cut < 0 ? QString() : stored.left(cut == 0 ? 1 : cut);
      if (directory == folder) continue;
      const QString rebased = folder.endsWith(u'/') ? folder + fileName : folder + u'/' + fileName;
      changes.push_back(Change{st.columnInt64(0), stored, rebased});
    }
  }
  if (changes.empty()) return 0;

  // Only a row that still holds the path read above is rewritten: a thumbnail another connection
  // wrote meanwhile (a scan, the watcher) is newer than the one this path named.
  qint64 rebased = 0;
  runInTransaction([&] {
    Statement update(_db, QStringLiteral("UPDATE media SET thumbnail_path = ? WHERE id = ? AND thumbnail_path = ?"));
    for (const auto& change : changes) {
      update.reset();
      update.bindAll(change.rebased, change.id, change.stored);
      update.run();
      rebased += sqlite3_changes64(_db.handle());
    }
  });
  return rebased;
}

}  // namespace zentu
