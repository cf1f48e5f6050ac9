// SPDX-License-Identifier: GPL-3.0-or-later
// Places resolved from GPS positions with their media, and the trips detected from dated media.

#include "app/services/library/row_values.h"
#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/part_counts.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/log.h"

#include <QDateTime>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zentu {
namespace {

constexpr double kSphereRadiusKm = 6371.0;
constexpr double kNearbyRadiusM = 500.0;
constexpr double kMetresPerDegree = 111'000.0;
constexpr double kNearestRadiusKm = 100.0;
constexpr double kKmPerDegree = 111.0;
// Below this the cosine of the latitude is taken as this, so the longitude span stays finite
// at the poles (where it then covers every longitude).
constexpr double kMinCosine = 1e-6;

const QString kPlacesTag = QStringLiteral("places");

// Media with a capture date come first, newest first; undated media after them, newest
// indexed first. The id only settles exact ties.
const QString kPhotoOrder =
    QStringLiteral(" ORDER BY m.date_taken IS NULL, m.date_taken DESC, m.indexed_at DESC, m.id DESC");

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

double longitudeScale(double latitude) {
  const double c = std::abs(std::cos(radians(latitude)));
  return c <= kMinCosine ? kMinCosine : c;
}

// The stored place nearest to the point, not farther than maxKm. Candidates come from a box of
// ±latSpan degrees and ±lonSpan degrees around the point; the longitude range is also tried
// shifted by a full turn either way, so that a box crossing the 180th meridian finds the
// places on its other side (the distance itself is periodic in longitude). On equal distances
// the older place wins.
std::optional<LocationRecord> nearestWithin(Connection& db, double latitude, double longitude, double latSpan,
                                            double lonSpan, double maxKm) {
  Statement st(db, QStringLiteral(
                       "SELECT * FROM locations WHERE latitude BETWEEN ? AND ? AND (longitude BETWEEN ? AND ? "
                       "OR longitude BETWEEN ? AND ? OR longitude BETWEEN ? AND ?) ORDER BY id"));
  const double west = longitude - lonSpan;
  const double east = longitude + lonSpan;
  st.bindAll(latitude - latSpan, latitude + latSpan, west, east, west - 360.0, east - 360.0, west + 360.0,
             east + 360.0);
  std::optional<LocationRecord> best;
  double bestKm = 0;
  while (st.step()) {
    LocationRecord candidate = LocationRecord::fromRow(st.row());
    const double km = DatabaseService::_haversineKm(latitude, longitude, candidate.latitude, candidate.longitude);
    if (km <= maxKm && (!best || km < bestKm)) {
      best = std::move(candidate);
      bestKm = km;
    }
  }
  return best;
}

}  // namespace

LocationRecord LocationRecord::fromRow(const SqlRow& row) {
  LocationRecord location;
  location.id = row.integer(QStringLiteral("id"));
  location.name = requiredTextColumn(row, QStringLiteral("name"));
  location.displayName = row.text(QStringLiteral("display_name"));
  location.latitude = requiredRealColumn(row, QStringLiteral("latitude"));
  location.longitude = requiredRealColumn(row, QStringLiteral("longitude"));
  location.radiusM = row.real(QStringLiteral("radius_m")).value_or(kNearbyRadiusM);
  location.country = row.text(QStringLiteral("country"));
  location.countryCode = row.text(QStringLiteral("country_code"));
  location.photoCount = row.integer(QStringLiteral("photo_count")).value_or(0);
  location.createdAt = requiredIntegerColumn(row, QStringLiteral("created_at"));
  return location;
}

TripRecord TripRecord::fromRow(const SqlRow& row) {
  TripRecord trip;
  trip.id = row.integer(QStringLiteral("id"));
  trip.name = row.text(QStringLiteral("name"));
  trip.startDate = requiredIntegerColumn(row, QStringLiteral("start_date"));
  trip.endDate = requiredIntegerColumn(row, QStringLiteral("end_date"));
  trip.locationId = row.integer(QStringLiteral("location_id"));
  trip.photoCount = row.integer(QStringLiteral("photo_count")).value_or(0);
  trip.createdAt = requiredIntegerColumn(row, QStringLiteral("created_at"));
  trip.userName = row.text(QStringLiteral("user_name"));
  return trip;
}

