// SPDX-License-Identifier: GPL-3.0-or-later
// People: face clusters with their names, pictures, hidden flags and cloud identities, the
// merging of two people, and the lookups of people by name.

#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/log.h"

#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace zentu {
namespace {

const QString kFaceClustersTag = QStringLiteral("people");

// Confidence and blur stand-ins for faces whose detector or photo recorded none.
constexpr double kDefaultConfidence = 0.5;
constexpr double kDefaultBlur = 1000.0;
constexpr double kMinBlur = 1.0;
constexpr double kMaxBlur = 100000.0;

// The shortest name text a people lookup acts on; one letter would match almost everyone.
constexpr qsizetype kMinLookupLength = 2;

// Distinct photos of the faces selected by `faceFilter`: copies that share a perceptual hash
// count once, photos without a hash one each.
QString photoCountSql(const QString& faceFilter) {
  return QStringLiteral(
             "(SELECT COUNT(DISTINCT COALESCE('p' || m.phash, 'm' || m.id)) FROM faces f "
             "JOIN media m ON m.id = f.media_id WHERE %1)")
      .arg(faceFilter);
}

bool hasName(const std::optional<QString>& name) { return name && !name->isEmpty(); }

// The lookup text as the user typed it, trimmed; absent when too short to look up.
std::optional<QString> lookupText(const QString& text) {
  const QString trimmed = text.trimmed();
  // Counted in characters, so that one letter outside the basic plane is still one.
  if (trimmed.toUcs4().size() < kMinLookupLength) return std::nullopt;
  return trimmed;
}

// The LIKE pattern (for ESCAPE '\') that finds the text anywhere in a name, every character of
// it as it stands: a name lookup of "%%" or "a_b" looks for those characters, not for anything.
QString containsPattern(const QString& text) {
  QString pattern = QStringLiteral("%");
  for (const QChar c : text) {
    if (c == u'\\' || c == u'%' || c == u'_') pattern += u'\\';
    pattern += c;
  }
  return pattern + u'%';
}

// The join and the condition that keep a lookup's media ids, read from `mediaColumn`, in `part`.
QString partJoin(const QString& mediaColumn, LibraryPart part) {
  if (part == LibraryPart::wholeLibrary) return {};
  return QStringLiteral(" JOIN media m ON m.id = %1").arg(mediaColumn);
}
QString partCondition(LibraryPart part) {
  if (part == LibraryPart::wholeLibrary) return {};
  return QStringLiteral(" AND ") + libraryPartTest(QStringLiteral("m.file_path"), part);
}

}  // namespace

FaceCluster FaceCluster::fromRow(const SqlRow& row) {
  const auto createdAt = row.integer(QStringLiteral("created_at"));
  if (!createdAt) {
    throw DatabaseException(SQLITE_MISMATCH, QStringLiteral("face_clusters column created_at is NULL"));
  }
  // Read only to reject a mistyped value; the flag belongs to the cloud exchange, not the record.
  if (row.has(QStringLiteral("person_dirty"))) row.integer(QStringLiteral("person_dirty"));

  FaceCluster cluster;
  cluster.id = row.integer(QStringLiteral("id"));
  cluster.name = row.text(QStringLiteral("name"));
  cluster.photoCount = row.integer(QStringLiteral("photo_count")).value_or(0);
  cluster.representativeFaceId = row.integer(QStringLiteral("representative_face_id"));
  cluster.hidden = row.integer(QStringLiteral("hidden")).value_or(0) != 0;
  cluster.nameAnchorFaceId = row.integer(QStringLiteral("name_anchor_face_id"));
  cluster.personId = row.text(QStringLiteral("person_id"));
  cluster.createdAt = *createdAt;
  return cluster;
}

// ---- clusters and membership

qint64 DatabaseService::insertFaceCluster(const FaceCluster& cluster) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO face_clusters (name, photo_count, representative_face_id, created_at) "
                        "VALUES (?, ?, ?, ?)"));
  st.bindAll(cluster.name, cluster.photoCount, cluster.representativeFaceId, cluster.createdAt);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

