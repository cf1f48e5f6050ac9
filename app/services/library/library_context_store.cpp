// SPDX-License-Identifier: GPL-3.0-or-later
// The library context, which tells the query parser (and, with a cloud decomposition, the cloud)
// which names the library holds, and the counts of the home screen's insights card.
//
// The context leaves the device with every query that the cloud decomposes, so it is built
// from the public part of the library only: a person whose every face lies in a private folder
// is not named in it, and the total counts public media. Places, trips and entity clusters are
// built from public media by their own jobs, and the place and trip lists read public links only
// (a folder made private after the jobs ran takes its items' places and trips with it).
//
// The media's part of it (cameras, file types, dates, the total, the place links and which
// people are seen in public) is read from the counts kept per part of the library
// (part_counts.h), so that its cost does not grow with the library.

#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/log.h"
#include "shared/country_codes.h"
#include "shared/place_areas.h"
#include "shared/query/case_folding.h"

#include <QDateTime>

#include <sqlite3.h>
#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace zentu {
namespace {

// Bounds that keep the context small: it is built before every query.
constexpr qsizetype kMaxCameraModels = 25;
constexpr qsizetype kMaxPeopleNames = 200;
constexpr qint64 kMaxTrips = 50;
constexpr qsizetype kMaxCities = 30;
// The times a date is written for: 100,000,000 days either side of 1970, as far as any
// reader of the JSON can take them (and well inside what milliseconds in 64 bits hold).
constexpr qint64 kMaxUnixSeconds = 8'640'000'000'000;

const QString kInsightsTag = QStringLiteral("insights");

// The public part's kept counts of one kind (see part_counts.h), each value with its count.
template <typename Each>
void forEachPublicCount(Connection& db, const char* kind, Each each) {
  Statement st(db, QStringLiteral("SELECT value, n FROM media_part_counts WHERE part = 0 AND kind = ?"));
  st.bindAll(QString::fromLatin1(kind));
  while (st.step()) each(st, st.columnInt64(1));
}

// SQLite's binary text order: the bytes of the UTF-8 form (which differs from UTF-16 order
// for characters beyond the basic plane).
bool binaryLess(const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); }

std::vector<QString> binarySorted(const QSet<QString>& texts) {
  std::vector<QString> list(texts.cbegin(), texts.cend());
  std::sort(list.begin(), list.end(), binaryLess);
  return list;
}

// The `limit` texts with the highest counts, highest first; equal counts in binary order.
std::vector<QString> mostFrequent(const QHash<QString, qint64>& counts, qsizetype limit) {
  std::vector<std::pair<QString, qint64>> entries;
  entries.reserve(counts.size());
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) entries.emplace_back(it.key(), it.value());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : binaryLess(a.first, b.first);
  });
  std::vector<QString> texts;
  for (const auto& entry : entries) {
    if (static_cast<qsizetype>(texts.size()) >= limit) break;
    texts.push_back(entry.first);
  }
  return texts;
}

// The text with the highest count, when no other has as high a one.
std::optional<QString> leading(const QHash<QString, qint64>& counts) {
  std::optional<QString> best;
  qint64 highest = 0;
  bool tied = false;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > highest) {
      best = it.key();
      highest = it.value();
      tied = false;
    } else if (it.value() == highest) {
      tied = true;
    }
  }
  if (tied) return std::nullopt;
  return best;
}

// The earliest or latest capture time of the public media, as SQLite gives it in text form: one
// seek in the kept counts.
std::optional<QString> dateBound(Connection& db, const char* aggregate) {
  Statement st(db, QStringLiteral("SELECT %1(value) FROM media_part_counts WHERE part = 0 AND kind = 'date'")
                       .arg(QString::fromLatin1(aggregate)));
  if (!st.step()) return std::nullopt;
  return st.columnOptionalText(0);
}