// ---- places

qint64 DatabaseService::insertLocation(const LocationRecord& location) {
  Statement st(_db, QStringLiteral(
                        "INSERT INTO locations (name, display_name, latitude, longitude, radius_m, country, "
                        "country_code, photo_count, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  st.bindAll(location.name, location.displayName, location.latitude, location.longitude, location.radiusM,
             location.country, location.countryCode, location.photoCount, location.createdAt);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

bool DatabaseService::linkMediaLocation(qint64 mediaId, qint64 locationId) {
  Statement st(_db, QStringLiteral("INSERT OR IGNORE INTO media_locations (media_id, location_id) VALUES (?, ?)"));
  st.bindAll(mediaId, locationId);
  st.run();
  return sqlite3_changes64(_db.handle()) > 0;
}

void DatabaseService::linkMediaLocationsCounting(const std::vector<std::pair<qint64, qint64>>& mediaAndPlace) {
  // The places were looked up while the items could still go: an item gone since is passed over,
  // as its deletion would have taken its link had it come just after.
  Statement link(_db, QStringLiteral(
                          "INSERT OR IGNORE INTO media_locations (media_id, location_id) SELECT id, ?2 FROM media WHERE id = ?1"));
  // New links per place, in the order the places first gained one.
  std::vector<std::pair<qint64, qint64>> added;
  for (const auto& [mediaId, locationId] : mediaAndPlace) {
    link.reset();
    link.bindAll(mediaId, locationId);
    link.run();
    if (sqlite3_changes64(_db.handle()) == 0) continue;
    const qint64 place = locationId;
    auto counted = std::find_if(added.begin(), added.end(), [&](const auto& entry) { return entry.first == place; });
    if (counted == added.end()) {
      added.emplace_back(place, 1);
    } else {
      ++counted->second;
    }
  }
  Statement count(_db, QStringLiteral("UPDATE locations SET photo_count = photo_count + ? WHERE id = ?"));
  for (const auto& [locationId, links] : added) {
    count.reset();
    count.bindAll(links, locationId);
    count.run();
  }
}

void DatabaseService::incrementLocationCount(qint64 locationId) {
  Statement st(_db, QStringLiteral("UPDATE locations SET photo_count = photo_count + 1 WHERE id = ?"));
  st.bindAll(locationId);
  st.run();
}

void DatabaseService::refreshLocationCount(qint64 locationId) {
  Statement st(
      _db,
      QStringLiteral("UPDATE locations SET photo_count = (SELECT COUNT(*) FROM media_locations WHERE location_id = ?) "
                     "WHERE id = ?"));
  st.bindAll(locationId, locationId);
  st.run();
}

std::vector<LocationRecord> DatabaseService::getLocationsWithoutOtherNames() {
  Statement st(_db, QStringLiteral(
                        "SELECT * FROM locations WHERE alternate_names IS NULL OR admin1_code IS NULL ORDER BY id"));
  std::vector<LocationRecord> locations;
  while (st.step()) locations.push_back(LocationRecord::fromRow(st.row()));
  return locations;
}

void DatabaseService::setLocationOtherNames(qint64 locationId, const std::vector<std::string>& names) {
  Statement st(_db, QStringLiteral("UPDATE locations SET alternate_names = ? WHERE id = ?"));
  st.bindAll(fromStd(model_json::Json(names).dump()), locationId);
  st.run();
}

void DatabaseService::setLocationRegionCode(qint64 locationId, const QString& admin1Code) {
  Statement st(_db, QStringLiteral("UPDATE locations SET admin1_code = ? WHERE id = ?"));
  st.bindAll(admin1Code, locationId);
  st.run();
}

std::optional<LocationRecord> DatabaseService::findNearbyLocation(double latitude, double longitude) {
  const double latSpan = kNearbyRadiusM / kMetresPerDegree;
  const double lonSpan = kNearbyRadiusM / (longitudeScale(latitude) * kMetresPerDegree);
  return nearestWithin(_db, latitude, longitude, latSpan, lonSpan, kNearbyRadiusM / 1000.0);
}

// The longitude span is widened by latitude as for findNearbyLocation: a span of 100/111
// degrees alone would miss places well inside 100 km away from the equator.
std::optional<LocationRecord> DatabaseService::findNearestLocationToPoint(double latitude, double longitude) {
  const double latSpan = kNearestRadiusKm / kKmPerDegree;
  const double lonSpan = kNearestRadiusKm / (longitudeScale(latitude) * kKmPerDegree);
  return nearestWithin(_db, latitude, longitude, latSpan, lonSpan, kNearestRadiusKm);
}

std::vector<LocationRecord> DatabaseService::getLocationsForMedia(qint64 mediaId) {
  Statement st(_db, QStringLiteral(
                        "SELECT l.* FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
                        "WHERE ml.media_id = ? ORDER BY l.photo_count DESC, l.id ASC"));
  st.bindAll(mediaId);
  std::vector<LocationRecord> locations;
  while (st.step()) locations.push_back(LocationRecord::fromRow(st.row()));
  return locations;
}

std::vector<qint64> DatabaseService::getMediaMissingLocations(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT m.id FROM public_media m WHERE m.latitude IS NOT NULL AND m.longitude IS NOT NULL "
                        "AND NOT EXISTS (SELECT 1 FROM media_locations ml WHERE ml.media_id = m.id) "
                        "ORDER BY COALESCE(m.date_taken, m.file_created_at, m.file_modified_at, m.indexed_at) DESC, "
                        "m.id ASC LIMIT ?"));
  st.bindAll(limit);
  return idColumn(st);
}

