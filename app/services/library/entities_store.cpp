// SPDX-License-Identifier: GPL-3.0-or-later
// Entities found in captions, the entity clusters built from them, and the relationships
// mined between people, trips, entity clusters and places.

#include "app/services/library/row_values.h"
#include "app/services/library/database_service.h"
#include "app/services/library/part_counts.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/native_path.h"
#include "shared/entity_synonyms.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

namespace zentu {
namespace {

constexpr int kMaxListedClusters = 50;
// A cluster names a set of media only when it covers at least this share of them.
constexpr double kMinTopClusterCoverage = 0.25;

// The tokens of a query as the synonym table is searched with them: each blank-separated word
// reduced to ASCII letters and digits and kept from two characters on, then the whole trimmed
// query when it holds a space (so that two-word synonyms can match). No token appears twice.
QStringList queryTokens(const QString& query) {
  const QString lowered = query.toLower();
  QStringList tokens;
  QString token;
  auto endWord = [&] {
    if (token.size() >= 2 && !tokens.contains(token)) tokens << token;
    token.clear();
  };
  for (const QChar c : lowered) {
    if (c.isSpace()) {
      endWord();
    } else if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
      token += c;
    }
  }
  endWord();
  const QString whole = lowered.trimmed();
  if (whole.contains(u' ') && !tokens.contains(whole)) tokens << whole;
  return tokens;
}

const QString kPublicEntitiesSql = QStringLiteral(
    "SELECT e.media_id, e.entity_type, e.entity_text FROM media_entities e "
    "WHERE e.media_id IN (SELECT id FROM public_media) ORDER BY e.id");

// The clusters that `where` selects (read as `ec`, its parameters from ?3 on), each with its
// items on the side of the library whose parts are ?1 and ?2 (keptParts) as its photo_count, from
// the counts kept per part (part_counts.h): a seek or two per cluster, so that a lock, an unlock,
// a removal or a move of a folder shows at once. A cluster with no item on the side is left out.
QString clustersOnSide(const QString& where) {
  return QStringLiteral(
             "SELECT * FROM (SELECT ec.id, ec.entity_type, ec.canonical_name, ec.display_name, "
             "(SELECT SUM(c.n) FROM media_part_counts c WHERE c.part IN (?1, ?2) AND c.kind = 'entity' "
             "AND c.value = ec.id) AS photo_count, ec.representative_media_id, ec.created_at "
             "FROM entity_clusters ec WHERE %1) WHERE photo_count >= 1")
      .arg(where);
}

std::string_view textView(const Statement& st, int column) {
  const std::span<const std::byte> bytes = st.columnBlobView(column);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void visitPublicEntities(Connection& db, const DatabaseService::PublicEntityVisitor& visit) {
  Statement st(db, kPublicEntitiesSql);
  while (st.step()) visit(st.columnInt64(0), textView(st, 1), textView(st, 2));
}

// Switches the connection's foreign key checks off until it goes out of scope.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(sqlite3* db) : _db(db) { execSql(_db, QStringLiteral("PRAGMA foreign_keys = OFF")); }
  ~ForeignKeysOff() {
    try {
      execSql(_db, QStringLiteral("PRAGMA foreign_keys = ON"));
    } catch (const std::exception& error) {
      logError(QStringLiteral("entities"),
               QStringLiteral("foreign keys could not be switched on again: %1").arg(QString::fromUtf8(error.what())));
    }
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  sqlite3* _db;
};

// Every cluster and link of `clusters` in place of those stored.
void writeEntityClusters(Connection& db, const std::vector<EntityClusterDraft>& clusters) {
  execSql(db.handle(), QStringLiteral("DELETE FROM media_entity_clusters"));
  execSql(db.handle(), QStringLiteral("DELETE FROM entity_clusters"));
  // An item gone since the drafts were read is passed over, as its deletion would have left
  // the set had it come just after. Each item is looked for once, though it is in several
  // clusters.
  std::vector<qint64> items;
  for (const EntityClusterDraft& draft : clusters) items.insert(items.end(), draft.mediaIds.begin(), draft.mediaIds.end());
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  Statement missing(db, QStringLiteral(
                            "SELECT j.value FROM json_each(?) j WHERE NOT EXISTS (SELECT 1 FROM media WHERE id = j.value)"));
  missing.bindAll(idListJson(items));
  std::vector<qint64> gone;
  while (missing.step()) gone.push_back(missing.columnInt64(0));
  std::sort(gone.begin(), gone.end());
  // A cluster's links go in one statement over the list of its items: one statement run per
  // link costs more than the insert itself.
  Statement insert(db, QStringLiteral(
                           "INSERT INTO entity_clusters (entity_type, canonical_name, display_name, photo_count, "
                           "representative_media_id, created_at) "
                           "VALUES (?1, ?2, ?3, ?4, (SELECT id FROM media WHERE id = ?5), ?6)"));
  Statement link(db, QStringLiteral(
                         "INSERT OR IGNORE INTO media_entity_clusters (media_id, cluster_id) "
                         "SELECT value, ?2 FROM json_each(?1)"));
  for (const EntityClusterDraft& draft : clusters) {
    const EntityCluster& c = draft.cluster;
    insert.reset();
    insert.bindAll(c.entityType, c.canonicalName, c.displayName, c.photoCount, c.representativeMediaId, c.createdAt);
    insert.run();
    std::vector<qint64> present;
    present.reserve(draft.mediaIds.size());
    std::copy_if(draft.mediaIds.begin(), draft.mediaIds.end(), std::back_inserter(present),
                 [&](qint64 id) { return !std::binary_search(gone.begin(), gone.end(), id); });
    link.reset();
    link.bindAll(idListJson(present), sqlite3_last_insert_rowid(db.handle()));
    link.run();
  }
}

}  // namespace

EntityCluster EntityCluster::fromRow(const SqlRow& row) {
  EntityCluster cluster;
  cluster.id = row.integer(QStringLiteral("id"));
  cluster.entityType = requiredTextColumn(row, QStringLiteral("entity_type"));
  cluster.canonicalName = requiredTextColumn(row, QStringLiteral("canonical_name"));
  cluster.displayName = row.text(QStringLiteral("display_name"));
  cluster.photoCount = row.integer(QStringLiteral("photo_count")).value_or(0);
  cluster.representativeMediaId = row.integer(QStringLiteral("representative_media_id"));
  cluster.createdAt = requiredIntegerColumn(row, QStringLiteral("created_at"));
  return cluster;
}

// ---- entities of media

void DatabaseService::insertEntities(qint64 mediaId, const std::vector<ExtractedEntity>& entities) {
  insertEntitiesOfMany({{mediaId, entities}});
}

void DatabaseService::insertEntitiesOfMany(const std::vector<std::pair<qint64, std::vector<ExtractedEntity>>>& items) {
  const qint64 now = _clock.nowMs();
  runInTransaction([&] {
    Statement clear(_db, QStringLiteral("DELETE FROM media_entities WHERE media_id = ?"));
    Statement insert(_db, QStringLiteral(
                              "INSERT INTO media_entities (media_id, entity_type, entity_text, confidence, created_at) "
                              "VALUES (?, ?, ?, ?, ?)"));
    Statement mark(_db, QStringLiteral("UPDATE media SET entities_extracted = 1 WHERE id = ?"));
    for (const auto& [mediaId, entities] : items) {
      clear.reset();
      clear.bindAll(mediaId);
      clear.run();
      for (const ExtractedEntity& entity : entities) {
        insert.reset();
        insert.bindAll(mediaId, fromStd(entityTypeName(entity.type)), QString::fromStdString(entity.entityText),
                       entity.confidence, now);
        insert.run();
      }
      mark.reset();
      mark.bindAll(mediaId);
      mark.run();
    }
  });
}

std::vector<ExtractedEntity> DatabaseService::getEntitiesForMedia(qint64 mediaId) {
  Statement st(_db, QStringLiteral(
                        "SELECT entity_type, entity_text, confidence FROM media_entities WHERE media_id = ? "
                        "ORDER BY confidence DESC NULLS LAST, entity_text ASC"));
  st.bindAll(mediaId);
  std::vector<ExtractedEntity> entities;
  while (st.step()) {
    const SqlRow row = st.row();
    const QString typeName = requiredTextColumn(row, QStringLiteral("entity_type"));
    const auto type = entityTypeFromName(typeName.toStdString());
    if (!type) {
      throw DatabaseException(SQLITE_MISMATCH, QStringLiteral("unknown entity type \"%1\"").arg(typeName));
    }
    entities.push_back(ExtractedEntity{*type, requiredTextColumn(row, QStringLiteral("entity_text")).toStdString(),
                                       row.real(QStringLiteral("confidence")).value_or(1.0)});
  }
  return entities;
}

std::vector<qint64> DatabaseService::getMediaMissingEntityExtraction(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT m.id FROM public_media m WHERE m.caption IS NOT NULL AND m.entities_extracted = 0 "
                        "ORDER BY COALESCE(m.date_taken, m.file_created_at, m.file_modified_at, m.indexed_at) DESC, "
                        "m.id ASC LIMIT ?"));
  st.bindAll(limit);
  return st.collect([](const Statement& row) { return row.columnInt64(0); });
}

