// SPDX-License-Identifier: GPL-3.0-or-later
// Media records: insert, look-ups, deletion, counts and the library-state questions.

#include "app/services/library/row_values.h"
#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/part_counts.h"
#include "app/services/library/statement_rows.h"
#include "app/services/library/stored_capture_kind.h"

#include <sqlite3.h>

namespace zentu {
namespace {

// Stores and reads the rows of the media table through the object's one connection, _db. New rows
// go through insertMedia, whose id then keys the fingerprint write; the transaction around the two
// belongs to the caller of _insertMediaWithFingerprint, so one row or a whole batch can share it.
// Whole-row look-ups start from this SELECT and become MediaItem values, while counts and paging
// queries read just the columns they need. Videos whose capture time still lacks a time zone are
// paged out by one method and settled by another. The insert id and the changed-row count are
// connection state, so they are read straight after their statement.
const QString kSelectMedia = QStringLiteral("SELECT * FROM media");

// The paths below a folder are those from its path and a '/' up to, not including, its path
// and a '0' (the character after '/'): a range of the paths' index, without patterns.
struct FolderRange {
  QString prefix;
  QString end;
};

// One trailing slash is dropped first, so "/a/b" and "/a/b/" both give "/a/b/" and "/a/b0". That
// range takes in "/a/b/c.jpg" but neither "/a/bc/d.jpg" nor the folder's own path, as the queries
// compare with a strict > and <. The root "/" becomes "/" and "0".
FolderRange folderRange(const QString& folderPath) {
  const QString folder = folderPath.endsWith(u'/') ? folderPath.chopped(1) : folderPath;
  return {folder + u'/', folder + u'0'};
}

}  // namespace

// Columns are found by name, so the row must come from a SELECT that returns all of them, but
// their order is free; that matters because migrations append columns to older tables.
MediaItem DatabaseService::_rowToMedia(const SqlRow& row) {
  PhotoMetadata m;
  m.dateTaken = row.integer(QStringLiteral("date_taken"));
  m.dateTakenUtc = row.integer(QStringLiteral("date_taken_utc"));
  m.dateTakenZonePending = row.integer(QStringLiteral("date_taken_zone_pending")).value_or(0) != 0;
  m.fileCreatedAt = row.integer(QStringLiteral("file_created_at"));
  m.fileModifiedAt = row.integer(QStringLiteral("file_modified_at"));
  m.latitude = row.real(QStringLiteral("latitude"));
  m.longitude = row.real(QStringLiteral("longitude"));
  m.altitude = row.real(QStringLiteral("altitude"));
  m.cameraMake = row.text(QStringLiteral("camera_make"));
  m.cameraModel = row.text(QStringLiteral("camera_model"));
  m.lensModel = row.text(QStringLiteral("lens_model"));
  m.focalLength = row.real(QStringLiteral("focal_length"));
  m.aperture = row.real(QStringLiteral("aperture"));
  m.iso = row.integer(QStringLiteral("iso"));
  m.shutterSpeed = row.text(QStringLiteral("shutter_speed"));
  // Three states are kept: NULL leaves flashFired unset, 1 is true and another number is false.
  if (const auto flash = row.integer(QStringLiteral("flash_fired"))) m.flashFired = *flash == 1;
  m.orientation = row.integer(QStringLiteral("orientation"));
  m.originalWidth = row.integer(QStringLiteral("original_width"));
  m.originalHeight = row.integer(QStringLiteral("original_height"));
  m.fileSize = row.integer(QStringLiteral("file_size"));
  m.fileExtension = row.text(QStringLiteral("file_extension"));
  m.aspectRatio = row.real(QStringLiteral("aspect_ratio"));
  m.blurScore = row.real(QStringLiteral("blur_score"));
  m.dominantColors = row.text(QStringLiteral("dominant_colors"));
  m.durationMs = row.integer(QStringLiteral("duration_ms"));
  m.software = row.text(QStringLiteral("software"));
  m.userComment = row.text(QStringLiteral("user_comment"));

  MediaItem item;
  // The required columns are those declared NOT NULL in the schema; the nullable ones stay
  // optional or get a default below.
  item.id = requiredIntegerColumn(row, QStringLiteral("id"));
  item.filePath = requiredTextColumn(row, QStringLiteral("file_path"));
  item.fileHash = requiredTextColumn(row, QStringLiteral("file_hash"));
  item.mediaType = requiredTextColumn(row, QStringLiteral("media_type"));
  item.durationMs = m.durationMs;
  item.thumbnailPath = row.text(QStringLiteral("thumbnail_path"));
  item.indexedAt = requiredIntegerColumn(row, QStringLiteral("indexed_at"));
  item.metadata = std::move(m);
  item.cloudSynced = row.integer(QStringLiteral("cloud_synced")).value_or(0);
  item.source = row.text(QStringLiteral("source")).value_or(QStringLiteral("file"));
  item.assetLocalId = row.text(QStringLiteral("asset_local_id"));
  item.videoPosterOnly = row.integer(QStringLiteral("video_poster_only")).value_or(0);
  item.assetModifiedAt = row.integer(QStringLiteral("asset_modified_at"));
  item.rotationCorrection = row.integer(QStringLiteral("rotation_correction")).value_or(0);
  return item;
}

// Writes neither phash nor exif_key, which is why the fingerprint methods follow it with
// setMediaFingerprint. A file_path that is already stored breaks the table's UNIQUE constraint,
// and so does a repeated non-null asset_local_id.
qint64 DatabaseService::insertMedia(const MediaItem& item) {
  const PhotoMetadata& m = item.metadata;
  // The first known time wins: taken, created, modified, then indexed, which is always there. With
  // no capture time, a creation time of 500 and a modification time of 900, the score is 500.
  // Migration step 7 fills older rows in the same order, so the two must change together.
  const qint64 priority = m.dateTaken.value_or(m.fileCreatedAt.value_or(m.fileModifiedAt.value_or(item.indexedAt)));
  const std::optional<qint64> flash =
      m.flashFired ? std::optional<qint64>(*m.flashFired ? 1 : 0) : std::nullopt;

  Statement st(_db, QStringLiteral(
                        "INSERT INTO media (file_path, file_hash, media_type, duration_ms, thumbnail_path, date_taken, "
                        "file_created_at, file_modified_at, indexed_at, latitude, longitude, altitude, camera_make, "
                        "camera_model, lens_model, focal_length, aperture, iso, shutter_speed, flash_fired, orientation, "
                        "original_width, original_height, file_size, file_extension, aspect_ratio, blur_score, "
                        "dominant_colors, caption_priority_score, source, asset_local_id, video_poster_only, "
                        "capture_kind, asset_modified_at, software, user_comment, date_taken_utc, date_taken_zone_pending) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, ?, ?, ?)"));
  // The values are matched to the columns by position alone, so a new column needs its name, its
  // placeholder and its value at the same place in all three lists.
  st.bindAll(item.filePath, item.fileHash, item.mediaType, item.durationMs, item.thumbnailPath, m.dateTaken,
             m.fileCreatedAt, m.fileModifiedAt, item.indexedAt, m.latitude, m.longitude, m.altitude, m.cameraMake,
             m.cameraModel, m.lensModel, m.focalLength, m.aperture, m.iso, m.shutterSpeed, flash, m.orientation,
             m.originalWidth, m.originalHeight, m.fileSize, m.fileExtension, m.aspectRatio, m.blurScore,
             m.dominantColors, priority, item.source, item.assetLocalId, item.videoPosterOnly, storedCaptureKind(item),
             item.assetModifiedAt, m.software, m.userComment, m.dateTakenUtc, m.dateTakenZonePending ? 1 : 0);
  st.run();
  // SQLite keeps this id per connection and the next insert replaces it, so nothing may be
  // inserted between run() and this call.
  return sqlite3_last_insert_rowid(_db.handle());
}

// Pages by id instead of by offset: the caller passes the last id it received, so rows settled in
// between don't shift the next page. The literal 1 in the condition lets SQLite use the partial
// index that migration step 45 makes for pending rows.
std::vector<VideoAwaitingZone> DatabaseService::getVideosAwaitingZonePage(qint64 limit, qint64 afterId) {
  Statement st(_db, QStringLiteral("SELECT id, date_taken_utc, latitude, longitude FROM media "
                                   "WHERE date_taken_zone_pending = 1 AND id > ? ORDER BY id LIMIT ?"));
  // The placeholders come in the order id, limit, the reverse of the method's parameters.
  st.bindAll(afterId, limit);
  std::vector<VideoAwaitingZone> page;
  while (st.step()) {
    // A row without an instant or a full position is still returned, but with no instant. Its
    // coordinates mean nothing then, and settling it with no wall clock takes it off the pending
    // list.
    const bool datable = !st.isNull(1) && !st.isNull(2) && !st.isNull(3);
    page.push_back({st.columnInt64(0), datable ? std::optional<qint64>(st.columnInt64(1)) : std::nullopt,
                    st.columnDouble(2), st.columnDouble(3)});
  }
  return page;
}

// A missing wall clock keeps the stored date_taken through COALESCE, yet the pending flag is
// cleared either way, so the row is not paged out again. No transaction is opened here: unless the
// caller holds one, each update commits by itself and a failure midway leaves the earlier ones in
// place.
void DatabaseService::settleVideoWallClocks(const std::vector<std::pair<qint64, std::optional<qint64>>>& idAndWallClock) {
  Statement st(_db, QStringLiteral("UPDATE media SET date_taken = COALESCE(?, date_taken), date_taken_zone_pending = 0 "
                                   "WHERE id = ?"));
  for (const auto& [id, wallClock] : idAndWallClock) {
    // SQLite refuses new bindings on a statement that has run and not been reset.
    st.reset();
    st.bindAll(wallClock, id);
    st.run();
  }
}

// The transaction keeps a row from staying behind without its fingerprint when the second write
// fails.
qint64 DatabaseService::insertMediaWithFingerprint(const MediaItem& item, const MediaFingerprint& fingerprint) {
  qint64 id = 0;
  runInTransaction([&] { id = _insertMediaWithFingerprint({item, fingerprint}); });
  return id;
}

// Opens no transaction of its own, so that the batch can run it many times inside a single one;
// callers must provide it.
qint64 DatabaseService::_insertMediaWithFingerprint(const MediaRowToInsert& row) {
  const qint64 id = insertMedia(row.item);
  setMediaFingerprint(id, row.fingerprint.exifKey, row.fingerprint.phash);
  return id;
}

// Outcome i belongs to row i, with either an id or an error text. The fast path commits all rows
// at once. If the second of three rows repeats a stored path, that attempt is undone, then rows
// one and three are inserted in their own transactions and the second outcome carries the message.
std::vector<MediaInsertOutcome> DatabaseService::insertMediaBatchWithFingerprints(
    const std::vector<MediaRowToInsert>& rows) {
  std::vector<MediaInsertOutcome> outcomes;
  outcomes.reserve(rows.size());
  try {
    runInTransaction([&] {
      for (const MediaRowToInsert& row : rows) outcomes.push_back({_insertMediaWithFingerprint(row), {}});
    });
    return outcomes;
  } catch (const std::exception&) {
    // Rolled back whole: the ids handed out are void. One by one, the failing row fails alone.
    outcomes.clear();
  }
  for (const MediaRowToInsert& row : rows) {
    try {
      outcomes.push_back({insertMediaWithFingerprint(row.item, row.fingerprint), {}});
    } catch (const std::exception& error) {
      outcomes.push_back({std::nullopt, QString::fromUtf8(error.what())});
    }
  }
  return outcomes;
}

// Replaces the thumbnail path and both fingerprint values in one statement, so they can't get out
// of step. An id with no row changes nothing.
void DatabaseService::updateMediaThumbnail(qint64 mediaId, const QString& thumbnailPath,
                                           const MediaFingerprint& fingerprint) {
  Statement st(_db, QStringLiteral("UPDATE media SET thumbnail_path = ?, phash = ?, exif_key = ? WHERE id = ?"));
  st.bindAll(thumbnailPath, fingerprint.phash, fingerprint.exifKey, mediaId);
  st.run();
}

std::optional<MediaItem> DatabaseService::getMediaById(qint64 id) {
  Statement st(_db, kSelectMedia + QStringLiteral(" WHERE id = ?"));
  st.bindAll(id);
  if (!st.step()) return std::nullopt;
  return _rowToMedia(st.row());
}

// The comparison is exact, including upper and lower case, and file_path is unique, so at most one
// row can match.
std::optional<MediaItem> DatabaseService::getMediaByPath(const QString& filePath) {
  Statement st(_db, kSelectMedia + QStringLiteral(" WHERE file_path = ?"));
  st.bindAll(filePath);
  if (!st.step()) return std::nullopt;
  return _rowToMedia(st.row());
}

// The ids travel as one JSON parameter, so a list of any length fits in one query.
std::vector<MediaItem> DatabaseService::getMediaByIds(const std::vector<qint64>& ids) {
  if (ids.empty()) return {};
  // Rows come back in no promised order, an id given twice yields one row, and unknown ids are
  // left out, so callers must match results by id and not by position.
  Statement st(_db, kSelectMedia + QStringLiteral(" WHERE id IN (SELECT value FROM json_each(?))"));
  st.bindAll(idListJson(ids));
  return mediaRows(st);
}

std::vector<MediaItem> DatabaseService::getMediaByIdsIn(const std::vector<qint64>& ids, LibraryPart part) {
  if (ids.empty()) return {};
  // The alias m is there for the folder test, which names the column as m.file_path.
  Statement st(_db, kSelectMedia + QStringLiteral(" m WHERE id IN (SELECT value FROM json_each(?)) AND ") +
                        libraryPartTest(QStringLiteral("m.file_path"), part));
  st.bindAll(idListJson(ids));
  return mediaRows(st);
}

MediaCounts DatabaseService::countMediaAmong(const std::vector<qint64>& ids) {
  if (ids.empty()) return {};
  // The comparison gives 1 or 0 per row, so its sum counts the videos; over no rows the sum is
  // NULL, hence COALESCE. For ids 4, 4 and 9, with 4 a video and 9 an image, the result is 2 items
  // and 1 video.
  Statement st(_db, QStringLiteral("SELECT COUNT(*), COALESCE(SUM(media_type = 'video'), 0) FROM media "
                                   "WHERE id IN (SELECT value FROM json_each(?))"));
  st.bindAll(idListJson(ids));
  if (!st.step()) return {};
  return MediaCounts{st.columnInt64(0), st.columnInt64(1)};
}

std::vector<MediaItem> DatabaseService::getMediaUnderFolder(const QString& folderPath) {
  const QString prefix = folderPath.endsWith(u'/') ? folderPath : folderPath + u'/';
  // Comparing the leading characters, not using LIKE, keeps '%' and '_' in folder names literal.
  // The function call on file_path rules out an index seek, so the cost grows with the whole
  // table.
  Statement st(_db, kSelectMedia + QStringLiteral(" WHERE substr(file_path, 1, length(?1)) = ?1 ORDER BY file_path"));
  st.bindAll(prefix);
  return mediaRows(st);
}

// To read on, the caller passes the last path of the previous page as `after`; the strict > leaves
// that path out. An `after` that sorts before the folder's prefix gives the first page.
std::vector<MediaFileState> DatabaseService::getMediaFileStatesUnder(const QString& folderPath, const QString& after,
                                                                      int limit) {
  const FolderRange range = folderRange(folderPath);
  // One lower bound, the greater of the two, so that the page starts with a seek: with two, the
  // index range starts at the folder and every row before `after` is stepped over again.
  Statement st(_db, QStringLiteral("SELECT file_path, file_size, file_modified_at FROM media "
                                   "WHERE file_path > max(?1, ?2) AND file_path < ?3 ORDER BY file_path LIMIT ?4"));
  st.bindAll(range.prefix, after, range.end, qint64(limit));
  std::vector<MediaFileState> states;
  while (st.step()) {
    MediaFileState state;
    state.filePath = st.columnText(0);
    // An unknown size or time stays unset, so it can't be mistaken for a real 0.
    if (!st.isNull(1)) state.fileSize = st.columnInt64(1);
    if (!st.isNull(2)) state.fileModifiedAt = st.columnInt64(2);
    states.push_back(std::move(state));
  }
  return states;
}

qint64 DatabaseService::moveMediaUnderFolder(const QString& from, const QString& to) {
  const FolderRange source = folderRange(from);
  const FolderRange target = folderRange(to);
  // substr counts from 1, so length + 1 is the first character after the old prefix. Moving "/a/b"
  // to "/x" turns "/a/b/c.jpg" into "/x/c.jpg": the prefix has 5 characters and the rest starts at
  // the sixth. If a new path is already taken, the UNIQUE constraint fails the statement and no
  // row moves.
  Statement st(_db, QStringLiteral("UPDATE media SET file_path = ?3 || substr(file_path, length(?1) + 1) "
                                   "WHERE file_path > ?1 AND file_path < ?2"));
  st.bindAll(source.prefix, source.end, target.prefix);
  st.run();
  // Counts the rows the UPDATE itself changed; changes made by triggers are not included.
  return sqlite3_changes64(_db.handle());
}

void DatabaseService::deleteMedia(qint64 id) {
  // Rows in other tables are left to the schema: embeddings, faces and others declare ON DELETE
  // CASCADE, which SQLite follows only on a connection with foreign keys turned on.
  Statement st(_db, QStringLiteral("DELETE FROM media WHERE id = ?"));
  st.bindAll(id);
  st.run();
}

qint64 DatabaseService::countMedia() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM media"));
  return st.step() ? st.columnInt64(0) : 0;
}

