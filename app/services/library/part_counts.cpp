// SPDX-License-Identifier: GPL-3.0-or-later
// The kept counts per part of the library: the table, the triggers that keep it and the count
// from all rows. An item's part comes from the same folder test as the public_media view's, so
// that an item counts in the part the view puts it in.

#include "app/services/library/part_counts.h"

#include "app/services/library/folder_clause.h"
#include "app/services/library/sqlite.h"

#include <QStringList>

namespace zentu {
namespace {

// 1 when the file at `pathColumn` lies in a private folder, else 0.
QString partOf(const QString& pathColumn) { return libraryPartTest(pathColumn, LibraryPart::privatePart); }

const QString kKinds = QStringLiteral(
    "(VALUES ('all'), ('make'), ('model'), ('lens'), ('extension'), ('gps'), ('date'), ('type')) k");

// The value the media row `row` counts for under the kind k.column1; NULL counts for nothing.
QString valueOf(const QString& row) {
  return QStringLiteral(
             "CASE k.column1 WHEN 'all' THEN '' WHEN 'make' THEN %1.camera_make WHEN 'model' THEN %1.camera_model "
             "WHEN 'lens' THEN %1.lens_model WHEN 'extension' THEN %1.file_extension "
             "WHEN 'gps' THEN CASE WHEN %1.latitude IS NOT NULL THEN '' END WHEN 'date' THEN %1.date_taken "
             "WHEN 'type' THEN %1.media_type END")
      .arg(row);
}

// The country of the place whose id is at `placeId`; NULL when it has none ('' is none).
QString countryOf(const QString& placeId) {
  return QStringLiteral("(SELECT NULLIF(cl.country_code, '') FROM locations cl WHERE cl.id = %1)").arg(placeId);
}

// What the trigger's row `row` (NEW or OLD) counts for, as rows (p, kind, value); with `links`,
// its place links, countries, faces, people, entity cluster links and trips too (a new item has
// none yet). A person or a country counts the item once, however many of its faces or places
// they hold. The part is found once (a subquery with a LIMIT in a join is not merged into it).
QString rowCounted(const QString& row, bool links) {
  const QString part = QStringLiteral("(SELECT %1 AS p LIMIT 1) q").arg(partOf(row + QStringLiteral(".file_path")));
  QString sql = QStringLiteral("SELECT q.p AS p, k.column1 AS kind, %1 AS value FROM %2, %3")
                    .arg(valueOf(row), part, kKinds);
  if (links) {
    sql += QStringLiteral(
               " UNION ALL SELECT q.p, 'place', ml.location_id FROM %1, media_locations ml WHERE ml.media_id = %2.id"
               " UNION ALL SELECT DISTINCT q.p, 'country', %3 FROM %1, media_locations ml WHERE ml.media_id = %2.id"
               " UNION ALL SELECT q.p, 'face', f.cluster_id FROM %1, faces f WHERE f.media_id = %2.id"
               " UNION ALL SELECT DISTINCT q.p, 'person', f.cluster_id FROM %1, faces f WHERE f.media_id = %2.id"
               " UNION ALL SELECT q.p, 'entity', ec.cluster_id FROM %1, media_entity_clusters ec WHERE ec.media_id = %2.id"
               " UNION ALL SELECT q.p, 'trip', mt.trip_id FROM %1, media_trips mt WHERE mt.media_id = %2.id")
               .arg(part, row, countryOf(QStringLiteral("ml.location_id")));
  }
  return sql;
}

// What the media rows `m` that `where` selects count for, as rows (p, kind, value).
QString mediaCounted(const QString& where) {
  const QString part = partOf(QStringLiteral("m.file_path"));
  return QStringLiteral(
             "SELECT r.p AS p, k.column1 AS kind, %1 AS value FROM (SELECT %2 AS p, m.* FROM media m WHERE %3 "
             "LIMIT -1) r, %4 "
             "UNION ALL SELECT %2, 'place', ml.location_id FROM media m JOIN media_locations ml ON ml.media_id = m.id "
             "WHERE %3 UNION ALL SELECT p, 'country', v FROM (SELECT DISTINCT m.id, %2 AS p, %5 AS v FROM media m "
             "JOIN media_locations ml ON ml.media_id = m.id WHERE %3) "
             "UNION ALL SELECT %2, 'face', f.cluster_id FROM media m JOIN faces f ON f.media_id = m.id WHERE %3 "
             "UNION ALL SELECT p, 'person', v FROM (SELECT DISTINCT m.id, %2 AS p, f.cluster_id AS v FROM media m "
             "JOIN faces f ON f.media_id = m.id WHERE %3) "
             "UNION ALL SELECT %2, 'entity', ec.cluster_id FROM media m JOIN media_entity_clusters ec ON ec.media_id = m.id "
             "WHERE %3 UNION ALL SELECT %2, 'trip', mt.trip_id FROM media m JOIN media_trips mt ON mt.media_id = m.id "
             "WHERE %3")
      .arg(valueOf(QStringLiteral("r")), part, where, kKinds, countryOf(QStringLiteral("ml.location_id")));
}

// The (p, kind, value) row of one link from the media row `mediaId` to `value`; none while the
// media row is missing (as when a deleted item's links and faces are deleted with it), or while
// `alsoCounted`, a query of the item's other links, finds one that counts it for the same value.
QString linkOf(const char* kind, const QString& mediaId, const QString& value, const QString& alsoCounted = {}) {
  QString sql = QStringLiteral("SELECT %1 AS p, '%2' AS kind, %3 AS value FROM media m WHERE m.id = %4")
                    .arg(partOf(QStringLiteral("m.file_path")), QLatin1String(kind), value, mediaId);
  if (!alsoCounted.isEmpty()) sql += QStringLiteral(" AND NOT EXISTS (%1)").arg(alsoCounted);
  return sql;
}

// The person of the face row `row` (NEW or OLD), counted for its item only while no other face
// of the item is of that person. The trigger's own row is left out by its id, which an update
// keeps: for an update's OLD, the row as it is now.
QString personOf(const QString& row) {
  return linkOf("person", row + QStringLiteral(".media_id"), row + QStringLiteral(".cluster_id"),
                QStringLiteral("SELECT 1 FROM faces o WHERE o.media_id = %1.media_id AND o.cluster_id = %1.cluster_id "
                               "AND o.id != %1.id")
                    .arg(row));
}

// The country of the place link row `row` (NEW or OLD), counted for its item only while no other
// place link of the item is to a place of that country; the trigger's own row is left out as
// personOf leaves it out.
QString countryOfLink(const QString& row) {
  return linkOf("country", row + QStringLiteral(".media_id"), countryOf(row + QStringLiteral(".location_id")),
                QStringLiteral("SELECT 1 FROM media_locations o JOIN locations ol ON ol.id = o.location_id "
                               "WHERE o.media_id = %1.media_id AND o.rowid != %1.rowid "
                               "AND NULLIF(ol.country_code, '') = %2")
                    .arg(row, countryOf(row + QStringLiteral(".location_id"))));
}

// The items linked to the place `placeId` counted for the country `code`, each only while no other
// place it links is of that country: what a change of the place's country takes and adds.
QString countryOfPlaceItems(const QString& placeId, const QString& code) {
  return QStringLiteral(
             "SELECT %1 AS p, 'country' AS kind, NULLIF(%3, '') AS value FROM media_locations ml "
             "JOIN media m ON m.id = ml.media_id WHERE ml.location_id = %2 AND NOT EXISTS (SELECT 1 FROM "
             "media_locations o JOIN locations ol ON ol.id = o.location_id WHERE o.media_id = ml.media_id "
             "AND o.location_id != %2 AND NULLIF(ol.country_code, '') = NULLIF(%3, ''))")
      .arg(partOf(QStringLiteral("m.file_path")), placeId, code);
}

// Statements that add the rows (p, kind, value) of `counted` to the counts, or take them away;
// a count that reaches zero is removed, so only values that some item holds are ever read. A
// value may come more than once (two faces of one photo in one cluster).
QString added(const QString& counted, const char* sign = "") {
  return QStringLiteral(
             "INSERT INTO media_part_counts (part, kind, value, n) SELECT p, kind, value, %2COUNT(*) FROM (%1) "
             "WHERE value IS NOT NULL GROUP BY p, kind, value "
             "ON CONFLICT (part, kind, value) DO UPDATE SET n = n + excluded.n;")
      .arg(counted, QLatin1String(sign));
}

// The counts that reached zero are found through the index of such counts (kSpentIndex, empty
// between statements): looked for by part, the statement would pass over every count of the part
// (one per capture time, as many as the items), seconds per deleted item at a million.
QString taken(const QString& counted) {
  return added(counted, "-") +
         QStringLiteral("DELETE FROM media_part_counts WHERE n <= 0 AND (+part, kind, value) IN "
                        "(SELECT p, kind, value FROM (%1));")
             .arg(counted);
}

// The same for the many items of a folder: reading them a second time to find the counts that
// reached zero costs more than one pass over the counts.
QString takenInBulk(const QString& counted) {
  return added(counted, "-") + QStringLiteral("DELETE FROM media_part_counts WHERE n <= 0;");
}

QString trigger(const QString& name, const QString& when, const QString& body) {
  return QStringLiteral("CREATE TRIGGER IF NOT EXISTS media_part_counts_%1 %2 BEGIN %3 END").arg(name, when, body);
}

void installTriggers(Connection& db);

const QString kSpentIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS idx_media_part_counts_spent ON media_part_counts(n) WHERE n <= 0");

// A change of a private folder moves the items inside it (under its old and its new path)
// between the parts: they are taken away before the change, with the parts they had, and added
// after it, with the parts they have now.
QStringList folderTriggers(const QString& name, const QString& event, const QString& items) {
  const QString counted = mediaCounted(items);
  return {trigger(name + QStringLiteral("_before"), QStringLiteral("BEFORE ") + event, takenInBulk(counted)),
          trigger(name, QStringLiteral("AFTER ") + event, added(counted))};
}

}  // namespace

void installPartCounts(Connection& db) {
  execSql(db.handle(), QStringLiteral("CREATE TABLE IF NOT EXISTS media_part_counts (part INTEGER NOT NULL, "
                             "kind TEXT NOT NULL, value NOT NULL, n INTEGER NOT NULL, "
                             "PRIMARY KEY (part, kind, value)) WITHOUT ROWID"));
  installTriggers(db);
  execSql(db.handle(), QStringLiteral("DELETE FROM media_part_counts"));
  execSql(db.handle(), added(mediaCounted(QStringLiteral("1"))));
}

namespace {

void dropTriggers(Connection& db) {
  Statement names(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                     "substr(name, 1, 18) = 'media_part_counts_'"));
  QStringList existing;
  while (names.step()) existing << names.columnText(0);
  for (const QString& name : existing) execSql(db.handle(), QStringLiteral("DROP TRIGGER \"%1\"").arg(name));
}

}  // namespace

