// SPDX-License-Identifier: GPL-3.0-or-later
// The store side of the cloud mode: which items the cloud already holds, the batches and
// backlogs that the cloud sync sends, and the cloud identifiers of imported photo-library items.
//
// Only the public part of the library that lies under a folder included in the cloud mode is
// ever handed out for sending. That holds for the backlogs too: an item synced while its folder
// was included sends nothing more once the folder is private or excluded.

#include "app/services/library/folder_clause.h"
#include "app/services/library/text_list_json.h"
#include "app/services/library/database_service.h"

#include <sqlite3.h>

namespace zentu {
namespace {

// The item `alias` lies under a folder included in the cloud mode and under no private one.
QString cloudIncluded(const QString& alias) { return cloudSharedTest(alias + QStringLiteral(".file_path")); }

}  // namespace

// ---- batches and counts

std::vector<MediaItem> DatabaseService::getMediaNotSyncedToCloud(qint64 limit) {
  Statement st(_db, QStringLiteral("SELECT m.* FROM public_media m WHERE m.cloud_synced = 0 "
                                   "AND EXISTS (SELECT 1 FROM embeddings e WHERE e.media_id = m.id) AND %1 "
                                   "ORDER BY COALESCE(m.date_taken, m.file_created_at) DESC, m.indexed_at DESC, "
                                   "m.id DESC LIMIT ?")
                        .arg(cloudIncluded(QStringLiteral("m"))));
  st.bindAll(limit);
  std::vector<MediaItem> items;
  while (st.step()) items.push_back(_rowToMedia(st.row()));
  return items;
}

void DatabaseService::markCloudSynced(qint64 mediaId, bool withCaption) {
  Statement st(_db, withCaption ? QStringLiteral("UPDATE media SET cloud_synced = 1, cloud_caption_synced = 1 WHERE id = ?")
                                : QStringLiteral("UPDATE media SET cloud_synced = 1 WHERE id = ?"));
  st.bindAll(mediaId);
  st.run();
}

bool DatabaseService::isMediaCloudEligible(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT 1 FROM public_media m WHERE m.id = ? AND %1")
                        .arg(cloudIncluded(QStringLiteral("m"))));
  st.bindAll(mediaId);
  return st.step();
}

qint64 DatabaseService::countCloudSyncedMedia() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM media WHERE cloud_synced = 1"));
  return st.step() ? st.columnInt64(0) : 0;
}

bool DatabaseService::hasCloudSyncedMedia() {
  Statement st(_db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM media WHERE cloud_synced = 1)"));
  return st.step() && st.columnInt64(0) != 0;
}

CloudSyncProgress DatabaseService::getCloudSyncProgress() {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS total, COALESCE(SUM(cloud_synced), 0) AS synced FROM media"));
  if (!st.step()) return {};
  return CloudSyncProgress{st.columnInt64(1), st.columnInt64(0)};
}

// One statement: the reset is all or nothing, and the cloud's hash list may be of any length.
qint64 DatabaseService::resetCloudSyncedForHashesNotIn(const QSet<QString>& cloudHashes) {
  Statement st(_db, QStringLiteral("UPDATE media SET cloud_synced = 0, cloud_caption_synced = 0 "
                                   "WHERE cloud_synced = 1 AND file_hash NOT IN (SELECT value FROM json_each(?))"));
  st.bindAll(textListJson(cloudHashes));
  st.run();
  return sqlite3_changes64(_db.handle());
}

qint64 DatabaseService::markAllForCloudResync() {
  Statement st(_db, QStringLiteral("UPDATE media SET cloud_synced = 0, cloud_caption_synced = 0 WHERE cloud_synced = 1"));
  st.run();
  return sqlite3_changes64(_db.handle());
}

void DatabaseService::resetCloudSyncStatus() {
  Statement st(_db, QStringLiteral("UPDATE media SET cloud_synced = 0, cloud_caption_synced = 0"));
  st.run();
}

void DatabaseService::forgetDeletedCloudAccount() {
  runInTransaction([this] {
    resetCloudSyncStatus();
    Statement st(_db, QStringLiteral("DELETE FROM settings WHERE key IN ('cloud_inclusion_synced_marker', "
                                     "'last_auth_email')"));
    st.run();
  });
}

// ---- cloud identifiers

