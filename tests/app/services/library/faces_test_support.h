// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the face, people and embedding store tests: media rows with the columns those
// stores read, faces with embedding blobs of any length, and folders.

#include "database_test_support.h"
#include "support/case_printer.h"

#include <vector>

namespace zentu::testing {

// n float values that differ from each other, so that a shuffled or truncated read shows.
inline std::vector<float> valuesOf(size_t n, float offset = 0.0f) {
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = offset + static_cast<float>(i) * 0.25f - 7.0f;
  return values;
}

class FaceLibraryTest : public MemoryLibraryTest {
 protected:
  void exec(const QString& sql, const std::vector<SqlValue>& parameters = {}) { db->rawSelect(sql, parameters); }

  qint64 addFolder(const QString& path, bool isPrivate = false, bool cloudIncluded = false) {
    exec(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private, cloud_included) VALUES (?, 1, ?, ?)"),
         {path, qint64{isPrivate}, qint64{cloudIncluded}});
    return scalar(QStringLiteral("SELECT id FROM scan_folders WHERE path = ?"), {path});
  }

  qint64 addMedia(const QString& path, const QString& hash = QStringLiteral("h")) {
    return db->insertMedia(makeMedia(path, hash));
  }

  void setMediaColumn(qint64 mediaId, const char* column, const SqlValue& value) {
    exec(QStringLiteral("UPDATE media SET %1 = ? WHERE id = ?").arg(QLatin1String(column)), {value, mediaId});
  }

  // A face with an embedding blob of exactly `embeddingBytes` bytes (any length, not only
  // whole vectors), as older builds or damaged rows may hold.
  qint64 addFace(qint64 mediaId, int embeddingBytes = 2048, std::optional<qint64> clusterId = std::nullopt,
                 double w = 0.2, double h = 0.2) {
    exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, cluster_id, "
                        "created_at) VALUES (?, 0.1, 0.1, ?, ?, zeroblob(?), ?, 1)"),
         {mediaId, w, h, qint64{embeddingBytes}, toSqlValue(clusterId)});
    return scalar(QStringLiteral("SELECT MAX(id) FROM faces"));
  }

  qint64 addCluster(const std::optional<QString>& name = std::nullopt) {
    FaceCluster cluster;
    cluster.name = name;
    cluster.createdAt = 1;
    return db->insertFaceCluster(cluster);
  }

  std::optional<qint64> faceCluster(qint64 faceId) {
    const auto rows = db->rawSelect(QStringLiteral("SELECT cluster_id FROM faces WHERE id = ?"), {faceId});
    return rows.empty() ? std::nullopt : rows.front().integer(QStringLiteral("cluster_id"));
  }
};

}  // namespace zentu::testing