void reinstallPartCountTriggers(Connection& db) {
  dropTriggers(db);
  installTriggers(db);
}

namespace {

// The entity cluster links counted anew from the links themselves, in one pass: the private items
// are gathered once, and the old counts are found through the key, not by passing over the
// counts of every capture time.
void recountEntityLinks(Connection& db) {
  execSql(db.handle(), QStringLiteral("DELETE FROM media_part_counts WHERE part IN (0, 1) AND kind = 'entity'"));
  execSql(db.handle(), QStringLiteral("INSERT INTO media_part_counts (part, kind, value, n) "
                                      "SELECT p, 'entity', cluster_id, COUNT(*) FROM (SELECT ec.media_id IN (%1) AS p, "
                                      "ec.cluster_id FROM media_entity_clusters ec LIMIT -1) GROUP BY p, cluster_id")
                           .arg(privateMediaIds()));
}

// The trips' links counted anew in one pass, as the entity cluster links are.
void recountTrips(Connection& db) {
  execSql(db.handle(), QStringLiteral("DELETE FROM media_part_counts WHERE part IN (0, 1) AND kind = 'trip'"));
  execSql(db.handle(), QStringLiteral("INSERT INTO media_part_counts (part, kind, value, n) "
                                      "SELECT p, 'trip', trip_id, COUNT(*) FROM (SELECT mt.media_id IN (%1) AS p, "
                                      "mt.trip_id FROM media_trips mt LIMIT -1) GROUP BY p, trip_id")
                           .arg(privateMediaIds()));
}

// The people, countries and trips counted anew from their links, in one pass each, as the entity
// cluster links are: an item counts once for a person however many of its faces show them, and
// once for a country however many of its places lie there.
void recountPeopleCountriesAndTrips(Connection& db) {
  execSql(db.handle(), QStringLiteral("DELETE FROM media_part_counts WHERE part IN (0, 1) AND kind IN ('person', "
                                      "'country')"));
  execSql(db.handle(), QStringLiteral("INSERT INTO media_part_counts (part, kind, value, n) "
                                      "SELECT p, 'person', cluster_id, COUNT(*) FROM (SELECT DISTINCT f.media_id, "
                                      "f.media_id IN (%1) AS p, f.cluster_id FROM faces f WHERE f.cluster_id IS NOT NULL "
                                      "LIMIT -1) GROUP BY p, cluster_id")
                           .arg(privateMediaIds()));
  execSql(db.handle(), QStringLiteral("INSERT INTO media_part_counts (part, kind, value, n) "
                                      "SELECT p, 'country', code, COUNT(*) FROM (SELECT DISTINCT ml.media_id, "
                                      "ml.media_id IN (%1) AS p, l.country_code AS code FROM media_locations ml "
                                      "JOIN locations l ON l.id = ml.location_id WHERE NULLIF(l.country_code, '') "
                                      "IS NOT NULL LIMIT -1) GROUP BY p, code")
                           .arg(privateMediaIds()));
  recountTrips(db);
}

}  // namespace