PlaceBacklogPage DatabaseService::getMediaMissingLocationsPage(qint64 limit, std::optional<BacklogCursor> after) {
  // The order key is spelled as the backlog's index spells it, so that a page is read from the
  // index onwards from the cursor rather than from its start.
  const QString key = QStringLiteral("COALESCE(m.date_taken, m.file_created_at, m.file_modified_at, m.indexed_at)");
  const QString from = after ? QStringLiteral("AND (%1 < ?2 OR (%1 = ?2 AND m.id > ?3)) ").arg(key) : QString();
  Statement st(_db, QStringLiteral("SELECT m.id, %1, m.latitude, m.longitude FROM public_media m WHERE m.latitude IS NOT NULL "
                                   "AND m.longitude IS NOT NULL "
                                   "AND NOT EXISTS (SELECT 1 FROM media_locations ml WHERE ml.media_id = m.id) %2"
                                   "ORDER BY %1 DESC, m.id ASC LIMIT ?1")
                        .arg(key, from));
  if (after) {
    st.bindAll(limit, after->orderKey, after->id);
  } else {
    st.bindAll(limit);
  }
  PlaceBacklogPage page;
  while (st.step()) {
    page.items.push_back(PositionedItem{st.columnInt64(0), st.columnDouble(2), st.columnDouble(3)});
    page.last = BacklogCursor{st.columnInt64(1), st.columnInt64(0)};
  }
  return page;
}

LocationProgress DatabaseService::getLocationProgress() {
  Statement st(
      _db,
      QStringLiteral("SELECT (SELECT COUNT(*) FROM public_media WHERE latitude IS NOT NULL AND longitude IS NOT NULL), "
                     "(SELECT COUNT(DISTINCT media_id) FROM media_locations "
                     "WHERE media_id IN (SELECT id FROM public_media))"));
  if (!st.step()) return {};
  return LocationProgress{st.columnInt64(0), st.columnInt64(1)};
}

// A side's places are read from the counts kept per part of the library (part_counts.h): the
// links of the side's items to each place, moved between the parts with their items by a lock,
// an unlock, a removal or a move of a folder. One item links a place once, so each link is one
// item; a place no item of the side links has no count there.
std::vector<LocationRecord> DatabaseService::getAllLocations(LibraryPart part) {
  const bool whole = part == LibraryPart::wholeLibrary;
  Statement st(_db, whole ? QStringLiteral("SELECT * FROM locations WHERE photo_count >= 1 ORDER BY photo_count DESC, id ASC")
                          : QStringLiteral("SELECT l.id, l.name, l.display_name, l.latitude, l.longitude, l.radius_m, "
                                           "l.country, l.country_code, c.n AS photo_count, l.created_at "
                                           "FROM media_part_counts c JOIN locations l ON l.id = c.value "
                                           "WHERE c.part = ? AND c.kind = 'place' ORDER BY c.n DESC, l.id ASC"));
  if (!whole) st.bindAll(qint64{part == LibraryPart::privatePart ? 1 : 0});
  std::vector<LocationRecord> locations;
  while (st.step()) locations.push_back(LocationRecord::fromRow(st.row()));
  return locations;
}