EntityExtractionProgress DatabaseService::getEntityExtractionProgress() {
  Statement st(_db, QStringLiteral(
                        "SELECT COUNT(*), COALESCE(SUM(entities_extracted = 1), 0) FROM public_media "
                        "WHERE caption IS NOT NULL"));
  if (!st.step()) return {};
  return EntityExtractionProgress{st.columnInt64(0), st.columnInt64(1)};
}

std::vector<PublicEntityRow> DatabaseService::getAllPublicMediaEntities() {
  std::vector<PublicEntityRow> rows;
  visitPublicEntities(_db, [&](qint64 mediaId, std::string_view type, std::string_view text) {
    rows.push_back(PublicEntityRow{mediaId, decodeUtf8KeepingBytes(QByteArrayView(type.data(), static_cast<qsizetype>(type.size()))),
                                   decodeUtf8KeepingBytes(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())))});
  });
  return rows;
}

void DatabaseService::forEachPublicMediaEntity(const PublicEntityVisitor& visit) { visitPublicEntities(_db, visit); }

void DatabaseService::forEachPublicMediaEntityAt(const QString& path, const PublicEntityVisitor& visit) {
  Connection db = _openReader(path);
  visitPublicEntities(db, visit);
}

qint64 DatabaseService::deleteGarbageEntities() {
  Statement st(_db, QStringLiteral(
                        "DELETE FROM media_entities WHERE length(entity_text) > 64 OR instr(entity_text, char(10)) > 0 "
                        "OR instr(entity_text, char(13)) > 0 OR instr(entity_text, char(9)) > 0"));
  st.run();
  return sqlite3_changes64(_db.handle());
}