void installPeopleCountryAndTripCounts(Connection& db) {
  reinstallPartCountTriggers(db);
  recountPeopleCountriesAndTrips(db);
}

void rewriteTripsCountingOnce(Connection& db, const std::function<void()>& write) {
  dropTriggers(db);
  write();
  installTriggers(db);
  recountTrips(db);
}

void installEntityLinkCounts(Connection& db) {
  reinstallPartCountTriggers(db);
  recountEntityLinks(db);
}

void rewriteEntityLinksCountingOnce(Connection& db, const std::function<void()>& write) {
  dropTriggers(db);
  write();
  installTriggers(db);
  recountEntityLinks(db);
}

std::vector<SqlValue> keptParts(LibraryPart part) {
  return {qint64{part == LibraryPart::privatePart ? 1 : 0}, qint64{part == LibraryPart::publicPart ? 0 : 1}};
}

void rewriteCaptureTimesCountingOnce(Connection& db, const std::function<void()>& write) {
  dropTriggers(db);
  write();
  installTriggers(db);
  execSql(db.handle(), QStringLiteral("DELETE FROM media_part_counts WHERE kind = 'date'"));
  execSql(db.handle(), QStringLiteral("INSERT INTO media_part_counts (part, kind, value, n) "
                                      "SELECT p, 'date', date_taken, COUNT(*) FROM (SELECT %1 AS p, m.date_taken "
                                      "FROM media m WHERE m.date_taken IS NOT NULL LIMIT -1) GROUP BY p, date_taken")
                           .arg(partOf(QStringLiteral("m.file_path"))));
}

