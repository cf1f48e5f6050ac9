// SPDX-License-Identifier: GPL-3.0-or-later
// Store operations of the repair and completion jobs: the sideways-photo probe and rotation
// correction, content fingerprints and their backfill, the thumbnail EXIF sweep, the HEIC
// orientation repair, and the reset of everything derived from a photo's pixels.

#include "app/services/library/database_service.h"

#include "app/services/library/statement_rows.h"

namespace zentu {
namespace {

// Upper limit of one getRotationProbeCandidates call. That query keeps no cursor, so a caller
// moves on only because handled rows leave state 0: 1200 candidates come as 500, 500 and 200 if
// each one gets another state in between, while a row left at 0 is returned again.
constexpr qint64 kRotationProbeBatch = 500;
constexpr qint64 kFingerprintBackfillBatch = 200;

// Shared by the candidate list and its count, so the two never disagree.
const QString kRotationProbeFilter = QStringLiteral(
    " FROM public_media m WHERE m.media_type = 'image' AND m.rotation_probe_state = 0 AND m.face_detected = 1 "
    "AND m.capture_kind = 'photograph' AND m.thumbnail_path IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM faces f WHERE f.media_id = m.id)");

// Reads only the first column of the first row, so the count must be the sole or leading column of
// the query.
qint64 countOf(Statement& st) { return st.step() ? st.columnInt64(0) : 0; }

}  // namespace

// ---- sideways photos

void DatabaseService::setRotationCorrection(qint64 mediaId, int quarterTurns) {
  // The mask keeps the turns in 0 to 3, also for negative input: 4 becomes 0, 5 becomes 1 and -1
  // becomes 3. State 1 is written in the same statement, which takes the photo out of both the
  // probe candidates (state 0) and the suspects (2, 3, 4).
  Statement st(_db, QStringLiteral("UPDATE media SET rotation_correction = ?, rotation_probe_state = 1 WHERE id = ?"));
  st.bindAll(qint64{quarterTurns & 3}, mediaId);
  st.run();
}

void DatabaseService::setRotationProbeState(qint64 mediaId, int state) {
  // The state is stored as given, with no range check. 0 makes the photo eligible for probing
  // again, and 2, 3 or 4 lists it in getRotationSuspects.
  Statement st(_db, QStringLiteral("UPDATE media SET rotation_probe_state = ? WHERE id = ?"));
  st.bindAll(state, mediaId);
  st.run();
}

void DatabaseService::setMediaThumbnailPath(qint64 mediaId, const QString& thumbnailPath) {
  Statement st(_db, QStringLiteral("UPDATE media SET thumbnail_path = ? WHERE id = ?"));
  st.bindAll(thumbnailPath, mediaId);
  st.run();
}

int DatabaseService::getRotationProbeState(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT rotation_probe_state FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  // An id without a row also gives 0, so the caller cannot tell it from a photo not yet probed.
  return st.step() ? static_cast<int>(st.columnInt64(0)) : 0;
}

std::vector<MediaItem> DatabaseService::getRotationProbeCandidates() {
  Statement st(_db, QStringLiteral("SELECT m.*") + kRotationProbeFilter + QStringLiteral(" ORDER BY m.id LIMIT ?"));
  st.bindAll(kRotationProbeBatch);
  return mediaRows(st);
}

qint64 DatabaseService::countRotationProbeBacklog() {
  // Counts the whole backlog without the batch limit, so it can exceed what one candidate call
  // returns.
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c") + kRotationProbeFilter);
  return countOf(st);
}

std::vector<MediaItem> DatabaseService::getRotationSuspects() {
  Statement st(_db, QStringLiteral("SELECT m.* FROM public_media m WHERE m.rotation_probe_state IN (2, 3, 4) "
                                   "ORDER BY m.id"));
  return mediaRows(st);
}

// ---- content fingerprints

void DatabaseService::setMediaFingerprint(qint64 mediaId, const std::optional<QString>& exifKey,
                                          std::optional<qint64> phash) {
  // The placeholders take phash first and exif_key second, the reverse of the method's parameters;
  // bindAll below must keep the SQL's order. A row whose phash is still NULL afterwards stays in
  // the backfill.
  Statement st(_db, QStringLiteral("UPDATE media SET phash = ?, exif_key = ? WHERE id = ?"));
  st.bindAll(phash, exifKey, mediaId);
  st.run();
}

MediaFingerprint DatabaseService::getMediaFingerprint(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT phash, exif_key FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  const auto row = st.firstRow();
  if (!row) return {};
  return MediaFingerprint{row->text(QStringLiteral("exif_key")), row->integer(QStringLiteral("phash"))};
}

qint64 DatabaseService::countMediaNeedingFingerprintBackfill() {
  // Takes no excluded ids, so rows already tried without success still count: with 10 rows lacking
  // a phash and 3 of them excluded, this gives 10 while the batch query returns 7.
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS n FROM media WHERE phash IS NULL"));
  return countOf(st);
}

// The backfill excludes every id it has tried, so the set grows with the library. It travels
// as one JSON parameter: any size fits, and SQLite looks the ids up through one temporary index
// instead of a list of bound values that would hit its parameter limit.
std::vector<FingerprintBackfillRow> DatabaseService::getMediaNeedingFingerprintBackfill(
    const QSet<qint64>& excludedIds) {
  QString sql = QStringLiteral(
      "SELECT id, thumbnail_path, date_taken, camera_make, camera_model FROM media WHERE phash IS NULL");
  // Left out for an empty set, together with its placeholder, so the binding below has to test the
  // same condition.
  if (!excludedIds.isEmpty()) sql += QStringLiteral(" AND id NOT IN (SELECT value FROM json_each(?))");
  // Newest first, falling back to the file's times when no capture date is known. Rows with none
  // of the three come last, since SQLite sorts NULL lowest, and the id settles ties.
  sql += QStringLiteral(" ORDER BY COALESCE(date_taken, file_created_at, file_modified_at) DESC, id DESC LIMIT ?");

  Statement st(_db, sql);
  // SQLite numbers parameters from 1. With exclusions the JSON list is 1 and the limit 2; without
  // them the limit is 1.
  int index = 0;
  if (!excludedIds.isEmpty()) {
    st.bind(++index, idListJson(std::vector<qint64>(excludedIds.cbegin(), excludedIds.cend())));
  }
  st.bind(++index, kFingerprintBackfillBatch);

  std::vector<FingerprintBackfillRow> rows;
  while (st.step()) {
    const SqlRow row = st.row();
    rows.push_back(FingerprintBackfillRow{*row.integer(QStringLiteral("id")), row.text(QStringLiteral("thumbnail_path")),
                                          row.integer(QStringLiteral("date_taken")),
                                          row.text(QStringLiteral("camera_make")),
                                          row.text(QStringLiteral("camera_model"))});
  }
  return rows;
}

// ---- one-time repairs

std::vector<ThumbnailSweepCandidate> DatabaseService::getThumbnailExifSweepCandidates() {
  // A row whose source is NULL is left out too, because comparing NULL with != is not true in SQL.
  // The list has no limit and is held in memory whole.
  Statement st(_db, QStringLiteral("SELECT id, file_hash, thumbnail_path, cloud_synced FROM media "
                                   "WHERE source != 'photokit' AND thumbnail_path IS NOT NULL ORDER BY id"));
  std::vector<ThumbnailSweepCandidate> candidates;
  while (st.step()) {
    const SqlRow row = st.row();
    // The thumbnail path can be dereferenced unchecked only because the query demands it be NOT
    // NULL; loosening that filter means changing this line.
    candidates.push_back(ThumbnailSweepCandidate{*row.integer(QStringLiteral("id")),
                                                 row.text(QStringLiteral("file_hash")).value_or(QString()),
                                                 *row.text(QStringLiteral("thumbnail_path")),
                                                 row.integer(QStringLiteral("cloud_synced")).value_or(0)});
  }
  return candidates;
}

void DatabaseService::markCloudUnsynced(qint64 mediaId) {
  Statement st(_db, QStringLiteral("UPDATE media SET cloud_synced = 0 WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

std::vector<MediaItem> DatabaseService::getHeicOrientationBackfillCandidates() {
  // Orientation 1 is the EXIF value for upright, which needs no turning. The query looks at no
  // marker of finished work, so a row is listed again for as long as its orientation differs from
  // 1.
  Statement st(_db, QStringLiteral("SELECT * FROM media WHERE source != 'photokit' AND file_extension IN ('heic', 'heif') "
                                   "AND orientation IS NOT NULL AND orientation != 1 ORDER BY id"));
  return mediaRows(st);
}

// ---- re-rendered pixels

// Transcripts, places, trips, the fingerprint and the viewing and rotation columns describe the
// file or the user's history rather than the old picture, so they stay.
void DatabaseService::resetDerivedDataForMedia(qint64 mediaId, qint64 originalWidth, qint64 originalHeight,
                                               double aspectRatio, double blurScore,
                                               const std::optional<QString>& dominantColors) {
  // One transaction, so that the cleared flags and the deleted rows are committed together.
  // Otherwise a failure midway could leave face_detected at 0 beside faces found in the old
  // picture.
  runInTransaction([&] {
    {
      // Clearing face_detected also keeps the photo out of the rotation probe, whose filter wants
      // 1, until the flag is set again. The caption is emptied and marked for refresh in the same
      // step.
      Statement st(_db, QStringLiteral(
                            "UPDATE media SET original_width = ?, original_height = ?, aspect_ratio = ?, "
                            "blur_score = ?, dominant_colors = ?, caption = NULL, caption_source = NULL, "
                            "caption_has_text = 0, caption_refresh_pending = 1, entities_extracted = 0, "
                            "face_detected = 0, cloud_synced = 0, cloud_caption_synced = 0 WHERE id = ?"));
      st.bindAll(originalWidth, originalHeight, aspectRatio, blurScore, dominantColors, mediaId);
      st.run();
    }
    for (const char* table : {"embeddings", "faces", "media_entities", "media_entity_clusters"}) {
      // A table name cannot be a bound parameter, so it is put into the text; it comes only from
      // the fixed list above, while the id is bound. A table added to that list needs a media_id
      // column.
      Statement st(_db, QStringLiteral("DELETE FROM %1 WHERE media_id = ?").arg(QLatin1String(table)));
      st.bindAll(mediaId);
      st.run();
    }
  });
}

}  // namespace zentu
