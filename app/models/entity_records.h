// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace zentu {

// One stored entity of a visible media item, as the aggregation job reads it.
struct PublicEntityRow {
  qint64 mediaId = 0;
  QString entityType;  // the stored type name
  QString entityText;

  bool operator==(const PublicEntityRow&) const = default;
};

// Entity extraction over the visible library: captioned media, and those already done.
struct EntityExtractionProgress {
  qint64 total = 0;
  qint64 done = 0;

  bool operator==(const EntityExtractionProgress&) const = default;
};

// One mined relationship: "person" appears_with "person", "person" visited "trip",
// "entity_cluster" found_at "location". Strength is a share between 0 and 1.
struct EntityRelationship {
  QString sourceType;
  qint64 sourceId = 0;
  QString targetType;
  qint64 targetId = 0;
  QString relationship;
  double strength = 0;
  qint64 createdAt = 0;  // Unix seconds

  bool operator==(const EntityRelationship&) const = default;
};

}  // namespace zentu