// Named clusters that have faces, every one of them in a private folder.
QSet<qint64> clustersSeenOnlyInPrivateFolders(Connection& db) {
  Statement st(db, QStringLiteral(
                       "SELECT fc.id FROM face_clusters fc WHERE fc.name IS NOT NULL AND fc.name != '' "
                       "AND EXISTS (SELECT 1 FROM media_part_counts c WHERE c.part = 1 AND c.kind = 'face' "
                       "AND c.value = fc.id) "
                       "AND NOT EXISTS (SELECT 1 FROM media_part_counts c WHERE c.part = 0 AND c.kind = 'face' "
                       "AND c.value = fc.id)"));
  QSet<qint64> ids;
  while (st.step()) ids.insert(st.columnInt64(0));
  return ids;
}

// The SQL test "the trip whose id is at tripColumn holds an item in `part`". It stops at the first
// item found, tested as the public_media view tests it: most trips show one at once, where
// gathering the private items first (linksInPart) would cost as much as they are many.
QString tripHasItemIn(const QString& tripColumn, LibraryPart part) {
  return QStringLiteral("EXISTS (SELECT 1 FROM media_trips lk JOIN media m ON m.id = lk.media_id "
                        "WHERE lk.trip_id = %1 AND %2)")
      .arg(tripColumn, libraryPartTest(QStringLiteral("m.file_path"), part));
}

// The latest trips with a public item, with the names they show; a trip left with private items
// only is not named. The trips are looked at latest first until enough are found: testing every
// trip before sorting them would cost a look for an item of each (thousands at a million items).
std::vector<TripSummary> latestPublicTrips(Connection& db, qint64 limit) {
  Statement trips(db, QStringLiteral("SELECT * FROM trips ORDER BY start_date DESC, id ASC"));
  Statement shown(db, QStringLiteral("SELECT ") + tripHasItemIn(QStringLiteral("?"), LibraryPart::publicPart));
  std::vector<TripSummary> found;
  while (static_cast<qint64>(found.size()) < limit && trips.step()) {
    const TripRecord trip = TripRecord::fromRow(trips.row());
    shown.reset();
    shown.bindAll(trip.id.value_or(0));
    if (!shown.step() || shown.columnInt64(0) == 0) continue;
    const QString name = !trip.shownName().isEmpty() ? trip.shownName()
                                                     : DatabaseService::_formatDate(trip.startDate) +
                                                           QStringLiteral(" - ") +
                                                           DatabaseService::_formatDate(trip.endDate);
    found.push_back(TripSummary{trip.id.value_or(0), name, trip.startDate, trip.endDate});
  }
  return found;
}