void DatabaseService::assignFaceToCluster(qint64 faceId, qint64 clusterId) {
  Statement st(_db, QStringLiteral("UPDATE faces SET cluster_id = ? WHERE id = ?"));
  st.bindAll(clusterId, faceId);
  st.run();
}

void DatabaseService::refreshFaceClusterCount(qint64 clusterId) {
  Statement st(_db, QStringLiteral("UPDATE face_clusters SET photo_count = %1 WHERE id = ?")
                        .arg(photoCountSql(QStringLiteral("f.cluster_id = ?"))));
  st.bindAll(clusterId, clusterId);
  st.run();
}

void DatabaseService::refreshAllFaceClusterCounts() {
  Statement st(_db, QStringLiteral("UPDATE face_clusters SET photo_count = %1")
                        .arg(photoCountSql(QStringLiteral("f.cluster_id = face_clusters.id"))));
  st.run();
}

void DatabaseService::setRepresentativeFace(qint64 clusterId, qint64 faceId) {
  Statement st(_db, QStringLiteral("UPDATE face_clusters SET representative_face_id = ? WHERE id = ?"));
  st.bindAll(faceId, clusterId);
  st.run();
}

qint64 DatabaseService::faceClusterRevision() {
  Statement st(_db, QStringLiteral("SELECT revision FROM face_cluster_revision"));
  return st.step() ? st.columnInt64(0) : 0;
}

void DatabaseService::deleteFaceCluster(qint64 clusterId) {
  Statement st(_db, QStringLiteral("DELETE FROM face_clusters WHERE id = ?"));
  st.bindAll(clusterId);
  st.run();
}

namespace {

// The WHERE clause of the clusters the options choose, with its parameters.
std::pair<QString, std::vector<SqlValue>> faceClusterFilter(const FaceClusterOptions& options) {
  const QString named = QStringLiteral("(name IS NOT NULL AND name != '')");
  QStringList conditions{QStringLiteral("photo_count >= ?")};
  std::vector<SqlValue> parameters{options.minPhotos};
  if (options.hidden) {
    conditions << QStringLiteral("hidden = ?");
    parameters.push_back(toSqlValue(*options.hidden));
  }
  if (options.namedOnly) conditions << named;
  if (options.seenOnce) {
    const QString found = QStringLiteral("(photo_count >= 2 OR %1)").arg(named);
    conditions << (*options.seenOnce ? QStringLiteral("NOT ") + found : found);
  }
  return {conditions.join(QStringLiteral(" AND ")), std::move(parameters)};
}

}  // namespace

namespace {

// The clusters as one part of the library shows them: the whole library reads the kept rows; a
// part counts only its own photos and pictures a person with one of its faces (the kept picture
// when it is of this part, else its largest, surest face), so that a private photo never shows,
// or adds to a count, on the public side. A person with no photo in the part counts 0 photos and
// so drops out of every listing (they ask for one photo at least).
QString clustersAsSeenFrom(LibraryPart part) {
  if (part == LibraryPart::wholeLibrary) return QStringLiteral("face_clusters");
  const QString inPart = libraryPartTest(QStringLiteral("m.file_path"), part);
  const QString picture = QStringLiteral(
                              "COALESCE((SELECT f.id FROM faces f JOIN media m ON m.id = f.media_id "
                              "WHERE f.id = c.representative_face_id AND f.cluster_id = c.id AND %1), "
                              "(SELECT f.id FROM faces f JOIN media m ON m.id = f.media_id WHERE f.cluster_id = c.id "
                              "AND %1 ORDER BY f.bbox_w * f.bbox_h * COALESCE(f.confidence, %2) DESC, f.id LIMIT 1))")
                              .arg(inPart)
                              .arg(kDefaultConfidence);
  return QStringLiteral(
             "(SELECT c.id, c.name, %1 AS photo_count, %2 AS representative_face_id, c.hidden, "
             "c.name_anchor_face_id, c.person_id, c.created_at FROM face_clusters c)")
      .arg(photoCountSql(QStringLiteral("f.cluster_id = c.id AND ") + inPart), picture);
}

}  // namespace

