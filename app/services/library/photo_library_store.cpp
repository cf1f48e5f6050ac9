// SPDX-License-Identifier: GPL-3.0-or-later
// Store operations of the photo-library import.

#include "app/services/library/database_service.h"

namespace zentu {

// Looks the folder up by its fixed path first, so repeated calls return the same row's id;
// `addedAt` and the cloud flag apply only to a row inserted here, and an existing row keeps its
// own.
qint64 DatabaseService::ensurePhotoKitScanFolder(qint64 addedAt) {
  {
    Statement st(_db, QStringLiteral("SELECT id FROM scan_folders WHERE path = ?"));
    st.bindAll(kPhotoKitLibraryFolder);
    if (st.step()) return st.columnInt64(0);
  }
  ScanFolder folder;
  folder.path = kPhotoKitLibraryFolder;
  folder.addedAt = addedAt;
  folder.cloudIncluded = true;
  return insertScanFolder(folder);
}

// Takes ids from media of every source, whereas getPhotoKitAssetIndex reads only 'photokit' rows.
QSet<QString> DatabaseService::getExistingAssetLocalIds() {
  Statement st(_db, QStringLiteral("SELECT asset_local_id FROM media WHERE asset_local_id IS NOT NULL"));
  QSet<QString> ids;
  while (st.step()) ids.insert(st.columnText(0));
  return ids;
}

std::map<QString, PhotoKitAssetIndexEntry> DatabaseService::getPhotoKitAssetIndex() {
  Statement st(_db, QStringLiteral("SELECT id, asset_local_id, file_hash, asset_modified_at, indexed_at FROM media "
                                   "WHERE source = 'photokit' AND asset_local_id IS NOT NULL"));
  std::map<QString, PhotoKitAssetIndexEntry> index;
  while (st.step()) {
    const SqlRow row = st.row();
    // Should two rows share an asset id, the one read later replaces the earlier. A null
    // modification time stays null here, while a null hash or index time becomes empty or 0.
    index[row.text(QStringLiteral("asset_local_id")).value_or(QString())] = PhotoKitAssetIndexEntry{
        row.integer(QStringLiteral("id")).value_or(0), row.text(QStringLiteral("file_hash")).value_or(QString()),
        row.integer(QStringLiteral("asset_modified_at")), row.integer(QStringLiteral("indexed_at")).value_or(0)};
  }
  return index;
}

std::vector<MediaItem> DatabaseService::getPosterOnlyPhotoKitVideos() {
  // The lowest 5000 ids come first, with no cursor: of 12000 flagged videos, the same 5000 return
  // until some no longer match.
  Statement st(_db, QStringLiteral("SELECT * FROM media WHERE source = 'photokit' AND media_type = 'video' "
                                   "AND video_poster_only = 1 ORDER BY id LIMIT 5000"));
  std::vector<MediaItem> items;
  while (st.step()) items.push_back(_rowToMedia(st.row()));
  return items;
}

}  // namespace zentu
