// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

class SqlRow;

// One group of like entities across the library ("dog", "beach"), as a row of entity_clusters.
// Clusters are rebuilt as a whole set, so ids change from one aggregation run to the next.
struct EntityCluster {
  std::optional<qint64> id;  // absent before insertion
  QString entityType;        // an EntityType value name such as "placeDescription"
  QString canonicalName;
  std::optional<QString> displayName;
  qint64 photoCount = 0;  // member media; as read for a side of the library, those on that side
  std::optional<qint64> representativeMediaId;
  qint64 createdAt = 0;  // Unix seconds

  // Builds a cluster from a whole entity_clusters row by column name. A NULL photo_count reads
  // 0; a NULL or mistyped entity_type, canonical_name or created_at throws.
  static EntityCluster fromRow(const SqlRow& row);

  bool operator==(const EntityCluster&) const = default;
};

// One cluster of an aggregation run with its member media, for replacing every cluster at
// once. The cluster's id is ignored; its photo count is stored as given.
struct EntityClusterDraft {
  EntityCluster cluster;
  std::vector<qint64> mediaIds;
};

}  // namespace zentu
