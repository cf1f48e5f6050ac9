// SPDX-License-Identifier: GPL-3.0-or-later
// What the local MCP server may list of the library. Every count is the public part's kept count
// (part_counts.h), so a private folder's items add neither entries nor counts, and a list is read
// from a few rows per entry, not from every link: the stored photo_count columns count private
// items too and are not used here.

#include "app/services/library/database_service.h"

#include <unordered_set>

namespace zentu {

std::vector<CatalogPerson> DatabaseService::listCatalogPeople(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT fc.id, fc.name, c.n FROM media_part_counts c JOIN face_clusters fc ON fc.id = c.value "
                        "WHERE c.part = 0 AND c.kind = 'person' AND fc.hidden = 0 AND fc.name IS NOT NULL "
                        "AND TRIM(fc.name) != '' ORDER BY c.n DESC, fc.id LIMIT ?"));
  st.bindAll(limit);
  return st.collect([](const Statement& row) {
    return CatalogPerson{row.columnInt64(0), row.columnText(1), row.columnInt64(2)};
  });
}

// One item links a place once, so each link is one item.
std::vector<CatalogPlace> DatabaseService::listCatalogPlaces(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT l.id, COALESCE(NULLIF(l.display_name, ''), l.name), l.country, l.country_code, c.n "
                        "FROM media_part_counts c JOIN locations l ON l.id = c.value WHERE c.part = 0 "
                        "AND c.kind = 'place' ORDER BY c.n DESC, l.id LIMIT ?"));
  st.bindAll(limit);
  return st.collect([](const Statement& row) {
    return CatalogPlace{row.columnInt64(0), row.columnText(1), row.columnOptionalText(2), row.columnOptionalText(3),
                        row.columnInt64(4)};
  });
}

// A country is named from its places that hold public items, the greatest name first.
std::vector<CatalogCountry> DatabaseService::listCatalogCountries() {
  Statement st(_db, QStringLiteral(
                        "SELECT c.value, COALESCE((SELECT MAX(l.country) FROM locations l JOIN media_part_counts pc "
                        "ON pc.part = 0 AND pc.kind = 'place' AND pc.value = l.id WHERE l.country_code = c.value), "
                        "c.value), c.n FROM media_part_counts c WHERE c.part = 0 AND c.kind = 'country' "
                        "ORDER BY c.n DESC, c.value"));
  return st.collect([](const Statement& row) {
    return CatalogCountry{row.columnText(0), row.columnText(1), row.columnInt64(2)};
  });
}

// Each link of a trip is one item.
std::vector<CatalogTrip> DatabaseService::listCatalogTrips(qint64 limit) {
  Statement st(_db, QStringLiteral(
                        "SELECT t.id, COALESCE(t.user_name, t.name), t.start_date, t.end_date, c.n FROM trips t "
                        "JOIN media_part_counts c ON c.part = 0 AND c.kind = 'trip' AND c.value = t.id "
                        "ORDER BY t.start_date DESC, t.id LIMIT ?"));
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