// Each entry stands on its own: a failure leaves the entries already written in place, so a
// later backfill only has the rest to do.
void DatabaseService::setMediaCloudIdentifiers(const std::map<QString, QString>& cloudIdentifierByAssetId) {
  if (cloudIdentifierByAssetId.empty()) return;
  Statement st(_db, QStringLiteral("UPDATE media SET cloud_identifier = ? WHERE asset_local_id = ?"));
  for (const auto& [assetId, cloudIdentifier] : cloudIdentifierByAssetId) {
    st.reset();
    st.bindAll(cloudIdentifier, assetId);
    st.run();
  }
}

std::optional<QString> DatabaseService::getMediaCloudIdentifier(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT cloud_identifier FROM media WHERE id = ?"));
  st.bindAll(mediaId);
  if (!st.step()) return std::nullopt;
  return st.row().text(QStringLiteral("cloud_identifier"));
}

std::vector<QString> DatabaseService::getPhotoKitAssetIdsMissingCloudIdentifier(qint64 limit) {
  Statement st(_db, QStringLiteral("SELECT asset_local_id FROM media WHERE source = 'photokit' "
                                   "AND asset_local_id IS NOT NULL AND cloud_identifier IS NULL ORDER BY id LIMIT ?"));
  st.bindAll(limit);
  std::vector<QString> assetIds;
  while (st.step()) assetIds.push_back(st.row().text(QStringLiteral("asset_local_id")).value_or(QString()));
  return assetIds;
}

std::vector<CloudIdentifierBacklogEntry> DatabaseService::getCloudSyncedMediaCloudIdentifierBacklog(qint64 afterId) {
  Statement st(_db, QStringLiteral("SELECT m.id, m.file_hash, m.cloud_identifier FROM public_media m "
                                   "WHERE m.cloud_synced = 1 AND m.cloud_identifier IS NOT NULL AND m.id > ? AND %1 "
                                   "ORDER BY m.id LIMIT ?")
                        .arg(cloudIncluded(QStringLiteral("m"))));
  st.bindAll(afterId, kCloudIdentifierBacklogPage);
  std::vector<CloudIdentifierBacklogEntry> entries;
  while (st.step()) {
    const SqlRow row = st.row();
    entries.push_back(CloudIdentifierBacklogEntry{row.text(QStringLiteral("cloud_identifier")).value_or(QString()),
                                                  row.text(QStringLiteral("file_hash")).value_or(QString()),
                                                  row.integer(QStringLiteral("id")).value_or(0)});
  }
  return entries;
}

// ---- places

// The limit counts items, not links: all places of an item come in the same page, so paging on
// the last media id never skips a link that a page boundary would otherwise have cut off.
std::vector<CloudLocationBacklogEntry> DatabaseService::getCloudSyncedMediaLocationBacklog(qint64 afterId,
                                                                                          qint64 limit) {
  Statement st(_db, QStringLiteral("SELECT m.id, m.file_hash, l.name, l.country FROM media m "
                                   "JOIN media_locations ml ON ml.media_id = m.id "
                                   "JOIN locations l ON l.id = ml.location_id "
                                   "WHERE m.id IN (SELECT p.id FROM public_media p WHERE p.cloud_synced = 1 AND p.id > ? "
                                   "AND EXISTS (SELECT 1 FROM media_locations pl WHERE pl.media_id = p.id) AND %1 "
                                   "ORDER BY p.id ASC LIMIT ?) "
                                   "ORDER BY m.id ASC, l.id ASC")
                        .arg(cloudIncluded(QStringLiteral("p"))));
  st.bindAll(afterId, limit);
  std::vector<CloudLocationBacklogEntry> entries;
  while (st.step()) {
    const SqlRow row = st.row();
    entries.push_back(CloudLocationBacklogEntry{row.text(QStringLiteral("country")),
                                                row.text(QStringLiteral("file_hash")).value_or(QString()),
                                                row.integer(QStringLiteral("id")).value_or(0), row.text(QStringLiteral("name")).value_or(QString())});
  }
  return entries;
}

qint64 DatabaseService::getMaxMediaIdInBacklog() {
  Statement st(_db, QStringLiteral("SELECT MAX(m.id) AS max_id FROM public_media m "
                                   "JOIN media_locations ml ON ml.media_id = m.id "
                                   "WHERE m.cloud_synced = 1 AND m.id > 0 AND %1")
                        .arg(cloudIncluded(QStringLiteral("m"))));
  if (!st.step() || st.isNull(0)) return 0;
  return st.columnInt64(0);
}

}  // namespace zentu
