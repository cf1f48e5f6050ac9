// The library context, which tells the query parser (and, with a cloud decomposition, the cloud)
// which names the library holds, and the counts of the home screen's insights card.
//
// The context leaves the device with every query that the cloud decomposes, so it is built
// from the public part of the library only: a person whose every face lies in a private folder
// is not named in it, and the total counts public media. Places, trips and entity clusters are
// built from public media by their own jobs, and the place lists read public links only.

#include "app/services/library/folder_clause.h"
#include "app/services/library/database_service.h"
#include "app/services/library/statement_rows.h"
#include "app/utils/log.h"
#include "shared/country_codes.h"
#include "shared/query/case_folding.h"

#include <QDateTime>

#include <sqlite3.h>
#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace zentu {
namespace {

// Bounds that keep the context small: it is built before every query.
constexpr qsizetype kMaxCameraModels = 25;
constexpr qsizetype kMaxPeopleNames = 200;
constexpr size_t kMaxTrips = 50;
constexpr qsizetype kMaxCities = 30;
// The times a date is written for: 100,000,000 days either side of 1970, as far as any
// reader of the JSON can take them (and well inside what milliseconds in 64 bits hold).
constexpr qint64 kMaxUnixSeconds = 8'640'000'000'000;
// Private folders tested as bound path ranges; past this (four parameters each) the folder
// test of the public_media view is used as it stands.
constexpr qsizetype kMaxRangeTestedFolders = 1000;

const QString kInsightsTag = QStringLiteral("insights");

// "The row's file lies in no private folder", for the media row `m`. It is the folder test of
// the public_media view (a file lies in folder F when its path starts with F, trailing
// separators removed, and then a forward slash or a backslash) written as ranges: the paths
// that start with F + "/" are exactly those from F + "/" up to, not including, F + "0" in
// SQLite's binary text order, and likewise F + "\" up to F + "]". Comparing with bound texts
// spares the string functions the view evaluates for every row and folder, which cost most
// of the context's time on a large library.
struct PublicTest {
  QString sql;
  std::vector<SqlValue> parameters;
};

PublicTest publicMediaTest(sqlite3* db) {
  QStringList folders;
  {
    Statement st(db, QStringLiteral("SELECT rtrim(path, '/\\') FROM scan_folders WHERE is_private = 1"));
    while (st.step()) folders << st.columnText(0);
  }
  if (folders.isEmpty()) return {QStringLiteral("1"), {}};
  if (folders.size() > kMaxRangeTestedFolders) {
    return {QStringLiteral("NOT EXISTS (SELECT 1 FROM scan_folders sf WHERE sf.is_private = 1 AND %1)")
                .arg(folderClause(QStringLiteral("m.file_path"), QStringLiteral("sf.path"))),
            {}};
  }
  QStringList ranges;
  std::vector<SqlValue> parameters;
  for (const QString& folder : folders) {
    for (const auto& [separator, next] : {std::pair{u'/', u'0'}, std::pair{u'\\', u']'}}) {
      ranges << QStringLiteral("(m.file_path >= ? AND m.file_path < ?)");
      parameters.push_back(folder + QChar(separator));
      parameters.push_back(folder + QChar(next));
    }
  }
  return {QStringLiteral("NOT (%1)").arg(ranges.join(QStringLiteral(" OR "))), std::move(parameters)};
}

// The paths of the private folders as ranges [from, to) in SQLite's binary text order (the
// ranges of publicMediaTest, sorted, with overlapping ones, as of nested folders, joined), and
// the public paths as the gaps between them.
struct PathRange {
  QString from;
  QString to;
};

struct PathGap {
  std::optional<QString> from;  // absent: from the first path on
  std::optional<QString> to;    // absent: up to the last path
};

std::vector<PathRange> privatePathRanges(sqlite3* db) {
  std::vector<std::pair<QByteArray, QByteArray>> ranges;
  {
    Statement st(db, QStringLiteral("SELECT rtrim(path, '/\\') FROM scan_folders WHERE is_private = 1"));
    while (st.step()) {
      const QString folder = st.columnText(0);
      for (const auto& [separator, next] : {std::pair{u'/', u'0'}, std::pair{u'\\', u']'}}) {
        ranges.emplace_back((folder + QChar(separator)).toUtf8(), (folder + QChar(next)).toUtf8());
      }
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<QByteArray, QByteArray>> merged;
  for (auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(std::move(range));
    }
  }
  std::vector<PathRange> result;
  for (const auto& [from, to] : merged) result.push_back({QString::fromUtf8(from), QString::fromUtf8(to)});
  return result;
}

// Whether any media path lies in [from, to) (a bound that is absent is open): one seek in the
// path index. Each form has its own statement, so both bounds limit the seek.
class PathProbe {
 public:
  explicit PathProbe(sqlite3* db)
      : _bounded(db, QStringLiteral("SELECT 1 FROM media WHERE file_path >= ? AND file_path < ? LIMIT 1")),
        _from(db, QStringLiteral("SELECT 1 FROM media WHERE file_path >= ? LIMIT 1")),
        _to(db, QStringLiteral("SELECT 1 FROM media WHERE file_path < ? LIMIT 1")),
        _all(db, QStringLiteral("SELECT 1 FROM media LIMIT 1")) {}
  bool any(const std::optional<QString>& from, const std::optional<QString>& to) {
    Statement& st = from ? (to ? _bounded : _from) : (to ? _to : _all);
    st.reset();
    if (from && to) {
      st.bindAll(*from, *to);
    } else if (from || to) {
      st.bindAll(from ? *from : *to);
    }
    return st.step();
  }

 private:
  Statement _bounded, _from, _to, _all;
};

// The private ranges that hold media: one that holds none hides nothing, and the public gaps
// on either side of it are one.
std::vector<PathRange> occupied(sqlite3* db, std::vector<PathRange> ranges) {
  PathProbe probe(db);
  std::erase_if(ranges, [&](const PathRange& range) { return !probe.any(range.from, range.to); });
  return ranges;
}

// The public gaps between the private ranges that hold media; every seek per value and gap
// costs, so gaps without media are left out (with every path private, there is none).
std::vector<PathGap> publicPathGaps(sqlite3* db, const std::vector<PathRange>& privateRanges) {
  std::vector<PathGap> gaps;
  std::optional<QString> from;
  for (const PathRange& range : privateRanges) {
    gaps.push_back({from, range.from});
    from = range.to;
  }
  gaps.push_back({from, std::nullopt});
  PathProbe probe(db);
  std::erase_if(gaps, [&](const PathGap& gap) { return !probe.any(gap.from, gap.to); });
  return gaps;
}

// Past this many private ranges the per-value seeks (several per range and value) cost more
// than one pass over the table, which the context then makes instead.
constexpr size_t kMaxSeekedPrivateRanges = 32;

// One subquery per public gap, `form` taking the gap's path test for %1, joined by `glue`;
// the gaps' bounds are appended to `parameters` in the order the subqueries use them.
QString perGap(const std::vector<PathGap>& gaps, const QString& form, const QString& glue,
               std::vector<SqlValue>& parameters) {
  QStringList parts;
  for (const PathGap& gap : gaps) {
    QStringList tests;
    if (gap.from) {
      tests << QStringLiteral("m.file_path >= ?");
      parameters.push_back(*gap.from);
    }
    if (gap.to) {
      tests << QStringLiteral("m.file_path < ?");
      parameters.push_back(*gap.to);
    }
    if (tests.isEmpty()) tests << QStringLiteral("1");
    parts << form.arg(tests.join(QStringLiteral(" AND ")));
  }
  return parts.join(glue);
}

// The distinct values of a media column, found one after the other by seeks in an index that
// starts with the column (SQLite reads no other row), as the column `x` of the CTE `v`.
QString distinctValuesCte(const QString& column) {
  return QStringLiteral("WITH RECURSIVE v(x) AS (SELECT MIN(%1) FROM media UNION ALL "
                        "SELECT (SELECT MIN(%1) FROM media WHERE %1 > v.x) FROM v WHERE v.x IS NOT NULL) ")
      .arg(column);
}

// The distinct values of a media column among the public media: for each value, a seek into
// each public gap of the (column, file_path) index finds a public row or shows there is none.
QStringList publicDistinctValues(sqlite3* db, const QString& column, const std::vector<PathGap>& gaps) {
  std::vector<SqlValue> parameters;
  const QString exists = perGap(
      gaps, QStringLiteral("EXISTS (SELECT 1 FROM media m WHERE m.%1 = v.x AND %2)").arg(column, QStringLiteral("%1")),
      QStringLiteral(" OR "), parameters);
  Statement st(db, distinctValuesCte(column) + QStringLiteral("SELECT x FROM v WHERE x IS NOT NULL AND (%1)").arg(exists));
  st.bindList(parameters);
  QStringList values;
  while (st.step()) values << st.columnText(0);
  return values;
}

// The ids of the private media. Ids count up from 1 as rows are added, so a bit per id is
// small and the quickest test; ids beyond any real library's size are kept in a sorted list.
class PrivateIds {
 public:
  void add(qint64 id) {
    if (id >= 0 && id < kMaxBitId) {
      if (static_cast<size_t>(id) >= _bits.size()) _bits.resize(std::max(static_cast<size_t>(id) + 1, _bits.size() * 2));
      _bits[static_cast<size_t>(id)] = true;
    } else {
      _others.push_back(id);
    }
  }
  void seal() { std::sort(_others.begin(), _others.end()); }
  bool contains(qint64 id) const {
    if (id >= 0 && static_cast<size_t>(id) < _bits.size()) return _bits[static_cast<size_t>(id)];
    return id >= 0 && id < kMaxBitId ? false : std::binary_search(_others.begin(), _others.end(), id);
  }

 private:
  static constexpr qint64 kMaxBitId = qint64{1} << 26;
  std::vector<bool> _bits;
  std::vector<qint64> _others;
};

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

// The earliest or latest capture time of the public media, as SQLite gives it in text form.
std::optional<QString> dateBound(sqlite3* db, const PublicTest& isPublic, const char* aggregate) {
  Statement st(db, QStringLiteral("SELECT %1(m.date_taken) FROM media m WHERE m.date_taken IS NOT NULL AND %2")
                       .arg(QString::fromLatin1(aggregate), isPublic.sql));
  st.bindList(isPublic.parameters);
  if (!st.step()) return std::nullopt;
  return st.columnOptionalText(0);
}

// Named clusters that have faces, every one of them in a private folder.
QSet<qint64> clustersSeenOnlyInPrivateFolders(sqlite3* db, const PublicTest& isPublic) {
  Statement st(db, QStringLiteral(
                       "SELECT fc.id FROM face_clusters fc WHERE fc.name IS NOT NULL AND fc.name != '' "
                       "AND EXISTS (SELECT 1 FROM faces f WHERE f.cluster_id = fc.id) "
                       "AND NOT EXISTS (SELECT 1 FROM faces f JOIN media m ON m.id = f.media_id "
                       "WHERE f.cluster_id = fc.id AND %1)")
                       .arg(isPublic.sql));
  st.bindList(isPublic.parameters);
  QSet<qint64> ids;
  while (st.step()) ids.insert(st.columnInt64(0));
  return ids;
}

// A year as ISO 8601 writes it: four digits from 0 to 9999, else a sign and six digits.
QString isoYear(int year) {
  if (year >= 0 && year <= 9999) return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  return QStringLiteral("%1%2").arg(year < 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(std::abs(year), 6, 10,
                                                                                          QLatin1Char('0'));
}

// Cameras, lenses, file types and the total from seeks into the (column, file_path) indexes:
// the distinct values with a public row, and for camera models the public rows per model
// (counting only index entries inside the public gaps). The total is the public rows per
// model, those without a model included.
void readCameraListsBySeeks(sqlite3* db, LibraryContext& context, const std::vector<PathGap>& gaps) {
  if (gaps.empty()) return;  // every item is private
  QHash<QString, qint64> models;
  qint64 total = 0;
  {
    std::vector<SqlValue> parameters;
    const QString count = perGap(
        gaps, QStringLiteral("(SELECT COUNT(*) FROM media m WHERE m.camera_model = v.x AND %1)"),
        QStringLiteral(" + "), parameters);
    Statement st(db, distinctValuesCte(QStringLiteral("camera_model")) +
                          QStringLiteral("SELECT x, %1 FROM v WHERE x IS NOT NULL").arg(count));
    st.bindList(parameters);
    while (st.step()) {
      const qint64 rows = st.columnInt64(1);
      total += rows;
      if (rows > 0) models[st.columnText(0)] += rows;
    }
  }
  {
    std::vector<SqlValue> parameters;
    const QString count = perGap(gaps, QStringLiteral("(SELECT COUNT(*) FROM media m WHERE m.camera_model IS NULL AND %1)"),
                                 QStringLiteral(" + "), parameters);
    Statement st(db, QStringLiteral("SELECT %1").arg(count));
    st.bindList(parameters);
    if (st.step()) total += st.columnInt64(0);
  }
  QSet<QString> extensions;
  for (const QString& extension : publicDistinctValues(db, QStringLiteral("file_extension"), gaps)) {
    extensions.insert(extension.toLower());
  }
  const QStringList makes = publicDistinctValues(db, QStringLiteral("camera_make"), gaps);
  const QStringList lenses = publicDistinctValues(db, QStringLiteral("lens_model"), gaps);
  context.cameraMakes = binarySorted(QSet<QString>(makes.cbegin(), makes.cend()));
  context.cameraModels = mostFrequent(models, kMaxCameraModels);
  context.lensModels = binarySorted(QSet<QString>(lenses.cbegin(), lenses.cend()));
  context.fileExtensions.assign(extensions.cbegin(), extensions.cend());
  std::sort(context.fileExtensions.begin(), context.fileExtensions.end());
  context.totalPhotos = total;
}

// The same lists from one pass over the public media, for libraries with so many private
// folders that the seeks would cost more.
void readCameraListsInOnePass(sqlite3* db, LibraryContext& context, const QString& publicTest,
                              const std::vector<SqlValue>& parameters) {
  QSet<QString> makes;
  QHash<QString, qint64> models;
  QSet<QString> lenses;
  QSet<QString> extensions;
  qint64 total = 0;
  Statement st(db, QStringLiteral("SELECT m.camera_make, m.camera_model, m.lens_model, m.file_extension "
                                   "FROM media m WHERE %1")
                        .arg(publicTest));
  st.bindList(parameters);
  while (st.step()) {
    ++total;
    if (!st.isNull(0)) makes.insert(st.columnText(0));
    if (!st.isNull(1)) ++models[st.columnText(1)];
    if (!st.isNull(2)) lenses.insert(st.columnText(2));
    if (!st.isNull(3)) extensions.insert(st.columnText(3).toLower());
  }
  context.cameraMakes = binarySorted(makes);
  context.cameraModels = mostFrequent(models, kMaxCameraModels);
  context.lensModels = binarySorted(lenses);
  context.fileExtensions.assign(extensions.cbegin(), extensions.cend());
  std::sort(context.fileExtensions.begin(), context.fileExtensions.end());
  context.totalPhotos = total;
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
// and `otherNames` their stored lists (a city may have several rows, one list each).
std::vector<CityAlias> unambiguousAliases(const std::vector<QString>& contextCities, const QList<QString>& cities,
                                          const QHash<QString, QStringList>& otherNames) {
  // Each folded name with the one city that has it, or none when several have it.
  std::unordered_map<std::string, std::optional<QString>> holders;
  const auto hold = [&](const std::string& name, const QString& city) {
    const auto [held, added] = holders.emplace(name, city);
    if (!added && held->second != city) held->second.reset();
  };
  for (const QString& city : cities) hold(folded(city), city);
  QHash<QString, std::vector<QString>> namesOf;
  for (auto it = otherNames.cbegin(); it != otherNames.cend(); ++it) {
    for (const QString& json : it.value()) {
      for (QString& name : otherNamesIn(json)) {
        hold(folded(name), it.key());
        namesOf[it.key()].push_back(std::move(name));
      }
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
  const qint64 changes = sqlite3_total_changes64(_db);
  Statement version(_db, QStringLiteral("PRAGMA data_version"));
  const qint64 dataVersion = version.step() ? version.columnInt64(0) : -1;
  if (_contextCache && _contextCache->changes == changes && _contextCache->dataVersion == dataVersion) {
    return _contextCache->context;
  }
  LibraryContext context = _readLibraryContext();
  _contextCache = ContextCache{changes, dataVersion, context};
  return context;
}

LibraryContext DatabaseService::_readLibraryContext() {
  LibraryContext context;
  const PublicTest isPublic = publicMediaTest(_db);

  const std::vector<PathRange> privateRanges = occupied(_db, privatePathRanges(_db));
  if (privateRanges.size() <= kMaxSeekedPrivateRanges) {
    readCameraListsBySeeks(_db, context, publicPathGaps(_db, privateRanges));
  } else {
    readCameraListsInOnePass(_db, context, isPublic.sql, isPublic.parameters);
  }

  context.earliestDate = _iso8601FromUnix(dateBound(_db, isPublic, "MIN"));
  context.latestDate = _iso8601FromUnix(dateBound(_db, isPublic, "MAX"));
  {
    Statement st(_db, QStringLiteral("SELECT 1 FROM media m WHERE m.latitude IS NOT NULL AND %1 LIMIT 1")
                          .arg(isPublic.sql));
    st.bindList(isPublic.parameters);
    context.hasGpsData = st.step();
  }

  // People: visible local clusters by photo count first (two clusters of one name both count),
  // then the names the account's other devices gave, each name once whatever its letter case.
  {
    const QSet<qint64> privateOnly = clustersSeenOnlyInPrivateFolders(_db, isPublic);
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

  for (const TripRecord& trip : listAllTrips()) {
    if (context.trips.size() >= kMaxTrips) break;
    if (!trip.id) continue;
    const QString shown = trip.shownName();
    const QString name =
        !shown.isEmpty() ? shown : _formatDate(trip.startDate) + QStringLiteral(" - ") + _formatDate(trip.endDate);
    context.trips.push_back(TripSummary{*trip.id, name, trip.startDate, trip.endDate});
  }

  for (const EntityCluster& cluster : listEntityClusters()) {
    if (!cluster.id) continue;
    context.topEntityClusters.push_back(EntityClusterRef{*cluster.id, cluster.canonicalName, cluster.photoCount});
  }

  // Cities (by their links to public media) and countries. The private media's ids come from
  // the path index once; each link is then tested against them instead of being joined to its
  // media row (a link's media row always exists: the link is deleted with it).
  {
    PrivateIds privateIds;
    if (!privateRanges.empty()) {
      Statement st(_db, QStringLiteral("SELECT id FROM media WHERE file_path >= ? AND file_path < ?"));
      for (const PathRange& range : privateRanges) {
        st.reset();
        st.bindAll(range.from, range.to);
        while (st.step()) privateIds.add(st.columnInt64(0));
      }
      privateIds.seal();
    }
    QHash<qint64, qint64> publicLinks;
    {
      Statement st(_db, QStringLiteral("SELECT media_id, location_id FROM media_locations"));
      while (st.step()) {
        if (!privateIds.contains(st.columnInt64(0))) ++publicLinks[st.columnInt64(1)];
      }
    }
    QHash<QString, qint64> cities;
    QHash<QString, QStringList> otherNames;
    QSet<QString> codes;
    if (!publicLinks.isEmpty()) {
      Statement st(_db, QStringLiteral("SELECT id, name, country_code, alternate_names FROM locations"));
      while (st.step()) {
        const auto links = publicLinks.constFind(st.columnInt64(0));
        if (links == publicLinks.cend()) continue;
        if (!st.isNull(1)) {
          cities[st.columnText(1)] += *links;
          if (!st.isNull(3)) otherNames[st.columnText(1)].append(st.columnText(3));
        }
        if (!st.isNull(2)) codes.insert(st.columnText(2));
      }
    }
    context.resolvedCities = mostFrequent(cities, kMaxCities);
    context.cityAliases = unambiguousAliases(context.resolvedCities, cities.keys(), otherNames);
    context.resolvedCountryCodes = binarySorted(codes);
  }
  for (const QString& code : context.resolvedCountryCodes) {
    const std::optional<std::string_view> name = countryName(code.toUpper().toStdString());
    context.resolvedCountryNames.push_back(name ? fromStd(*name) : code);
  }
  return context;
}

LibraryInsights DatabaseService::getLibraryInsights() {
  auto count = [this](const char* what, const char* sql) -> std::optional<qint64> {
    try {
      Statement st(_db, QString::fromLatin1(sql));
      return st.step() ? st.columnInt64(0) : 0;
    } catch (const DatabaseException& error) {
      logError(kInsightsTag, QStringLiteral("%1 count unavailable: %2").arg(QLatin1String(what), error.message()));
      return std::nullopt;
    }
  };

  LibraryInsights insights;
  try {
    insights.people = countFaceClusters(kFoundPeople);
  } catch (const DatabaseException& error) {
    logError(kInsightsTag, QStringLiteral("people count unavailable: ") + error.message());
  }
  // Countries are the places' countries: without a places count there is none to show.
  if (const auto places = count("places", "SELECT COUNT(*) AS c FROM locations")) {
    insights.places = *places;
    insights.countries =
        count("countries", "SELECT COUNT(DISTINCT country_code) AS c FROM locations WHERE country_code IS NOT NULL")
            .value_or(0);
  }
  insights.trips = count("trips", "SELECT COUNT(*) AS c FROM trips").value_or(0);
  insights.entityClusters = count("entity clusters", "SELECT COUNT(*) AS c FROM entity_clusters").value_or(0);
  return insights;
}

}  // namespace zentu