// A year as ISO 8601 writes it: four digits from 0 to 9999, else a sign and six digits.
QString isoYear(int year) {
  if (year >= 0 && year <= 9999) return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  return QStringLiteral("%1%2").arg(year < 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(std::abs(year), 6, 10,
                                                                                          QLatin1Char('0'));
}

// Cameras, lenses, file types, the total and whether any item has a position, from the public
// part's kept counts. Values are read as text, so values that differ only in their stored type
// are one.
void readCameraLists(Connection& db, LibraryContext& context) {
  QSet<QString> makes;
  QHash<QString, qint64> models;
  QSet<QString> lenses;
  QSet<QString> extensions;
  forEachPublicCount(db, "make", [&](Statement& st, qint64) { makes.insert(st.columnText(0)); });
  forEachPublicCount(db, "model", [&](Statement& st, qint64 n) { models[st.columnText(0)] += n; });
  forEachPublicCount(db, "lens", [&](Statement& st, qint64) { lenses.insert(st.columnText(0)); });
  forEachPublicCount(db, "extension", [&](Statement& st, qint64) { extensions.insert(st.columnText(0).toLower()); });
  forEachPublicCount(db, "all", [&](Statement&, qint64 n) { context.totalPhotos = n; });
  forEachPublicCount(db, "gps", [&](Statement&, qint64) { context.hasGpsData = true; });
  context.cameraMakes = binarySorted(makes);
  context.cameraModels = mostFrequent(models, kMaxCameraModels);
  context.lensModels = binarySorted(lenses);
  context.fileExtensions.assign(extensions.cbegin(), extensions.cend());
  std::sort(context.fileExtensions.begin(), context.fileExtensions.end());
}

// A name folded as the query parser folds the words it compares with the library's names.
std::string folded(const QString& name) { return query::caseFolded(name.toStdString()); }

// The texts of a stored JSON list of other names; none from a damaged one.
std::vector<QString> otherNamesIn(const QString& json) {
  model_json::Json list;
  const model_json::ParseFailure failure = model_json::parseOutside(json.toStdString(), list);
  if (failure != model_json::ParseFailure::none || !list.is_array()) return {};
  std::vector<QString> names;
  for (const model_json::Json& name : list) {
    if (name.is_string()) names.push_back(model_json::toQString(name));
  }
  return names;
}

// The other names of the context's cities that name one city of the library only: one that two
// cities share, or that is another city's own name, in any letter case, is left out, so that
// the parser never has to choose between two places. `cities` are every city with public links
// and `otherNames` their other names (a city may have several rows, one list each).
std::vector<CityAlias> unambiguousAliases(const std::vector<QString>& contextCities, const QList<QString>& cities,
                                          const QHash<QString, std::vector<QString>>& otherNames) {
  // Each folded name with the one city that has it, or none when several have it.
  std::unordered_map<std::string, std::optional<QString>> holders;
  const auto hold = [&](const std::string& name, const QString& city) {
    const auto [held, added] = holders.emplace(name, city);
    if (!added && held->second != city) held->second.reset();
  };
  for (const QString& city : cities) hold(folded(city), city);
  QHash<QString, std::vector<QString>> namesOf;
  for (auto it = otherNames.cbegin(); it != otherNames.cend(); ++it) {
    for (const QString& name : it.value()) {
      hold(folded(name), it.key());
      namesOf[it.key()].push_back(name);
    }
  }
  std::vector<CityAlias> aliases;
  for (const QString& city : contextCities) {
    std::unordered_set<std::string> given{folded(city)};
    for (const QString& name : namesOf.value(city)) {
      const std::string key = folded(name);
      if (holders.at(key) == city && given.insert(key).second) aliases.push_back({name, city});
    }
  }
  return aliases;
}

// The regions, continents and parts of the world of the library's cities, gathered row by row of
// the places.
class AreaCities {
 public:
  // A place with public links: its name, country code and the place table's region code.
  void add(const QString& city, const QString& countryCode, const std::optional<QString>& admin1Code) {
    const QString country = countryCode.toUpper();
    const std::string code = country.toStdString();
    if (admin1Code) {
      if (const std::optional<std::string_view> region = regionName(code, admin1Code->toStdString())) {
        _regions[{fromStd(*region), country}].insert(city);
      }
    }
    for (const std::string& continent : continentsOf(code)) _continents[fromStd(continent)].insert(city);
    for (const std::string& part : subregionsOf(code)) _continents[fromStd(part)].insert(city);
  }

  // By name, then country, in binary order.
  std::vector<RegionCities> regions() const {
    std::vector<RegionCities> out;
    for (auto it = _regions.cbegin(); it != _regions.cend(); ++it) {
      out.push_back({it.key().first, it.key().second, binarySorted(it.value())});
    }
    std::sort(out.begin(), out.end(), [](const RegionCities& a, const RegionCities& b) {
      return a.name != b.name ? binaryLess(a.name, b.name) : binaryLess(a.countryCode, b.countryCode);
    });
    return out;
  }

  // The continents in the order of their names, then the parts of the world in theirs.
  std::vector<ContinentCities> continents() const {
    std::vector<ContinentCities> out;
    for (const std::span<const std::string> names : {continentNames(), subregionNames()}) {
      for (const std::string& name : names) {
        const auto it = _continents.constFind(fromStd(name));
        if (it != _continents.cend()) out.push_back({it.key(), binarySorted(it.value())});
      }
    }
    return out;
  }

 private:
  QHash<std::pair<QString, QString>, QSet<QString>> _regions;
  QHash<QString, QSet<QString>> _continents;
};

}  // namespace

std::optional<QString> DatabaseService::_iso8601FromUnix(const std::optional<QString>& unixSeconds) {
  if (!unixSeconds) return std::nullopt;
  const std::optional<qint64> seconds = model_json::parseInteger(*unixSeconds);
  if (!seconds || *seconds > kMaxUnixSeconds || *seconds < -kMaxUnixSeconds) return std::nullopt;
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(*seconds * 1000, Qt::UTC);
  const QDate date = time.date();
  if (!date.isValid()) return std::nullopt;
  // Qt counts no year 0 (1 BC is -1); ISO 8601 does (1 BC is 0).
  const int year = date.year() < 0 ? date.year() + 1 : date.year();
  return QStringLiteral("%1-%2-%3T%4.000Z")
      .arg(isoYear(year))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'))
      .arg(time.time().toString(QStringLiteral("HH:mm:ss")));
}

