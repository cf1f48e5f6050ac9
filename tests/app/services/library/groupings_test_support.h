// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Rows for the library-context and cloud-snapshot tests: people with faces on chosen media,
// places, trips and entity clusters, and the JSON text of a document in its member order.

#include "library_rows_test_support.h"
#include "support/case_printer.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <type_traits>

namespace zentu::testing {

class GroupingsTest : public LibraryRowsTest {
 protected:
  qint64 addPhoto(const QString& path, const QString& hash = QStringLiteral("h")) {
    return addMedia(MediaSpec{.path = path, .hash = hash});
  }

  qint64 addCluster(const std::optional<QString>& name, qint64 photoCount = 0, bool hidden = false) {
    FaceCluster cluster;
    cluster.name = name;
    cluster.photoCount = photoCount;
    cluster.createdAt = 1;
    const qint64 id = db->insertFaceCluster(cluster);
    if (hidden) exec(QStringLiteral("UPDATE face_clusters SET hidden = 1 WHERE id = ?"), {id});
    return id;
  }

  // A person with a face on each of `photos` photos of their own (in the public part, unless the
  // folder `under` is private), the kept count set to match: what the People page counts.
  qint64 addPersonSeenIn(const std::optional<QString>& name, qint64 photos, bool hidden = false,
                         const QString& under = QStringLiteral("/people")) {
    const qint64 id = addCluster(name, photos, hidden);
    for (qint64 i = 0; i < photos; ++i) {
      addFace(addPhoto(QStringLiteral("%1/%2-%3.jpg").arg(under).arg(id).arg(i)), id);
    }
    return id;
  }

  qint64 addFace(qint64 mediaId, qint64 clusterId) {
    exec(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, cluster_id, "
                        "created_at) VALUES (?, 0.1, 0.1, 0.2, 0.2, zeroblob(2048), ?, 1)"),
         {mediaId, clusterId});
    return scalar(QStringLiteral("SELECT MAX(id) FROM faces"));
  }

  qint64 addPlace(const QString& name, const std::optional<QString>& countryCode = std::nullopt) {
    LocationRecord location;
    location.name = name;
    location.countryCode = countryCode;
    location.createdAt = 1;
    return db->insertLocation(location);
  }

  qint64 addTrip(const std::optional<QString>& name, qint64 start, qint64 end, qint64 photoCount = 1) {
    return db->insertTrip(name, start, end, std::nullopt, photoCount, 1);
  }

  qint64 addEntityCluster(const QString& canonicalName, qint64 photoCount = 1,
                          const std::optional<QString>& displayName = std::nullopt,
                          const QString& type = QStringLiteral("animal")) {
    return db->insertEntityCluster(type, canonicalName, displayName, photoCount, std::nullopt, 1);
  }

  // An entity cluster linked to `photos` photos of its own in the public part: what each side
  // counts of it.
  qint64 addEntityClusterSeenIn(const QString& canonicalName, qint64 photos) {
    const qint64 id = addEntityCluster(canonicalName, photos);
    for (qint64 i = 0; i < photos; ++i) {
      db->linkMediaEntityCluster(addPhoto(QStringLiteral("/things/%1-%2.jpg").arg(canonicalName).arg(i)), id);
    }
    return id;
  }

  void setClusterColumn(qint64 clusterId, const char* column, const SqlValue& value) {
    exec(QStringLiteral("UPDATE face_clusters SET %1 = ? WHERE id = ?").arg(QLatin1String(column)), {value, clusterId});
  }
};

inline std::string dump(const model_json::Json& json) { return json.dump(); }

}  // namespace zentu::testing