namespace {

void installTriggers(Connection& db) {
  execSql(db.handle(), kSpentIndex);
  const QString newPlace = linkOf("place", QStringLiteral("NEW.media_id"), QStringLiteral("NEW.location_id"));
  const QString oldPlace = linkOf("place", QStringLiteral("OLD.media_id"), QStringLiteral("OLD.location_id"));
  const QString newFace = linkOf("face", QStringLiteral("NEW.media_id"), QStringLiteral("NEW.cluster_id"));
  const QString oldFace = linkOf("face", QStringLiteral("OLD.media_id"), QStringLiteral("OLD.cluster_id"));
  const QString newEntity = linkOf("entity", QStringLiteral("NEW.media_id"), QStringLiteral("NEW.cluster_id"));
  const QString oldEntity = linkOf("entity", QStringLiteral("OLD.media_id"), QStringLiteral("OLD.cluster_id"));
  const QString newPerson = personOf(QStringLiteral("NEW"));
  const QString oldPerson = personOf(QStringLiteral("OLD"));
  const QString newCountry = countryOfLink(QStringLiteral("NEW"));
  const QString oldCountry = countryOfLink(QStringLiteral("OLD"));
  const QString newTrip = linkOf("trip", QStringLiteral("NEW.media_id"), QStringLiteral("NEW.trip_id"));
  const QString oldTrip = linkOf("trip", QStringLiteral("OLD.media_id"), QStringLiteral("OLD.trip_id"));
  const QString newFolder = folderRangeClause(QStringLiteral("m.file_path"), QStringLiteral("NEW.path"));
  const QString oldFolder = folderRangeClause(QStringLiteral("m.file_path"), QStringLiteral("OLD.path"));
  QStringList triggers = {
      // An item counts from its insert; a change moves it (with its links and faces, when its
      // path takes it to the other part); a deleted one is taken away before its links and
      // faces are deleted with it, whose own triggers then find no item and do nothing.
      trigger(QStringLiteral("media_insert"), QStringLiteral("AFTER INSERT ON media"),
              added(rowCounted(QStringLiteral("NEW"), false))),
      trigger(QStringLiteral("media_update"),
              QStringLiteral("AFTER UPDATE OF file_path, camera_make, camera_model, lens_model, file_extension, "
                             "latitude, date_taken, media_type ON media"),
              taken(rowCounted(QStringLiteral("OLD"), true)) + added(rowCounted(QStringLiteral("NEW"), true))),
      trigger(QStringLiteral("media_delete"), QStringLiteral("BEFORE DELETE ON media"),
              taken(rowCounted(QStringLiteral("OLD"), true))),
      trigger(QStringLiteral("place_insert"), QStringLiteral("AFTER INSERT ON media_locations"),
              added(newPlace) + added(newCountry)),
      trigger(QStringLiteral("place_update"), QStringLiteral("AFTER UPDATE ON media_locations"),
              taken(oldPlace) + taken(oldCountry) + added(newPlace) + added(newCountry)),
      trigger(QStringLiteral("place_delete"), QStringLiteral("AFTER DELETE ON media_locations"),
              taken(oldPlace) + taken(oldCountry)),
      // A place's links go before the place, so that their triggers still find its country (a
      // cascade would delete them after it); a place's new country moves its items' counts.
      trigger(QStringLiteral("location_delete"), QStringLiteral("BEFORE DELETE ON locations"),
              QStringLiteral("DELETE FROM media_locations WHERE location_id = OLD.id;")),
      trigger(QStringLiteral("location_update"),
              QStringLiteral("AFTER UPDATE OF country_code ON locations WHEN OLD.country_code IS NOT NEW.country_code"),
              takenInBulk(countryOfPlaceItems(QStringLiteral("NEW.id"), QStringLiteral("OLD.country_code"))) +
                  added(countryOfPlaceItems(QStringLiteral("NEW.id"), QStringLiteral("NEW.country_code")))),
      trigger(QStringLiteral("face_insert"), QStringLiteral("AFTER INSERT ON faces"),
              added(newFace) + added(newPerson)),
      trigger(QStringLiteral("face_update"), QStringLiteral("AFTER UPDATE OF media_id, cluster_id ON faces"),
              taken(oldFace) + taken(oldPerson) + added(newFace) + added(newPerson)),
      trigger(QStringLiteral("face_delete"), QStringLiteral("AFTER DELETE ON faces"),
              taken(oldFace) + taken(oldPerson)),
      trigger(QStringLiteral("trip_insert"), QStringLiteral("AFTER INSERT ON media_trips"), added(newTrip)),
      trigger(QStringLiteral("trip_update"), QStringLiteral("AFTER UPDATE ON media_trips"),
              taken(oldTrip) + added(newTrip)),
      trigger(QStringLiteral("trip_delete"), QStringLiteral("AFTER DELETE ON media_trips"), taken(oldTrip)),
      trigger(QStringLiteral("entity_insert"), QStringLiteral("AFTER INSERT ON media_entity_clusters"),
              added(newEntity)),
      trigger(QStringLiteral("entity_update"), QStringLiteral("AFTER UPDATE ON media_entity_clusters"),
              taken(oldEntity) + added(newEntity)),
      trigger(QStringLiteral("entity_delete"), QStringLiteral("AFTER DELETE ON media_entity_clusters"),
              taken(oldEntity)),
  };
  triggers << folderTriggers(QStringLiteral("folder_insert"),
                             QStringLiteral("INSERT ON scan_folders WHEN NEW.is_private = 1"), newFolder)
           << folderTriggers(QStringLiteral("folder_update"),
                             QStringLiteral("UPDATE OF path, is_private ON scan_folders WHEN (OLD.is_private = 1) != "
                                            "(NEW.is_private = 1) OR (NEW.is_private = 1 AND OLD.path IS NOT NEW.path)"),
                             oldFolder + QStringLiteral(" OR ") + newFolder)
           << folderTriggers(QStringLiteral("folder_delete"),
                             QStringLiteral("DELETE ON scan_folders WHEN OLD.is_private = 1"), oldFolder);
  for (const QString& sql : triggers) execSql(db.handle(), sql);
}

}  // namespace

}  // namespace zentu