LibraryContext DatabaseService::buildLibraryContext() {
  // This connection's changes and the other connections' commits, both counted by SQLite.
  const qint64 changes = sqlite3_total_changes64(_db.handle());
  Statement version(_db, QStringLiteral("PRAGMA data_version"));
  const qint64 dataVersion = version.step() ? version.columnInt64(0) : -1;
  if (_contextCache && _contextCache->changes == changes && _contextCache->dataVersion == dataVersion) {
    return _contextCache->context;
  }
  LibraryContext context = _readLibraryContext();
  _contextCache = ContextCache{changes, dataVersion, context};
  return context;
}

void DatabaseService::_writeOutsideLibraryContext(const std::function<void()>& write) {
  const bool current = _contextCache && _contextCache->changes == sqlite3_total_changes64(_db.handle());
  write();
  if (current) _contextCache->changes = sqlite3_total_changes64(_db.handle());
}

LibraryContext DatabaseService::_readLibraryContext() {
  LibraryContext context;
  readCameraLists(_db, context);
  context.earliestDate = _iso8601FromUnix(dateBound(_db, "MIN"));
  context.latestDate = _iso8601FromUnix(dateBound(_db, "MAX"));

  // People: visible local clusters by photo count first (two clusters of one name both count),
  // then the names the account's other devices gave, each name once whatever its letter case.
  {
    const QSet<qint64> privateOnly = clustersSeenOnlyInPrivateFolders(_db);
    FaceClusterOptions options;
    options.minPhotos = 0;
    options.hidden = false;
    std::vector<QString> names;
    for (const FaceCluster& cluster : getAllFaceClusters(options)) {
      if (static_cast<qsizetype>(names.size()) >= kMaxPeopleNames) break;
      if (!cluster.name || cluster.name->trimmed().isEmpty()) continue;
      if (cluster.id && privateOnly.contains(*cluster.id)) continue;
      names.push_back(*cluster.name);
    }
    if (static_cast<qsizetype>(names.size()) < kMaxPeopleNames) {
      QSet<QString> known;
      for (const QString& name : names) known.insert(name.toLower());
      for (const QString& name : getRemotePeopleNames()) {
        if (static_cast<qsizetype>(names.size()) >= kMaxPeopleNames) break;
        const QString lower = name.toLower();
        if (known.contains(lower)) continue;
        known.insert(lower);
        names.push_back(name);
      }
    }
    context.facePeopleNames = std::move(names);
  }

  context.trips = latestPublicTrips(_db, kMaxTrips);

  for (const EntityCluster& cluster : listEntityClusters(LibraryPart::publicPart)) {
    if (!cluster.id) continue;
    context.topEntityClusters.push_back(EntityClusterRef{*cluster.id, cluster.canonicalName, cluster.photoCount});
  }

  // Cities (by their links to public media, as counted per place) and countries.
  {
    QHash<qint64, qint64> publicLinks;
    forEachPublicCount(_db, "place", [&](Statement& st, qint64 n) { publicLinks[st.columnInt64(0)] += n; });
    QHash<QString, qint64> cities;
    QHash<QString, std::vector<QString>> otherNames;
    QSet<QString> codes;
    QHash<QString, qint64> countryLinks;
    QHash<QString, QSet<QString>> citiesOfCountry;
    AreaCities areas;
    if (!publicLinks.isEmpty()) {
      Statement st(_db,
                   QStringLiteral("SELECT id, name, country_code, alternate_names, admin1_code FROM locations"));
      while (st.step()) {
        const auto links = publicLinks.constFind(st.columnInt64(0));
        if (links == publicLinks.cend()) continue;
        if (!st.isNull(1)) {
          cities[st.columnText(1)] += *links;
          std::vector<QString>& names = otherNames[st.columnText(1)];
          // The place table's own other names, then the packaged English ones ("Eternal City").
          if (!st.isNull(3)) std::ranges::move(otherNamesIn(st.columnText(3)), std::back_inserter(names));
          if (!st.isNull(2)) {
            for (const std::string& name : cityOtherNames(st.columnText(2).toStdString(), st.columnText(1).toStdString())) {
              names.push_back(QString::fromStdString(name));
            }
          }
          if (!st.isNull(2)) areas.add(st.columnText(1), st.columnText(2), st.columnOptionalText(4));
        }
        if (!st.isNull(2)) {
          codes.insert(st.columnText(2));
          countryLinks[st.columnText(2)] += *links;
          if (!st.isNull(1)) citiesOfCountry[st.columnText(2)].insert(st.columnText(1));
        }
      }
    }
    context.homeCountryCode = leading(countryLinks);
    if (context.homeCountryCode) context.homeCountryCities = binarySorted(citiesOfCountry.value(*context.homeCountryCode));
    context.resolvedCities = mostFrequent(cities, kMaxCities);
    context.cityAliases = unambiguousAliases(context.resolvedCities, cities.keys(), otherNames);
    context.regions = areas.regions();
    context.continents = areas.continents();
    context.resolvedCountryCodes = binarySorted(codes);
  }
  for (const QString& code : context.resolvedCountryCodes) {
    const std::optional<std::string_view> name = countryName(code.toUpper().toStdString());
    context.resolvedCountryNames.push_back(name ? fromStd(*name) : code);
  }
  return context;
}