// ---- entity clusters

void DatabaseService::deleteAllEntityClusters() { replaceEntityClusters({}); }

qint64 DatabaseService::insertEntityCluster(const QString& entityType, const QString& canonicalName,
                                            const std::optional<QString>& displayName, qint64 photoCount,
                                            std::optional<qint64> representativeMediaId, qint64 createdAt) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO entity_clusters (entity_type, canonical_name, display_name, photo_count, "
                        "representative_media_id, created_at) VALUES (?, ?, ?, ?, ?, ?)"));
  st.bindAll(entityType, canonicalName, displayName, photoCount, representativeMediaId, createdAt);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

void DatabaseService::linkMediaEntityCluster(qint64 mediaId, qint64 clusterId) {
  Statement st(_db, QStringLiteral("INSERT OR IGNORE INTO media_entity_clusters (media_id, cluster_id) VALUES (?, ?)"));
  st.bindAll(mediaId, clusterId);
  st.run();
}

void DatabaseService::replaceEntityClusters(const std::vector<EntityClusterDraft>& clusters) {
  // Foreign keys make SQLite delete the old links row by row and look up both parents of every
  // new one, which cost three quarters of a rebuild of 370,000 links. They are off for the
  // rebuild alone (the setting cannot change inside a transaction), and the statements below
  // keep what they guard: the links go before their clusters, and only existing items are linked.
  // The links' counts per part of the library are counted once after the rebuild, not kept by
  // the triggers link by link (part_counts.h).
  ForeignKeysOff unchecked(_db.handle());
  runInTransaction([&] { rewriteEntityLinksCountingOnce(_db, [&] { writeEntityClusters(_db, clusters); }); });
}

MediaIdSets DatabaseService::getEntityClusterMediaSets() {
  Statement st(_db, QStringLiteral(
                        "SELECT cluster_id, media_id FROM media_entity_clusters "
                        "WHERE media_id IN (SELECT id FROM public_media)"));
  return mediaIdSets(st);
}

std::vector<EntityCluster> DatabaseService::listEntityClusters(LibraryPart part) {
  Statement st(_db, clustersOnSide(QStringLiteral("1")) +
                        QStringLiteral(" ORDER BY photo_count DESC, canonical_name ASC LIMIT ?3"));
  std::vector<SqlValue> parameters = keptParts(part);
  parameters.emplace_back(qint64{kMaxListedClusters});
  st.bindList(parameters);
  return st.collect([](const Statement& current) { return EntityCluster::fromRow(current.row()); });
}