MediaIdSets DatabaseService::getLocationMediaSets() {
  Statement st(_db, QStringLiteral(
                        "SELECT location_id, media_id FROM media_locations "
                        "WHERE media_id IN (SELECT id FROM public_media)"));
  return mediaIdSets(st);
}

std::vector<qint64> DatabaseService::getPhotoIdsForLocation(qint64 locationId) {
  try {
    Statement st(_db, QStringLiteral(
                          "SELECT m.id FROM public_media m WHERE m.id IN "
                          "(SELECT media_id FROM media_locations WHERE location_id = ?)") +
                          kPhotoOrder);
    st.bindAll(locationId);
    return idColumn(st);
  } catch (const std::exception& error) {
    logError(kPlacesTag, QStringLiteral("photos of place %1: %2").arg(locationId).arg(QString::fromUtf8(error.what())));
    return {};
  }
}

std::vector<qint64> DatabaseService::getPhotoIdsForCountry(const QString& countryCode) {
  try {
    Statement st(_db, QStringLiteral(
                          "SELECT m.id FROM public_media m WHERE m.id IN (SELECT ml.media_id FROM media_locations ml "
                          "JOIN locations l ON l.id = ml.location_id WHERE l.country_code = ?)") +
                          kPhotoOrder);
    st.bindAll(countryCode);
    return idColumn(st);
  } catch (const std::exception& error) {
    logError(kPlacesTag, QStringLiteral("photos of country %1: %2").arg(countryCode, QString::fromUtf8(error.what())));
    return {};
  }
}

// A code's name comes from any of its places that has one (the largest, so the choice does
// not depend on row order), else it is the code itself. A side counts each of its items once,
// though two places of one country hold it, and names a country from its own places only.
std::vector<CountryPhotoCount> DatabaseService::getCountryPhotoCounts(LibraryPart part) {
  try {
    const QString sql =
        part == LibraryPart::wholeLibrary
            ? QStringLiteral("SELECT country_code, COALESCE(MAX(country), country_code) AS country, "
                             "COALESCE(SUM(photo_count), 0) AS total FROM locations WHERE country_code IS NOT NULL "
                             "GROUP BY country_code ORDER BY total DESC, country ASC")
            : QStringLiteral("SELECT l.country_code, COALESCE(MAX(l.country), l.country_code) AS country, "
                             "COUNT(DISTINCT s.media_id) AS total FROM (SELECT lk.location_id, lk.media_id FROM %1) s "
                             "JOIN locations l ON l.id = s.location_id WHERE l.country_code IS NOT NULL "
                             "GROUP BY l.country_code ORDER BY total DESC, country ASC")
                  .arg(linksInPart(QStringLiteral("media_locations"), part));
    Statement st(_db, sql);
    std::vector<CountryPhotoCount> counts;
    while (st.step()) counts.push_back(CountryPhotoCount{st.columnText(1), st.columnText(0), st.columnInt64(2)});
    return counts;
  } catch (const std::exception& error) {
    logError(kPlacesTag, QStringLiteral("country counts: %1").arg(QString::fromUtf8(error.what())));
    return {};
  }
}

// Rounding can push the haversine term a little outside [0, 1], where the square roots would
// give NaN and the place would silently never be chosen; it is clamped back.
double DatabaseService::_haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double dLat = radians(lat2 - lat1);
  const double dLon = radians(lon2 - lon1);
  const double sinLat = std::sin(dLat / 2);
  const double sinLon = std::sin(dLon / 2);
  double a = sinLat * sinLat + std::cos(radians(lat1)) * std::cos(radians(lat2)) * sinLon * sinLon;
  a = std::clamp(a, 0.0, 1.0);
  return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kSphereRadiusKm;
}

// ---- trips