std::vector<FaceCluster> DatabaseService::getAllFaceClusters(const FaceClusterOptions& options) {
  const auto [where, parameters] = faceClusterFilter(options);
  Statement st(_db, QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY photo_count DESC, id ASC")
                        .arg(clustersAsSeenFrom(options.part), where));
  st.bindList(parameters);
  std::vector<FaceCluster> clusters;
  while (st.step()) clusters.push_back(FaceCluster::fromRow(st.row()));
  return clusters;
}

qint64 DatabaseService::countFaceClusters(const FaceClusterOptions& options) {
  const auto [where, parameters] = faceClusterFilter(options);
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(clustersAsSeenFrom(options.part), where));
  st.bindList(parameters);
  return st.step() ? st.columnInt64(0) : 0;
}

std::vector<std::pair<qint64, std::vector<float>>> DatabaseService::getFaceClusterRepresentativeVectors() {
  Statement st(_db, QStringLiteral("SELECT c.id, f.face_embedding FROM face_clusters c "
                                   "LEFT JOIN faces f ON f.id = c.representative_face_id "
                                   "ORDER BY c.photo_count DESC, c.id ASC"));
  std::vector<std::pair<qint64, std::vector<float>>> clusters;
  while (st.step()) {
    const QByteArray blob = st.columnBytes(1);
    clusters.emplace_back(st.columnInt64(0),
                          blob.size() >= kFaceEmbeddingBytes ? _blobToFloats(blob) : std::vector<float>());
  }
  return clusters;
}

std::optional<FaceCluster> DatabaseService::getFaceCluster(qint64 clusterId) {
  Statement st(_db, QStringLiteral("SELECT * FROM face_clusters WHERE id = ?"));
  st.bindAll(clusterId);
  if (!st.step()) return std::nullopt;
  return FaceCluster::fromRow(st.row());
}

std::vector<qint64> DatabaseService::getMediaIdsForCluster(qint64 clusterId) {
  Statement st(_db, QStringLiteral("SELECT DISTINCT media_id FROM faces WHERE cluster_id = ? ORDER BY media_id ASC"));
  st.bindAll(clusterId);
  return idColumn(st);
}

// Not guarded: the person page shows its own failure by staying as it was.
std::vector<qint64> DatabaseService::getPublicMediaIdsForCluster(qint64 clusterId) {
  Statement st(_db, QStringLiteral(
                        "SELECT DISTINCT f.media_id FROM faces f JOIN public_media m ON m.id = f.media_id "
                        "WHERE f.cluster_id = ? ORDER BY f.media_id ASC"));
  st.bindAll(clusterId);
  return idColumn(st);
}

// A people screen shows what it gets; a failed query shows an empty person rather than an error.
std::vector<qint64> DatabaseService::getPhotoIdsForFaceCluster(qint64 clusterId) {
  try {
    Statement st(_db, QStringLiteral(
                          "SELECT m.id FROM public_media m JOIN faces f ON f.media_id = m.id WHERE f.cluster_id = ? "
                          "GROUP BY m.id ORDER BY m.date_taken IS NULL, m.date_taken DESC, m.indexed_at DESC"));
    st.bindAll(clusterId);
    return idColumn(st);
  } catch (const DatabaseException& error) {
    logError(kFaceClustersTag, QStringLiteral("photos of person %1 unavailable: %2").arg(clusterId).arg(error.message()));
    return {};
  }
}

void DatabaseService::_refreshRepresentativeFace(qint64 clusterId) {
  Statement st(_db, QStringLiteral(
                        "SELECT f.id, f.confidence, f.bbox_w, f.bbox_h, m.blur_score FROM faces f "
                        "JOIN media m ON m.id = f.media_id WHERE f.cluster_id = ? AND LENGTH(f.face_embedding) >= ?"));
  st.bindAll(clusterId, kFaceEmbeddingBytes);
  std::optional<qint64> best;
  double bestScore = -1.0;
  while (st.step()) {
    const SqlRow row = st.row();
    const qint64 faceId = row.integer(QStringLiteral("id")).value_or(0);
    if (!best) best = faceId;
    const double width = row.real(QStringLiteral("bbox_w")).value_or(0.0);
    const double height = row.real(QStringLiteral("bbox_h")).value_or(0.0);
    const double confidence = row.real(QStringLiteral("confidence")).value_or(kDefaultConfidence);
    const double blur = std::clamp(row.real(QStringLiteral("blur_score")).value_or(kDefaultBlur), kMinBlur, kMaxBlur);
    const double score = width * height * confidence * std::sqrt(blur);
    // Strictly greater: a tie keeps the earlier face, and NaN compares false so it never wins.
    if (score > bestScore) {
      bestScore = score;
      best = faceId;
    }
  }
  if (best) setRepresentativeFace(clusterId, *best);
}