std::vector<EntityCluster> DatabaseService::findEntityClustersByQueryTokens(const QString& query, LibraryPart part) {
  // (type name, canonical names) in order of first appearance, each name once per type.
  std::vector<std::pair<QString, QStringList>> wanted;
  for (const QString& token : queryTokens(query)) {
    const std::string key = token.toStdString();
    for (const EntityType type : kEntityTypes) {
      const auto canonical = entitySynonym(type, key);
      if (!canonical) continue;
      const QString typeName = fromStd(entityTypeName(type));
      const QString name = fromStd(*canonical);
      auto group = std::find_if(wanted.begin(), wanted.end(), [&](const auto& g) { return g.first == typeName; });
      if (group == wanted.end()) {
        wanted.emplace_back(typeName, QStringList{name});
      } else if (!group->second.contains(name)) {
        group->second << name;
      }
    }
  }
  std::vector<EntityCluster> clusters;
  for (const auto& [typeName, names] : wanted) {
    Statement st(_db, clustersOnSide(QStringLiteral(
                          "ec.entity_type = ?3 AND ec.canonical_name IN (SELECT value FROM json_each(?4))")));
    std::vector<SqlValue> parameters = keptParts(part);
    parameters.emplace_back(typeName);
    parameters.emplace_back(jsonTextList(names));
    st.bindList(parameters);
    while (st.step()) clusters.push_back(EntityCluster::fromRow(st.row()));
  }
  std::stable_sort(clusters.begin(), clusters.end(), [](const EntityCluster& a, const EntityCluster& b) {
    if (a.photoCount != b.photoCount) return a.photoCount > b.photoCount;
    return a.canonicalName < b.canonicalName;
  });
  return clusters;
}

std::optional<EntityCluster> DatabaseService::getTopEntityClusterForMediaIds(const std::vector<qint64>& mediaIds) {
  if (mediaIds.empty()) return std::nullopt;
  Statement st(_db, QStringLiteral(
                        "SELECT ec.id, ec.entity_type, ec.canonical_name, ec.display_name, ec.photo_count, "
                        "ec.representative_media_id, ec.created_at, COUNT(*) AS in_trip "
                        "FROM entity_clusters ec JOIN media_entity_clusters mec ON mec.cluster_id = ec.id "
                        "WHERE mec.media_id IN (SELECT value FROM json_each(?)) AND ec.entity_type NOT IN (?, ?) "
                        "GROUP BY ec.id HAVING in_trip * 1.0 / ? >= ? "
                        "ORDER BY in_trip DESC, CASE ec.entity_type WHEN 'event' THEN 1 WHEN 'placeDescription' THEN 2 "
                        "WHEN 'food' THEN 3 WHEN 'vehicle' THEN 4 WHEN 'object' THEN 5 WHEN 'animal' THEN 6 "
                        "WHEN 'brand' THEN 7 ELSE 99 END ASC, ec.canonical_name ASC LIMIT 1"));
  st.bindAll(idListJson(mediaIds), fromStd(entityTypeName(EntityType::activity)),
             fromStd(entityTypeName(EntityType::personDescription)), static_cast<qint64>(mediaIds.size()),
             kMinTopClusterCoverage);
  if (!st.step()) return std::nullopt;
  return EntityCluster::fromRow(st.row());
}

// ---- relationships

void DatabaseService::deleteAllRelationships() {
  Statement st(_db, QStringLiteral("DELETE FROM entity_relationships"));
  st.run();
}

void DatabaseService::insertRelationship(const QString& sourceType, qint64 sourceId, const QString& targetType,
                                         qint64 targetId, const QString& relationship, double strength,
                                         qint64 createdAt) {
  Statement st(_db, QStringLiteral(
                        "INSERT OR IGNORE INTO entity_relationships (source_type, source_id, target_type, target_id, "
                        "relationship, strength, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
  st.bindAll(sourceType, sourceId, targetType, targetId, relationship, strength, createdAt);
  st.run();
}

void DatabaseService::replaceRelationships(const std::vector<EntityRelationship>& relationships) {
  runInTransaction([&] {
    deleteAllRelationships();
    Statement insert(_db, QStringLiteral(
                              "INSERT OR IGNORE INTO entity_relationships (source_type, source_id, target_type, "
                              "target_id, relationship, strength, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const EntityRelationship& r : relationships) {
      insert.reset();
      insert.bindAll(r.sourceType, r.sourceId, r.targetType, r.targetId, r.relationship, r.strength, r.createdAt);
      insert.run();
    }
  });
}

MediaIdSets DatabaseService::getNamedClusterMediaSets() {
  Statement st(_db, QStringLiteral(
                        "SELECT fc.id, f.media_id FROM face_clusters fc JOIN faces f ON f.cluster_id = fc.id "
                        "WHERE fc.name IS NOT NULL AND fc.name != '' AND f.media_id IN (SELECT id FROM public_media)"));
  return mediaIdSets(st);
}

}  // namespace zentu