LibraryInsights DatabaseService::getLibraryInsights(LibraryPart part) {
  auto count = [this](const char* what, const QString& sql,
                      const std::vector<SqlValue>& parameters) -> std::optional<qint64> {
    try {
      Statement st(_db, sql);
      st.bindList(parameters);
      return st.step() ? st.columnInt64(0) : 0;
    } catch (const DatabaseException& error) {
      logError(kInsightsTag, QStringLiteral("%1 count unavailable: %2").arg(QLatin1String(what), error.message()));
      return std::nullopt;
    }
  };
  // A side counts what has an item of its own: its places from the counts kept per part (as
  // getAllLocations lists them); the whole library counts every kept row.
  const bool whole = part == LibraryPart::wholeLibrary;
  const QString places = whole ? QStringLiteral("FROM locations l WHERE 1")
                               : QStringLiteral("FROM media_part_counts c JOIN locations l ON l.id = c.value "
                                                "WHERE c.part = ? AND c.kind = 'place'");
  const std::vector<SqlValue> partParameters =
      whole ? std::vector<SqlValue>{} : std::vector<SqlValue>{qint64{part == LibraryPart::privatePart ? 1 : 0}};

  LibraryInsights insights;
  try {
    // The people the People menu lists, so that the tile's figure is the menu's length.
    FaceClusterOptions people = kNamedPeople;
    if (!whole) people.part = part;
    insights.people = countFaceClusters(people);
  } catch (const DatabaseException& error) {
    logError(kInsightsTag, QStringLiteral("people count unavailable: ") + error.message());
  }
  // Countries are the places' countries: without a places count there is none to show.
  if (const auto placeCount = count("places", QStringLiteral("SELECT COUNT(*) ") + places, partParameters)) {
    insights.places = *placeCount;
    insights.countries = count("countries",
                               QStringLiteral("SELECT COUNT(DISTINCT l.country_code) ") + places +
                                   QStringLiteral(" AND l.country_code IS NOT NULL"),
                               partParameters)
                             .value_or(0);
  }
  const QString tripShown = whole ? QStringLiteral("1") : tripHasItemIn(QStringLiteral("t.id"), part);
  insights.trips = count("trips", QStringLiteral("SELECT COUNT(*) FROM trips t WHERE ") + tripShown, {}).value_or(0);
  // A side's entity clusters are those with an item of its own in the counts kept per part.
  insights.entityClusters =
      count("entity clusters",
            whole ? QStringLiteral("SELECT COUNT(*) FROM entity_clusters")
                  : QStringLiteral("SELECT COUNT(*) FROM media_part_counts WHERE part = ? AND kind = 'entity'"),
            partParameters)
          .value_or(0);
  return insights;
}

}  // namespace zentu