bool DatabaseService::hasMediaIn(LibraryPart part) {
  // EXISTS stops at the first match, which is cheaper than counting when only presence matters.
  Statement st(_db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM media m WHERE ") +
                        libraryPartTest(QStringLiteral("m.file_path"), part) + QStringLiteral(")"));
  return st.step() && st.columnInt64(0) != 0;
}

MediaCounts DatabaseService::countMediaIn(LibraryPart part) {
  // From the counts kept per part of the library (part_counts.h): a few rows at any size.
  Statement st(_db, QStringLiteral("SELECT COALESCE(SUM(CASE WHEN kind = 'all' THEN n END), 0), "
                                   "COALESCE(SUM(CASE WHEN kind = 'type' THEN n END), 0) FROM media_part_counts "
                                   "WHERE part IN (?, ?) AND ((kind = 'all' AND value = '') OR "
                                   "(kind = 'type' AND value = 'video'))"));
  // The statement has two placeholders for parts, and the sums add up the kept rows of both.
  // Totals of 10 and 5 with 2 and 1 videos give 15 and 3.
  st.bindList(keptParts(part));
  if (!st.step()) return {};
  return MediaCounts{st.columnInt64(0), st.columnInt64(1)};
}

qint64 DatabaseService::countMediaOfType(const QString& mediaType) {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM media WHERE media_type = ?"));
  st.bindAll(mediaType);
  return st.step() ? st.columnInt64(0) : 0;
}

