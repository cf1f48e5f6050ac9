// The library context, which tells the query parser (and, with a cloud decomposition, the cloud)
// which names the library holds, and the counts of the home screen's insights card.
//
// The context leaves the device with every query that the cloud decomposes, so it is built
// from the public part of the library only: a person whose every face lies in a private folder
// is not named in it, and the total counts public media. Places, trips and entity clusters are
// built from public media by their own jobs, and the place lists read public links only.

#include "app/services/library/folder_clause.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "shared/country_codes.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>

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

std::optional<QString> optionalText(Statement& st, int column) {
  if (st.isNull(column)) return std::nullopt;
  return st.columnText(column);
}

// The earliest or latest capture time of the public media, as SQLite gives it in text form.
std::optional<QString> dateBound(sqlite3* db, const PublicTest& isPublic, const char* aggregate) {
  Statement st(db, QStringLiteral("SELECT %1(m.date_taken) FROM media m WHERE m.date_taken IS NOT NULL AND %2")
                       .arg(QString::fromLatin1(aggregate), isPublic.sql));
  st.bindList(isPublic.parameters);
  if (!st.step()) return std::nullopt;
  return optionalText(st, 0);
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

QString fromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A year as ISO 8601 writes it: four digits from 0 to 9999, else a sign and six digits.
QString isoYear(int year) {
  if (year >= 0 && year <= 9999) return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
  return QStringLiteral("%1%2").arg(year < 0 ? QLatin1Char('-') : QLatin1Char('+')).arg(std::abs(year), 6, 10,
                                                                                          QLatin1Char('0'));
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
  LibraryContext context;
  const PublicTest isPublic = publicMediaTest(_db);

  // Cameras, lenses, file types and the total in one pass over the public media: every pass
  // reads the whole media table.
  {
    QSet<QString> makes;
    QHash<QString, qint64> models;
    QSet<QString> lenses;
    QSet<QString> extensions;
    qint64 total = 0;
    Statement st(_db, QStringLiteral("SELECT m.camera_make, m.camera_model, m.lens_model, m.file_extension "
                                     "FROM media m WHERE %1")
                          .arg(isPublic.sql));
    st.bindList(isPublic.parameters);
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
    const bool named = trip.name && !trip.name->isEmpty();
    const QString name =
        named ? *trip.name : _formatDate(trip.startDate) + QStringLiteral(" - ") + _formatDate(trip.endDate);
    context.trips.push_back(TripSummary{*trip.id, name, trip.startDate, trip.endDate});
  }

  for (const EntityCluster& cluster : listEntityClusters()) {
    if (!cluster.id) continue;
    context.topEntityClusters.push_back(EntityClusterRef{*cluster.id, cluster.canonicalName, cluster.photoCount});
  }

  // Cities (by their links to public media) and countries from one pass over the place links.
  {
    QHash<QString, qint64> cities;
    QSet<QString> codes;
    Statement st(_db, QStringLiteral(
                          "SELECT l.name, l.country_code, COUNT(*) AS c FROM media_locations ml "
                          "JOIN locations l ON l.id = ml.location_id JOIN media m ON m.id = ml.media_id "
                          "WHERE %1 GROUP BY l.id")
                          .arg(isPublic.sql));
    st.bindList(isPublic.parameters);
    while (st.step()) {
      if (!st.isNull(0)) cities[st.columnText(0)] += st.columnInt64(2);
      if (!st.isNull(1)) codes.insert(st.columnText(1));
    }
    context.resolvedCities = mostFrequent(cities, kMaxCities);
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
  insights.people = count("people",
                          "SELECT COUNT(*) AS c FROM face_clusters WHERE hidden = 0 "
                          "AND (photo_count >= 2 OR (name IS NOT NULL AND name != ''))")
                        .value_or(0);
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
