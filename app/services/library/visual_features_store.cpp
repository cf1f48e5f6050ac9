// SPDX-License-Identifier: GPL-3.0-or-later
// The image featurizer's features of each item, its work queue and the read of a part's
// features for "Find similar" and the grouping of similar shots. A private item's features are
// kept like its words in photos: in the same library, and read only for the private part.

#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/clock.h"

#include <cstring>

namespace zentu {

void DatabaseService::storeVisualFeatures(const VisualFeatures& features) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO visual_features (media_id, vector, sharpness, exposure, made_at) "
                        "SELECT id, ?, ?, ?, ? FROM media WHERE id = ? "
                        "ON CONFLICT(media_id) DO UPDATE SET vector = excluded.vector, sharpness = excluded.sharpness, "
                        "exposure = excluded.exposure, made_at = excluded.made_at"));
  const QByteArray codes(reinterpret_cast<const char*>(features.vector.data()),
                         static_cast<qsizetype>(features.vector.size()));
  st.bindAll(codes, static_cast<double>(features.sharpness), static_cast<double>(features.exposure), _clock.nowMs(),
             static_cast<qint64>(features.mediaId));
  st.run();
}

void DatabaseService::storeVisualFeaturesUnreadable(qint64 mediaId) {
  storeVisualFeatures(VisualFeatures{.mediaId = mediaId});
}

std::vector<qint64> DatabaseService::getMediaMissingVisualFeatures(qint64 limit, qint64 afterId) {
  // Photos, and videos by the frame they are shown by, without features: by id, so that a queue
  // interrupted anywhere takes up where it was.
  Statement st(_db, QStringLiteral(
                        "SELECT m.id FROM media m WHERE m.id > ? AND m.media_type IN ('image', 'video') "
                        "AND NOT EXISTS (SELECT 1 FROM visual_features v WHERE v.media_id = m.id) "
                        "ORDER BY m.id LIMIT ?"));
  st.bindAll(afterId, limit);
  return idColumn(st);
}

std::vector<VisualFeatures> DatabaseService::readVisualFeatures(LibraryPart part) {
  // An item marked unreadable has an empty blob and is left out.
  Statement st(_db, QStringLiteral(
                        "SELECT m.id, m.date_taken, v.vector, v.sharpness, v.exposure FROM visual_features v "
                        "JOIN media m ON m.id = v.media_id WHERE length(v.vector) > 0 AND %1 "
                        "ORDER BY m.date_taken IS NULL, m.date_taken, m.id")
                        .arg(mediaIdInPart(QStringLiteral("m.id"), part)));
  std::vector<VisualFeatures> read;
  while (st.step()) {
    VisualFeatures features;
    features.mediaId = st.columnInt64(0);
    features.takenAt = st.isNull(1) ? 0 : st.columnInt64(1);
    const std::span<const std::byte> codes = st.columnBlobView(2);
    features.vector.resize(codes.size());
    std::memcpy(features.vector.data(), codes.data(), codes.size());
    features.sharpness = static_cast<float>(st.columnDouble(3));
    features.exposure = static_cast<float>(st.columnDouble(4));
    read.push_back(std::move(features));
  }
  return read;
}

}  // namespace zentu