// The times are compared column by column, not as one fallback value: a video with a date_taken of
// 100 comes before one with no date_taken and a creation time of 900.
std::vector<MediaItem> DatabaseService::getVideos(std::optional<qint64> limit) {
  QString sql = kSelectMedia + QStringLiteral(
                                   " WHERE media_type = 'video' ORDER BY date_taken DESC NULLS LAST, "
                                   "file_created_at DESC NULLS LAST, file_modified_at DESC NULLS LAST, indexed_at DESC");
  if (limit) sql += QStringLiteral(" LIMIT ?");
  Statement st(_db, sql);
  // Bound under the same condition that added the placeholder, so the two tests must stay alike.
  if (limit) st.bindAll(*limit);
  return mediaRows(st);
}

std::vector<qint64> DatabaseService::getVideoMediaIds(LibraryPart part) {
  Statement st(_db, QStringLiteral("SELECT id FROM media m WHERE media_type = 'video' AND ") +
                        libraryPartTest(QStringLiteral("m.file_path"), part) + QStringLiteral(" ORDER BY id"));
  std::vector<qint64> ids;
  while (st.step()) ids.push_back(st.columnInt64(0));
  return ids;
}

// A library with a scan folder but no media yet also counts as having data; the folders are only
// queried when the media table is empty.
bool DatabaseService::hasIndexedData() {
  if (countMedia() > 0) return true;
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM scan_folders"));
  return st.step() && st.columnInt64(0) > 0;
}