// The whole merge is one transaction: a failure part-way must not leave the faces moved and
// the source deleted with the target's name, count and picture never brought up to date.
qint64 DatabaseService::mergeFaceClusters(qint64 targetClusterId, qint64 sourceClusterId) {
  if (targetClusterId == sourceClusterId) return 0;
  qint64 moved = 0;
  runInTransaction([&] {
    {
      Statement count(_db, QStringLiteral("SELECT COUNT(*) AS n FROM faces WHERE cluster_id = ?"));
      count.bindAll(sourceClusterId);
      moved = count.step() ? count.columnInt64(0) : 0;
    }
    const std::optional<FaceCluster> target = getFaceCluster(targetClusterId);
    const std::optional<FaceCluster> source = getFaceCluster(sourceClusterId);
    {
      Statement move(_db, QStringLiteral("UPDATE faces SET cluster_id = ? WHERE cluster_id = ?"));
      move.bindAll(targetClusterId, sourceClusterId);
      move.run();
    }
    // The user said these faces are one person: a full regrouping must not part them again. Faces
    // merged into the source earlier follow it (deleting it would otherwise forget them).
    {
      Statement remember(_db, QStringLiteral(
                                  "UPDATE faces SET merged_cluster_id = ?1 "
                                  "WHERE cluster_id = ?1 OR merged_cluster_id = ?2"));
      remember.bindAll(targetClusterId, sourceClusterId);
      remember.run();
    }
    deleteFaceCluster(sourceClusterId);

    if (target && source && target->personId && source->personId && *target->personId != *source->personId) {
      Statement tombstone(_db, QStringLiteral(
                                   "INSERT INTO person_tombstones (person_id, merged_into) VALUES (?, ?) "
                                   "ON CONFLICT(person_id) DO UPDATE SET merged_into = excluded.merged_into"));
      tombstone.bindAll(*source->personId, *target->personId);
      tombstone.run();
      Statement dirty(_db, QStringLiteral("UPDATE face_clusters SET person_dirty = 1 WHERE id = ?"));
      dirty.bindAll(targetClusterId);
      dirty.run();
    }

    // The target's own name always wins; an unnamed target takes the source's name with the
    // face that anchors it, and its cloud identity when the target has none.
    if (target && !hasName(target->name) && source && hasName(source->name)) {
      const std::optional<qint64> anchor =
          source->nameAnchorFaceId ? source->nameAnchorFaceId : source->representativeFaceId;
      const std::optional<QString> personId = target->personId ? std::nullopt : source->personId;
      updateFaceClusterNameWithAnchor(targetClusterId, *source->name, anchor, personId);
    }

    refreshFaceClusterCount(targetClusterId);
    _refreshRepresentativeFace(targetClusterId);
  });
  return moved;
}

// Two reads of the partial indexes on the two columns, so that no face row (with its vector) is
// read.
std::vector<FacePlacement> DatabaseService::getFacePlacements() {
  std::map<qint64, FacePlacement> byFace;
  {
    Statement st(_db, QStringLiteral("SELECT id, cluster_id FROM faces WHERE cluster_id IS NOT NULL"));
    while (st.step()) {
      FacePlacement& placement = byFace[st.columnInt64(0)];
      placement.clusterId = st.columnInt64(1);
    }
  }
  {
    Statement st(_db, QStringLiteral("SELECT id, merged_cluster_id FROM faces WHERE merged_cluster_id IS NOT NULL"));
    while (st.step()) {
      FacePlacement& placement = byFace[st.columnInt64(0)];
      placement.mergedClusterId = st.columnInt64(1);
    }
  }
  std::vector<FacePlacement> placements;
  placements.reserve(byFace.size());
  for (auto& [faceId, placement] : byFace) {
    placement.faceId = faceId;
    placements.push_back(placement);
  }
  return placements;
}

