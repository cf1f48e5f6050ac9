// SPDX-License-Identifier: GPL-3.0-or-later
// The groupings snapshot for the cloud mode (people, trips, entity clusters and their
// relationships) and the store side of the people exchange, which keeps each face cluster's
// cloud person in step with the cloud's list of people in both directions.
//
// Only media of the public part of the library that lie under a folder included in the cloud
// mode make a grouping visible to the cloud or count towards it.

#include "app/services/library/folder_clause.h"
#include "app/services/library/row_values.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"

#include <nlohmann/json.hpp>

namespace zentu {
namespace {

const QString kSnapshotTag = QStringLiteral("cloud snapshot");

// The row `pm` of public_media lies under a folder included in the cloud mode.
QString cloudIncludedMedia() {
  return QStringLiteral("EXISTS (SELECT 1 FROM scan_folders sf WHERE sf.cloud_included = 1 AND %1)")
      .arg(folderClause(QStringLiteral("pm.file_path"), QStringLiteral("sf.path")));
}

// GROUP_CONCAT's list of file hashes (hex digits, so never holding a comma).
QStringList memberHashes(const SqlRow& row) {
  const QString hashes = row.text(QStringLiteral("member_file_hashes")).value_or(QString());
  return hashes.isEmpty() ? QStringList() : hashes.split(u',');
}

// One list of the snapshot: any failure of its query or of reading its rows gives an empty
// list, so that one damaged table never keeps the other groupings from the cloud.
template <typename Entry, typename ReadRow>
std::vector<Entry> snapshotList(Connection& db, const char* what, const QString& sql, ReadRow readRow) {
  try {
    Statement st(db, sql);
    std::vector<Entry> entries;
    while (st.step()) entries.push_back(readRow(st.row()));
    return entries;
  } catch (const std::exception& error) {
    logError(kSnapshotTag, QStringLiteral("%1 left out: %2").arg(QLatin1String(what), QString::fromUtf8(error.what())));
    return {};
  }
}

}  // namespace

OrganizationSnapshot DatabaseService::_buildOrganizationSnapshot() {
  OrganizationSnapshot snapshot;
  snapshot.faceClusters = _snapshotFaceClusters();

  snapshot.trips = snapshotList<TripSnapshotEntry>(
      _db, "trips",
      QStringLiteral("SELECT t.id, COALESCE(t.user_name, t.name) AS name, t.start_date, t.end_date, COUNT(DISTINCT pm.file_hash) AS photo_count, "
                     "GROUP_CONCAT(DISTINCT pm.file_hash) AS member_file_hashes "
                     "FROM trips t JOIN media_trips mt ON mt.trip_id = t.id "
                     "JOIN public_media pm ON pm.id = mt.media_id WHERE %1 "
                     "GROUP BY t.id ORDER BY t.start_date DESC, t.id ASC")
          .arg(cloudIncludedMedia()),
      [](const SqlRow& row) {
        TripSnapshotEntry entry;
        entry.localTripId = requiredIntegerColumn(row, QStringLiteral("id"));
        entry.name = row.text(QStringLiteral("name")).value_or(QString());
        entry.startDate = requiredIntegerColumn(row, QStringLiteral("start_date"));
        entry.endDate = requiredIntegerColumn(row, QStringLiteral("end_date"));
        entry.photoCount = requiredIntegerColumn(row, QStringLiteral("photo_count"));
        entry.memberFileHashes = memberHashes(row);
        return entry;
      });

  snapshot.entityClusters = snapshotList<EntityClusterSnapshotEntry>(
      _db, "entity clusters",
      QStringLiteral("SELECT ec.id, ec.entity_type, ec.canonical_name, ec.display_name, "
                     "COUNT(DISTINCT pm.file_hash) AS photo_count, "
                     "GROUP_CONCAT(DISTINCT pm.file_hash) AS member_file_hashes "
                     "FROM entity_clusters ec JOIN media_entity_clusters mec ON mec.cluster_id = ec.id "
                     "JOIN public_media pm ON pm.id = mec.media_id WHERE %1 "
                     "GROUP BY ec.id ORDER BY ec.id ASC")
          .arg(cloudIncludedMedia()),
      [](const SqlRow& row) {
        EntityClusterSnapshotEntry entry;
        entry.localClusterId = requiredIntegerColumn(row, QStringLiteral("id"));
        entry.entityType = requiredTextColumn(row, QStringLiteral("entity_type"));
        entry.canonicalName = requiredTextColumn(row, QStringLiteral("canonical_name"));
        entry.displayName = row.text(QStringLiteral("display_name"));
        entry.photoCount = requiredIntegerColumn(row, QStringLiteral("photo_count"));
        entry.memberFileHashes = memberHashes(row);
        return entry;
      });

  snapshot.relationships = snapshotList<RelationshipSnapshotEntry>(
      _db, "relationships",
      QStringLiteral("SELECT relationship, source_type, source_id, target_type, target_id, strength "
                     "FROM entity_relationships ORDER BY id"),
      [](const SqlRow& row) {
        RelationshipSnapshotEntry entry;
        entry.relationship = requiredTextColumn(row, QStringLiteral("relationship"));
        entry.sourceType = requiredTextColumn(row, QStringLiteral("source_type"));
        entry.sourceLocalId = requiredIntegerColumn(row, QStringLiteral("source_id"));
        entry.targetType = requiredTextColumn(row, QStringLiteral("target_type"));
        entry.targetLocalId = requiredIntegerColumn(row, QStringLiteral("target_id"));
        entry.strength = row.real(QStringLiteral("strength"));
        return entry;
      });
  return snapshot;
}

model_json::Json DatabaseService::buildM12Snapshot() { return _buildOrganizationSnapshot().toJson(); }

// ---- the people exchange

std::vector<PersonTombstone> DatabaseService::getPersonTombstones() {
  Statement st(_db, QStringLiteral("SELECT person_id, merged_into FROM person_tombstones ORDER BY rowid"));
  std::vector<PersonTombstone> tombstones;
  while (st.step()) {
    const SqlRow row = st.row();
    tombstones.push_back(PersonTombstone{requiredTextColumn(row, QStringLiteral("person_id")),
                                         requiredTextColumn(row, QStringLiteral("merged_into"))});
  }
  return tombstones;
}

void DatabaseService::deletePersonTombstone(const QString& personId) {
  Statement st(_db, QStringLiteral("DELETE FROM person_tombstones WHERE person_id = ?"));
  st.bindAll(personId);
  st.run();
}

std::vector<FaceCluster> DatabaseService::getDirtyPersonClusters() {
  runInTransaction([&] {
    std::vector<qint64> unlinked;
    {
      Statement st(_db, QStringLiteral(
                            "SELECT id FROM face_clusters WHERE person_id IS NULL AND name IS NOT NULL AND name != '' "
                            "ORDER BY id"));
      while (st.step()) unlinked.push_back(st.columnInt64(0));
    }
    Statement link(_db, QStringLiteral(
                            "UPDATE face_clusters SET person_id = ?, person_dirty = 1 "
                            "WHERE id = ? AND person_id IS NULL"));
    for (const qint64 id : unlinked) {
      link.reset();
      link.bindAll(_randomUuidV4(), id);
      link.run();
    }
  });

  Statement st(_db, QStringLiteral(
                        "SELECT * FROM face_clusters WHERE person_dirty = 1 AND person_id IS NOT NULL ORDER BY id"));
  std::vector<FaceCluster> clusters;
  while (st.step()) clusters.push_back(FaceCluster::fromRow(st.row()));
  return clusters;
}

// The cloud was sent `sent` while the event loop went on: a rename, a hide or a merge in that
// time marked the cluster again with a state the cloud has not seen. Clearing the mark only
// where the state is still the one sent keeps such a change for the next exchange.
void DatabaseService::markPersonSynced(const QString& personId, const FaceCluster& sent) {
  Statement st(_db, QStringLiteral(
                        "UPDATE face_clusters SET person_dirty = 0 WHERE person_id = ? AND name IS ? "
                        "AND (COALESCE(hidden, 0) != 0) = ? AND name_anchor_face_id IS ?"));
  st.bindAll(personId, sent.name, sent.hidden, sent.nameAnchorFaceId);
  st.run();
}

// The cloud's list is taken over as a whole: a failure part-way leaves every cluster as it was,
// and the next exchange applies the list again.
qint64 DatabaseService::applyCloudPeople(const std::vector<CloudPerson>& persons) {
  qint64 changed = 0;
  runInTransaction([&] {
    changed = 0;
    for (const CloudPerson& person : persons) {
      std::optional<SqlRow> cluster;
      {
        Statement st(_db, QStringLiteral(
                              "SELECT id, name, hidden, person_dirty FROM face_clusters WHERE person_id = ? "
                              "ORDER BY id LIMIT 1"));
        st.bindAll(person.personId);
        cluster = st.firstRow();
      }
      if (!cluster) continue;
      // Local changes not yet sent win over the cloud's state.
      if (cluster->integer(QStringLiteral("person_dirty")).value_or(0) != 0) continue;
      const bool hidden = cluster->integer(QStringLiteral("hidden")).value_or(0) != 0;
      // Two absent names are equal; an absent and an empty one are not.
      if (cluster->text(QStringLiteral("name")) == person.name && hidden == person.hidden) continue;

      // A named or hidden person keeps an anchor face (its own, else its picture), so that the
      // name and the hidden flag survive the next re-clustering; anyone else loses it.
      const bool keepsAnchor = (person.name && !person.name->isEmpty()) || person.hidden;
      Statement update(_db, QStringLiteral(
                                "UPDATE face_clusters SET name = ?, hidden = ?, name_anchor_face_id = CASE WHEN ? "
                                "THEN COALESCE(name_anchor_face_id, representative_face_id) ELSE NULL END WHERE id = ?"));
      update.bindAll(person.name, person.hidden, keepsAnchor, requiredIntegerColumn(*cluster, QStringLiteral("id")));
      update.run();
      ++changed;
    }
  });
  return changed;
}

}  // namespace zentu