namespace {

// Takes the connection as a parameter so that both public methods share the query. An item is
// ready once it has an embedding of the search model, and EXISTS counts it once even if it has
// several, as a video with many timestamps can.
SearchReadiness readSearchReadiness(Connection& db, LibraryPart part) {
  Statement st(db, QStringLiteral(
                       "SELECT COUNT(*) AS total, COALESCE(SUM(EXISTS(SELECT 1 FROM embeddings e "
                       "WHERE e.media_id = m.id AND e.model_id = ?)), 0) AS ready FROM media m WHERE ") +
                       libraryPartTest(QStringLiteral("m.file_path"), part));
  st.bindAll(DatabaseService::kSearchModelId);
  if (!st.step()) return {};
  // The query returns the total first, while the struct takes the ready count first, hence the
  // swapped columns.
  return SearchReadiness{st.columnInt64(1), st.columnInt64(0)};
}

}  // namespace

SearchReadiness DatabaseService::searchReadiness(LibraryPart part) { return readSearchReadiness(_db, part); }

// Reads through a connection opened for this call on the given path and leaves _db alone.
SearchReadiness DatabaseService::searchReadinessAt(const QString& path, LibraryPart part) {
  Connection db = _openReader(path);
  return readSearchReadiness(db, part);
}

}  // namespace zentu