// ---- names, hiding and the cloud person

void DatabaseService::updateFaceClusterName(qint64 clusterId, const std::optional<QString>& name) {
  if (hasName(name)) {
    // A person keeps the cloud id it was first given, through every later rename.
    Statement st(_db, QStringLiteral(
                          "UPDATE face_clusters SET name = ?, name_anchor_face_id = representative_face_id, "
                          "person_id = COALESCE(person_id, ?), person_dirty = 1 WHERE id = ?"));
    st.bindAll(*name, _randomUuidV4(), clusterId);
    st.run();
    return;
  }
  Statement st(_db, QStringLiteral(
                        "UPDATE face_clusters SET name = NULL, name_anchor_face_id = NULL, "
                        "person_dirty = CASE WHEN person_id IS NOT NULL THEN 1 ELSE person_dirty END WHERE id = ?"));
  st.bindAll(clusterId);
  st.run();
}

void DatabaseService::updateFaceClusterNameWithAnchor(qint64 clusterId, const QString& name,
                                                      std::optional<qint64> anchorFaceId,
                                                      const std::optional<QString>& personId) {
  Statement st(_db, QStringLiteral(
                        "UPDATE face_clusters SET name = ?, name_anchor_face_id = ?, "
                        "person_id = COALESCE(?, person_id), person_dirty = 1 WHERE id = ?"));
  st.bindAll(name, anchorFaceId, personId, clusterId);
  st.run();
}

// Hiding pins an anchor so that the person stays hidden across re-clustering.
void DatabaseService::setFaceClusterHidden(qint64 clusterId, bool hidden) {
  Statement st(_db, QStringLiteral(
                        "UPDATE face_clusters SET hidden = ?1, "
                        "name_anchor_face_id = CASE WHEN ?1 = 1 THEN COALESCE(name_anchor_face_id, "
                        "representative_face_id) ELSE name_anchor_face_id END, "
                        "person_dirty = CASE WHEN person_id IS NOT NULL THEN 1 ELSE person_dirty END WHERE id = ?2"));
  st.bindAll(hidden, clusterId);
  st.run();
}

// A synced person is sent again: its anchor picks the photo that names it elsewhere.
void DatabaseService::setFaceClusterNameAnchor(qint64 clusterId, qint64 anchorFaceId) {
  Statement st(_db, QStringLiteral(
                        "UPDATE face_clusters SET name_anchor_face_id = ?, "
                        "person_dirty = CASE WHEN person_id IS NOT NULL THEN 1 ELSE person_dirty END WHERE id = ?"));
  st.bindAll(anchorFaceId, clusterId);
  st.run();
}

qint64 DatabaseService::clearAllFaceClusterNames() {
  qint64 named = 0;
  {
    Statement count(_db, QStringLiteral("SELECT COUNT(*) AS c FROM face_clusters WHERE name IS NOT NULL"));
    named = count.step() ? count.columnInt64(0) : 0;
  }
  Statement st(_db, QStringLiteral(
                        "UPDATE face_clusters SET name = NULL, name_anchor_face_id = NULL, "
                        "person_dirty = CASE WHEN person_id IS NOT NULL THEN 1 ELSE person_dirty END"));
  st.run();
  return named;
}

// ---- people lookups

// Local people first (by media id), then people named on the account's other devices, each
// media once. Every search looks its words up here: the named people are read first and then
// their faces only (CROSS JOIN keeps that order), never every face of the library.
std::vector<qint64> DatabaseService::getMediaIdsForFaceClusterName(const QString& text, LibraryPart part) {
  const auto needle = lookupText(text);
  if (!needle) return {};
  std::vector<qint64> ids;
  {
    Statement st(_db, QStringLiteral("SELECT DISTINCT f.media_id FROM face_clusters fc "
                                     "CROSS JOIN faces f ON f.cluster_id = fc.id") +
                          partJoin(QStringLiteral("f.media_id"), part) +
                          QStringLiteral(" WHERE fc.name IS NOT NULL AND LOWER(fc.name) LIKE LOWER(?) ESCAPE '\\'") +
                          partCondition(part) + QStringLiteral(" ORDER BY f.media_id"));
    st.bindAll(containsPattern(*needle));
    ids = idColumn(st);
  }
  QSet<qint64> seen(ids.begin(), ids.end());
  for (const qint64 id : getRemotePersonMediaIdsForName(*needle, part)) {
    if (!seen.contains(id)) {
      seen.insert(id);
      ids.push_back(id);
    }
  }
  return ids;
}