std::vector<TripDetectionRow> DatabaseService::getMediaForTripDetection() {
  Statement st(
      _db,
      QStringLiteral("SELECT m.id, COALESCE(m.date_taken, m.file_created_at, m.file_modified_at, m.indexed_at) AS d, "
                     "m.latitude, m.longitude FROM public_media m "
                     "WHERE COALESCE(m.date_taken, m.file_created_at, m.file_modified_at, m.indexed_at) IS NOT NULL "
                     "ORDER BY d ASC, m.id ASC"));
  std::vector<TripDetectionRow> rows;
  while (st.step()) {
    const SqlRow row = st.row();
    rows.push_back(TripDetectionRow{requiredIntegerColumn(row, QStringLiteral("id")),
                                    requiredIntegerColumn(row, QStringLiteral("d")),
                                    row.real(QStringLiteral("latitude")), row.real(QStringLiteral("longitude"))});
  }
  return rows;
}

void DatabaseService::deleteAllTrips() {
  Statement st(_db, QStringLiteral("DELETE FROM trips"));
  st.run();
}

qint64 DatabaseService::insertTrip(const std::optional<QString>& name, qint64 startDate, qint64 endDate,
                                   std::optional<qint64> locationId, qint64 photoCount, qint64 createdAt) {
  return _insertTrip(TripRecord{.name = name, .startDate = startDate, .endDate = endDate, .locationId = locationId,
                                .photoCount = photoCount, .createdAt = createdAt});
}

