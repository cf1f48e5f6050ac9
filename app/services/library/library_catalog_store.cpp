// What the local MCP server may list of the library. Every count is taken over public_media, so
// a private folder's items add neither entries nor counts: the stored photo_count columns count
// private items too and are not used here.

#include "app/services/library/database_service.h"

#include <unordered_set>

namespace zentu {

std::vector<CatalogPerson> DatabaseService::listCatalogPeople(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT fc.id, fc.name, COUNT(DISTINCT f.media_id) AS n FROM face_clusters fc "
                        "JOIN faces f ON f.cluster_id = fc.id JOIN public_media m ON m.id = f.media_id "
                        "WHERE fc.hidden = 0 AND fc.name IS NOT NULL AND TRIM(fc.name) != '' "
                        "GROUP BY fc.id ORDER BY n DESC, fc.id LIMIT ?"));
  st.bindAll(limit);
  return st.collect([](const Statement& row) {
    return CatalogPerson{row.columnInt64(0), row.columnText(1), row.columnInt64(2)};
  });
}

std::vector<CatalogPlace> DatabaseService::listCatalogPlaces(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT l.id, COALESCE(NULLIF(l.display_name, ''), l.name), l.country, l.country_code, "
                        "COUNT(DISTINCT m.id) AS n FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
                        "JOIN public_media m ON m.id = ml.media_id GROUP BY l.id ORDER BY n DESC, l.id LIMIT ?"));
  st.bindAll(limit);
  return st.collect([](const Statement& row) {
    return CatalogPlace{row.columnInt64(0), row.columnText(1), row.columnOptionalText(2), row.columnOptionalText(3),
                        row.columnInt64(4)};
  });
}

std::vector<CatalogCountry> DatabaseService::listCatalogCountries() {
  Statement st(_db, QStringLiteral(
                        "SELECT l.country_code, COALESCE(MAX(l.country), l.country_code), COUNT(DISTINCT m.id) AS n "
                        "FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
                        "JOIN public_media m ON m.id = ml.media_id WHERE l.country_code IS NOT NULL "
                        "AND l.country_code != '' GROUP BY l.country_code ORDER BY n DESC, l.country_code"));
  return st.collect([](const Statement& row) {
    return CatalogCountry{row.columnText(0), row.columnText(1), row.columnInt64(2)};
  });
}

std::vector<CatalogTrip> DatabaseService::listCatalogTrips(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT t.id, COALESCE(t.user_name, t.name), t.start_date, t.end_date, COUNT(DISTINCT m.id) AS n FROM trips t "
                        "JOIN media_trips mt ON mt.trip_id = t.id JOIN public_media m ON m.id = mt.media_id "
                        "GROUP BY t.id ORDER BY t.start_date DESC, t.id LIMIT ?"));
  st.bindAll(limit);
  return st.collect([](const Statement& row) {
    return CatalogTrip{row.columnInt64(0), row.columnOptionalText(1), row.columnInt64(2), row.columnInt64(3),
                       row.columnInt64(4)};
  });
}

std::optional<MediaItem> DatabaseService::getPublicMediaById(qint64 mediaId) {
  Statement st(_db, QStringLiteral("SELECT * FROM public_media WHERE id = ?"));
  st.bindAll(mediaId);
  if (!st.step()) return std::nullopt;
  return _rowToMedia(st.row());
}

std::vector<MediaItem> DatabaseService::getPublicMediaByIds(const std::vector<qint64>& mediaIds) {
  std::vector<MediaItem> items;
  std::unordered_set<qint64> seen;
  Statement st(_db, QStringLiteral("SELECT * FROM public_media WHERE id = ?"));
  for (const qint64 id : mediaIds) {
    if (!seen.insert(id).second) continue;
    st.reset();
    st.bindAll(id);
    if (st.step()) items.push_back(_rowToMedia(st.row()));
  }
  return items;
}

std::vector<QString> DatabaseService::getNamedPeopleForMedia(qint64 mediaId) {
  Statement st(_db, QStringLiteral(
                        "SELECT DISTINCT fc.name FROM faces f JOIN face_clusters fc ON fc.id = f.cluster_id "
                        "WHERE f.media_id = ? AND fc.hidden = 0 AND fc.name IS NOT NULL AND TRIM(fc.name) != '' "
                        "ORDER BY fc.name"));
  st.bindAll(mediaId);
  return st.collect([](const Statement& row) { return row.columnText(0); });
}

}  // namespace zentu