std::vector<qint64> DatabaseService::getRemotePersonMediaIdsForName(const QString& text, LibraryPart part) {
  const auto needle = lookupText(text);
  if (!needle) return {};
  Statement st(_db, QStringLiteral("SELECT DISTINCT rpm.media_id FROM remote_person_media rpm") +
                        partJoin(QStringLiteral("rpm.media_id"), part) +
                        QStringLiteral(" WHERE LOWER(rpm.name) LIKE LOWER(?) ESCAPE '\\'") + partCondition(part));
  st.bindAll(containsPattern(*needle));
  return idColumn(st);
}

QStringList DatabaseService::getRemotePeopleNames() {
  Statement st(_db, QStringLiteral("SELECT name FROM remote_people WHERE hidden = 0 ORDER BY name"));
  QStringList names;
  while (st.step()) names << st.columnText(0);
  return names;
}

// A photo that shows only this person names them best; the anchor face comes first among
// equals, then the oldest face. The hash goes to the cloud, so only a photo the cloud mode shares
// is picked.
std::optional<QString> DatabaseService::getFaceClusterAnchorFileHash(qint64 clusterId) {
  Statement st(_db, QStringLiteral(
                        "SELECT pm.file_hash FROM faces f JOIN public_media pm ON pm.id = f.media_id "
                        "JOIN face_clusters fc ON fc.id = f.cluster_id WHERE f.cluster_id = ? AND %1 "
                        "ORDER BY (SELECT COUNT(*) FROM faces other WHERE other.media_id = f.media_id) = 1 DESC, "
                        "f.id IS fc.name_anchor_face_id DESC, f.id ASC LIMIT 1")
                        .arg(cloudSharedTest(QStringLiteral("pm.file_path"))));
  st.bindAll(clusterId);
  if (!st.step()) return std::nullopt;
  return st.columnText(0);
}

std::vector<FaceClusterSnapshotEntry> DatabaseService::_snapshotFaceClusters() {
  try {
    Statement st(_db, QStringLiteral(
                          "SELECT fc.id, fc.name, COUNT(DISTINCT pm.file_hash) AS photo_count, "
                          "COALESCE(fc.hidden, 0) AS hidden, GROUP_CONCAT(DISTINCT pm.file_hash) AS member_file_hashes "
                          "FROM face_clusters fc JOIN faces f ON f.cluster_id = fc.id "
                          "JOIN public_media pm ON pm.id = f.media_id "
                          "WHERE EXISTS (SELECT 1 FROM scan_folders sf WHERE sf.cloud_included = 1 AND %1) "
                          "GROUP BY fc.id ORDER BY fc.id ASC")
                          .arg(folderClause(QStringLiteral("pm.file_path"), QStringLiteral("sf.path"))));
    std::vector<FaceClusterSnapshotEntry> entries;
    while (st.step()) {
      const SqlRow row = st.row();
      FaceClusterSnapshotEntry entry;
      entry.localClusterId = row.integer(QStringLiteral("id")).value_or(0);
      entry.name = row.text(QStringLiteral("name"));
      entry.photoCount = row.integer(QStringLiteral("photo_count")).value_or(0);
      entry.hidden = row.integer(QStringLiteral("hidden")).value_or(0) != 0;
      const QString hashes = row.text(QStringLiteral("member_file_hashes")).value_or(QString());
      if (!hashes.isEmpty()) entry.memberFileHashes = hashes.split(u',');
      entries.push_back(std::move(entry));
    }
    return entries;
  } catch (const DatabaseException& error) {
    logError(kFaceClustersTag, QStringLiteral("people snapshot unavailable: %1").arg(error.message()));
    return {};
  }
}

}  // namespace zentu