qint64 DatabaseService::_insertTrip(const TripRecord& trip) {
  // A trip without an id takes a new one (never one used before: the ids are AUTOINCREMENT).
  Statement st(_db, QStringLiteral("INSERT INTO trips (id, name, start_date, end_date, location_id, photo_count, "
                                   "created_at, user_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
  st.bindAll(trip.id, trip.name, trip.startDate, trip.endDate, trip.locationId, trip.photoCount, trip.createdAt,
             trip.userName);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

bool DatabaseService::renameTrip(qint64 tripId, const QString& userName) {
  Statement st(_db, QStringLiteral("UPDATE trips SET user_name = ? WHERE id = ?"));
  st.bindAll(userName, tripId);
  st.run();
  return sqlite3_changes64(_db.handle()) > 0;
}

std::vector<std::pair<qint64, std::vector<std::int64_t>>> DatabaseService::_tripMembers() {
  Statement st(_db, QStringLiteral("SELECT trip_id, media_id FROM media_trips ORDER BY trip_id"));
  std::vector<std::pair<qint64, std::vector<std::int64_t>>> trips;
  while (st.step()) {
    const qint64 id = st.columnInt64(0);
    if (trips.empty() || trips.back().first != id) trips.emplace_back(id, std::vector<std::int64_t>{});
    trips.back().second.push_back(st.columnInt64(1));
  }
  return trips;
}

std::vector<RenamedTrip> DatabaseService::_renamedTrips() {
  Statement st(_db, QStringLiteral("SELECT t.id, t.user_name, mt.media_id FROM trips t "
                                   "JOIN media_trips mt ON mt.trip_id = t.id WHERE t.user_name IS NOT NULL "
                                   "ORDER BY t.start_date, t.id"));
  std::vector<RenamedTrip> renamed;
  std::optional<qint64> current;
  while (st.step()) {
    const qint64 id = st.columnInt64(0);
    if (current != id) {
      current = id;
      renamed.push_back(RenamedTrip{st.columnText(1).toStdString(), {}});
    }
    renamed.back().mediaIds.push_back(st.columnInt64(2));
  }
  return renamed;
}

void DatabaseService::linkMediaTrip(qint64 mediaId, qint64 tripId) {
  Statement st(_db, QStringLiteral("INSERT OR IGNORE INTO media_trips (media_id, trip_id) VALUES (?, ?)"));
  st.bindAll(mediaId, tripId);
  st.run();
}

void DatabaseService::replaceTrips(const std::vector<TripDraft>& trips) {
  runInTransaction([&] {
    // Trip detection replaces every link: they are counted once afterwards (part_counts.h).
    rewriteTripsCountingOnce(_db, [&] {
      // Read in the same transaction as the replacement: a rename that lands just before is kept.
      std::vector<std::vector<std::int64_t>> members;
      members.reserve(trips.size());
      for (const TripDraft& draft : trips) members.emplace_back(draft.mediaIds.begin(), draft.mediaIds.end());
      const std::vector<std::optional<std::string>> userNames = carriedTripNames(_renamedTrips(), members);
      // A trip found again keeps its id, so that a page or a menu that holds it still opens it.
      const std::vector<std::pair<qint64, std::vector<std::int64_t>>> earlier = _tripMembers();
      std::vector<std::vector<std::int64_t>> earlierMembers;
      earlierMembers.reserve(earlier.size());
      for (const auto& trip : earlier) earlierMembers.push_back(trip.second);
      const std::vector<std::optional<std::size_t>> continued = continuedTrips(earlierMembers, members);
      deleteAllTrips();
      // One link statement for the whole rebuild: preparing it per link costs more than the insert.
      // The drafts were read while the items could still go: an item gone since is passed over, as
      // its deletion would have taken it out of its trip had it come just after, and the trip
      // counts only the photos it links.
      Statement link(_db, QStringLiteral(
                              "INSERT OR IGNORE INTO media_trips (media_id, trip_id) SELECT id, ?2 FROM media WHERE id = ?1"));
      Statement recount(_db, QStringLiteral("UPDATE trips SET photo_count = ? WHERE id = ?"));
      for (size_t i = 0; i < trips.size(); ++i) {
        const TripDraft& draft = trips[i];
        TripRecord t = draft.trip;
        t.userName = userNames[i] ? std::optional<QString>(QString::fromStdString(*userNames[i])) : std::nullopt;
        t.id = continued[i] ? std::optional<qint64>(earlier[*continued[i]].first) : std::nullopt;
        const qint64 id = _insertTrip(t);
        qint64 passedOver = 0;
        for (const qint64 mediaId : draft.mediaIds) {
          link.reset();
          link.bindAll(mediaId, id);
          link.run();
          if (sqlite3_changes64(_db.handle()) == 0) ++passedOver;
        }
        if (passedOver == 0) continue;
        recount.reset();
        recount.bindAll(std::max<qint64>(0, t.photoCount - passedOver), id);
        recount.run();
      }
    });
  });
}

std::vector<TripRecord> DatabaseService::listAllTrips(LibraryPart part) {
  const QString sql =
      part == LibraryPart::wholeLibrary
          ? QStringLiteral("SELECT * FROM trips WHERE photo_count >= 1 ORDER BY start_date DESC, id ASC")
          : QStringLiteral("SELECT t.id, t.name, t.start_date, t.end_date, t.location_id, s.n AS photo_count, "
                           "t.created_at, t.user_name FROM (SELECT lk.trip_id AS id, COUNT(*) AS n FROM %1 "
                           "GROUP BY lk.trip_id) s JOIN trips t ON t.id = s.id ORDER BY t.start_date DESC, t.id ASC")
                .arg(linksInPart(QStringLiteral("media_trips"), part));
  Statement st(_db, sql);
  std::vector<TripRecord> trips;
  while (st.step()) trips.push_back(TripRecord::fromRow(st.row()));
  return trips;
}

MediaIdSets DatabaseService::getTripMediaSets() {
  Statement st(_db, QStringLiteral(
                        "SELECT t.id, mt.media_id FROM trips t JOIN media_trips mt ON mt.trip_id = t.id "
                        "WHERE mt.media_id IN (SELECT id FROM public_media)"));
  return mediaIdSets(st);
}

std::vector<qint64> DatabaseService::getPhotoIdsForTrip(qint64 tripId) {
  try {
    Statement st(_db, QStringLiteral(
                          "SELECT m.id FROM public_media m WHERE m.id IN "
                          "(SELECT media_id FROM media_trips WHERE trip_id = ?)") +
                          kPhotoOrder);
    st.bindAll(tripId);
    return idColumn(st);
  } catch (const std::exception& error) {
    logError(kPlacesTag, QStringLiteral("photos of trip %1: %2").arg(tripId).arg(QString::fromUtf8(error.what())));
    return {};
  }
}

QString DatabaseService::_formatDate(qint64 unixSeconds) {
  const QDate date = QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC).date();
  if (!date.isValid()) return QString();
  return QStringLiteral("%1-%2-%3")
      .arg(date.year())
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

}  // namespace zentu
