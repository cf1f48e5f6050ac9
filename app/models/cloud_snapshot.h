// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The library's groupings as the cloud receives them (people, trips, entity clusters and the
// relationships between them), and the records of the people exchange with the cloud.

#include "app/models/face_cluster.h"
#include "app/models/json_reading.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zentu {

// A trip as the cloud snapshot shows it: only photos of public, cloud-included folders count.
struct TripSnapshotEntry {
  qint64 localTripId = 0;
  QString name;  // empty when the trip has none
  qint64 startDate = 0;  // Unix seconds
  qint64 endDate = 0;    // Unix seconds
  qint64 photoCount = 0;  // distinct file hashes among those photos
  QStringList memberFileHashes;

  model_json::Json toJson() const;
  bool operator==(const TripSnapshotEntry&) const = default;
};

// An entity cluster as the cloud snapshot shows it, counted like a trip.
struct EntityClusterSnapshotEntry {
  qint64 localClusterId = 0;
  QString entityType;  // an EntityType value name
  QString canonicalName;
  std::optional<QString> displayName;
  qint64 photoCount = 0;
  QStringList memberFileHashes;

  model_json::Json toJson() const;
  bool operator==(const EntityClusterSnapshotEntry&) const = default;
};

// One mined relationship between local groupings, by their local ids.
struct RelationshipSnapshotEntry {
  QString relationship;  // "appears_with", "visited" or "found_at"
  QString sourceType;
  qint64 sourceLocalId = 0;
  QString targetType;
  qint64 targetLocalId = 0;
  std::optional<double> strength;

  model_json::Json toJson() const;
  bool operator==(const RelationshipSnapshotEntry&) const = default;
};

// The whole document: exactly the members "face_clusters", "trips", "entity_clusters" and
// "relationships", in that order, each an array.
struct OrganizationSnapshot {
  std::vector<FaceClusterSnapshotEntry> faceClusters;
  std::vector<TripSnapshotEntry> trips;
  std::vector<EntityClusterSnapshotEntry> entityClusters;
  std::vector<RelationshipSnapshotEntry> relationships;

  model_json::Json toJson() const;
  bool operator==(const OrganizationSnapshot&) const = default;
};

// {"local_cluster_id", "name" (null without one), "photo_count", "hidden", "member_file_hashes"}.
model_json::Json faceClusterSnapshotJson(const FaceClusterSnapshotEntry& entry);

// True when every one of the four arrays is empty (or missing). Such a snapshot would wipe the
// cloud's copy, so it is posted only by a device that once posted a non-empty one.
bool isEmptyOrganizationSnapshot(const model_json::Json& snapshot);

// A cloud person that a local merge folded into another one; the cloud learns of it once.
struct PersonTombstone {
  QString personId;
  QString mergedInto;

  bool operator==(const PersonTombstone&) const = default;
};

// A person as the cloud's list of people gives it.
struct CloudPerson {
  QString personId;
  std::optional<QString> name;
  bool hidden = false;

  bool operator==(const CloudPerson&) const = default;
};

}  // namespace zentu
