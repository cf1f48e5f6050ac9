// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/candidate_query.h"

#include "app/models/utf8_texts.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/part_counts.h"

#include "shared/civil_date.h"
#include "shared/phone_devices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <span>
#include <string_view>

namespace zentu {
namespace {

constexpr double kEarthRadiusKm = 6371.0;
// Widens the box by about a centimetre, so that rounding never leaves out a row the exact
// distance test would keep.
constexpr double kBoxPaddingDegrees = 1e-7;

// A condition no row meets, for filters that cannot be met (a circle around no point, a list
// whose only entries cannot be stored). Dropping such a filter instead would find everything.
const QString kNoRow = QStringLiteral("0");

// SQLite's lower() and upper() change only A to Z; the values bound for comparison with them
// are lowered the same way, so that both sides agree on every other character.
QString asciiLower(const QString& text) {
  QString lowered = text;
  for (QChar& c : lowered) {
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
  }
  return lowered;
}

// A JSON array of texts for json_each. SQLite's JSON reader ends a text at an escaped U+0000, so
// a text holding one would arrive cut short and match more than it says: callers keep such texts
// out of the list (none is ever stored in the compared columns) and decide what that leaves.
QString textListJson(const std::vector<QString>& texts) {
  QJsonArray array;
  for (const QString& text : texts) array.append(text);
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool holdsNul(const QString& text) { return text.contains(QChar(u'\0')); }

// Lowered, without repeats, in first-seen order.
std::vector<QString> loweredDistinct(const std::vector<QString>& texts) {
  std::vector<QString> out;
  std::set<QString> seen;
  for (const QString& text : texts) {
    QString lowered = asciiLower(text);
    if (seen.insert(lowered).second) out.push_back(std::move(lowered));
  }
  return out;
}

void add(std::vector<CandidateCondition>& conditions, const QString& sql, std::vector<SqlValue> parameters = {}) {
  conditions.push_back(CandidateCondition{sql, std::move(parameters)});
}

// A condition that one of the texts holds, the texts lowered and bound as a JSON list; an empty
// list is no filter, and a list whose every text holds U+0000 (never stored) matches nothing.
void addAnyOf(std::vector<CandidateCondition>& conditions, const QString& sql, const std::vector<QString>& texts) {
  if (texts.empty()) return;
  std::vector<QString> lowered = loweredDistinct(texts);
  std::erase_if(lowered, holdsNul);
  if (lowered.empty()) {
    add(conditions, kNoRow);
  } else {
    add(conditions, sql, {textListJson(lowered)});
  }
}

// An item names its camera by a make or a model; an empty text names none.
const QString kCameraKnown =
    QStringLiteral("(COALESCE(m.camera_make, '') != '' OR COALESCE(m.camera_model, '') != '')");

// A phone's item, as the phone table tells it (phone_devices.h): a make of a maker of phones
// only, alone or before more words, or a model that holds a phone's product line or starts with
// a phone's model code. Bound: the makers, the product lines and the codes, as JSON lists. The
// marks are tested once per distinct make and model the library holds (its kept counts), not per
// item: the sets are built once per query, and each item is a lookup in them.
const QString kPhoneCamera = QStringLiteral(
    "(COALESCE(m.camera_make, '') IN (SELECT c.value FROM media_part_counts c WHERE c.kind = 'make' AND EXISTS ("
    "SELECT 1 FROM json_each(?) j WHERE lower(c.value) = j.value "
    "OR substr(lower(c.value), 1, length(j.value) + 1) = j.value || ' ')) "
    "OR COALESCE(m.camera_model, '') IN (SELECT c.value FROM media_part_counts c WHERE c.kind = 'model' AND ("
    "EXISTS (SELECT 1 FROM json_each(?) j WHERE instr(lower(c.value), j.value) > 0) "
    "OR EXISTS (SELECT 1 FROM json_each(?) j WHERE substr(lower(c.value), 1, length(j.value)) = j.value))))");

std::vector<SqlValue> phoneMarks() {
  const auto list = [](std::span<const std::string_view> marks) {
    std::vector<QString> texts;
    for (const std::string_view mark : marks) texts.push_back(QString::fromUtf8(mark.data(), static_cast<qsizetype>(mark.size())));
    return textListJson(texts);
  };
  return {list(phoneMakers()), list(phoneModelWords()), list(phoneModelPrefixes())};
}

// The items linked to the locations that pass a test. The locations come first (CROSS JOIN keeps
// SQLite to that order): a few thousand rows whose links are found through their index, where the
// other order reads every link of the library.
const QString kPlaceLink = QStringLiteral(
    "m.id IN (SELECT ml.media_id FROM locations l CROSS JOIN media_locations ml ON ml.location_id = l.id WHERE %1)");
// The same, tested on each row SQLite passes: for places that hold a large share of the items,
// whose first few come soon in capture order and whose count within a date's range is a pass
// over that range, where the list of every linked item is long to gather, seek and sort.
const QString kPlaceLinkOfRow = QStringLiteral(
    "EXISTS (SELECT 1 FROM media_locations ml JOIN locations l ON l.id = ml.location_id "
    "WHERE ml.media_id = m.id AND (%1))");

// The named people on the item: the item's people among the names, from its faces in named
// clusters and from the names other devices gave it, counted without repeats, must reach the
// number bound: every name, or one of them. A name that is empty never matches (no cluster is
// named so).
const QString kAllPeople = QStringLiteral(
    "m.id IN (SELECT p.media_id FROM ("
    "SELECT f.media_id AS media_id, lower(fc.name) AS person FROM faces f JOIN face_clusters fc ON fc.id = f.cluster_id "
    "WHERE fc.name != '' AND lower(fc.name) IN (SELECT value FROM json_each(?)) "
    "UNION SELECT rpm.media_id, lower(rpm.name) FROM remote_person_media rpm "
    "WHERE rpm.name != '' AND lower(rpm.name) IN (SELECT value FROM json_each(?))"
    ") p GROUP BY p.media_id HAVING COUNT(DISTINCT p.person) >= ?)");
// No named person on the item but the names: none of its faces in a named cluster, nor a name
// other devices gave it, is another.
const QString kNoOtherPeople = QStringLiteral(
    "m.id NOT IN (SELECT f.media_id FROM faces f JOIN face_clusters fc ON fc.id = f.cluster_id "
    "WHERE fc.name != '' AND lower(fc.name) NOT IN (SELECT value FROM json_each(?)) "
    "UNION SELECT rpm.media_id FROM remote_person_media rpm "
    "WHERE rpm.name != '' AND lower(rpm.name) NOT IN (SELECT value FROM json_each(?)))");

// The tests on a location (`l`) of the plan's place filters, one per filter.
std::vector<CandidateCondition> placeTests(const query::LocationFilter& place) {
  std::vector<CandidateCondition> tests;
  // Country codes are two letters; a plan from elsewhere may write them in lower case.
  if (place.countryCode) add(tests, QStringLiteral("lower(l.country_code) = ?"), {asciiLower(qtText(*place.countryCode))});
  if (place.cityName) add(tests, QStringLiteral("lower(l.name) = ?"), {asciiLower(qtText(*place.cityName))});
  if (place.cityNames) addAnyOf(tests, QStringLiteral("lower(l.name) IN (SELECT value FROM json_each(?))"), qtTexts(*place.cityNames));
  return tests;
}

void addRadius(std::vector<CandidateCondition>& conditions, double latitude, double longitude, double radiusKm) {
  const RadiusBox box = radiusBox(latitude, longitude, radiusKm);
  if (box.empty) {
    add(conditions, kNoRow);
  } else if (box.allLongitudes) {
    add(conditions, QStringLiteral("m.latitude BETWEEN ? AND ? AND m.longitude IS NOT NULL"), {box.south, box.north});
  } else {
    // The range shifted by a full turn either way finds the rows across the 180th meridian.
    add(conditions,
        QStringLiteral("m.latitude BETWEEN ? AND ? AND (m.longitude BETWEEN ? AND ? OR m.longitude BETWEEN ? AND ? "
                       "OR m.longitude BETWEEN ? AND ?)"),
        {box.south, box.north, box.west, box.east, box.west - 360.0, box.east - 360.0, box.west + 360.0,
         box.east + 360.0});
  }
}

// ---- dates

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Reads `count` digits at `at` and moves past them.
std::optional<int> digits(const QString& text, qsizetype& at, int count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const QChar c = text.at(at + i);
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  at += count;
  return value;
}

bool take(const QString& text, qsizetype& at, char16_t c) {
  if (at < text.size() && text.at(at) == QChar(c)) {
    ++at;
    return true;
  }
  return false;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<qint64> planDateToUnixSeconds(const QString& input) {
  const QString text = input.trimmed();
  qsizetype at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !take(text, at, u'-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || *month < 1 || *month > 12 || !take(text, at, u'-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  if (take(text, at, u'T') || take(text, at, u't') || take(text, at, u' ')) {
    const auto h = digits(text, at, 2);
    if (!h || *h > 23 || !take(text, at, u':')) return std::nullopt;
    const auto m = digits(text, at, 2);
    if (!m || *m > 59) return std::nullopt;
    hour = *h;
    minute = *m;
    if (take(text, at, u':')) {
      const auto s = digits(text, at, 2);
      if (!s || *s > 59) return std::nullopt;
      second = *s;
      if (take(text, at, u'.') || take(text, at, u',')) {
        const qsizetype fractionStart = at;
        while (at < text.size() && isDigit(text.at(at))) ++at;
        if (at == fractionStart) return std::nullopt;
      }
    }
  }

  qint64 offsetSeconds = 0;
  if (take(text, at, u'Z') || take(text, at, u'z')) {
    // UTC
  } else if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
    const int sign = text.at(at) == u'-' ? -1 : 1;
    ++at;
    const auto h = digits(text, at, 2);
    if (!h || *h > 23) return std::nullopt;
    int m = 0;
    if (at < text.size()) {
      take(text, at, u':');
      const auto minutes = digits(text, at, 2);
      if (!minutes || *minutes > 59) return std::nullopt;
      m = *minutes;
    }
    offsetSeconds = sign * (*h * 3600 + m * 60);
  }
  if (at != text.size()) return std::nullopt;
  return daysFromCivil(*year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
}

RadiusBox radiusBox(double latitude, double longitude, double radiusKm) {
  RadiusBox box;
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::isnan(radiusKm) || std::abs(latitude) > 90.0 ||
      radiusKm < 0) {
    box.empty = true;
    return box;
  }
  const double angle = radiusKm / kEarthRadiusKm;  // radians of arc
  if (angle >= std::numbers::pi) {
    box.south = -90.0;
    box.north = 90.0;
    box.allLongitudes = true;
    return box;
  }
  const double spanDegrees = angle * 180.0 / std::numbers::pi + kBoxPaddingDegrees;
  box.south = latitude - spanDegrees;
  box.north = latitude + spanDegrees;
  if (box.south <= -90.0 || box.north >= 90.0) {
    box.allLongitudes = true;
    return box;
  }
  // The widest longitude difference on a circle of this arc around this latitude. Away from the
  // equator it exceeds arc / cos(latitude), and more so the larger the circle.
  const double ratio = std::min(1.0, std::sin(angle) / std::cos(latitude * std::numbers::pi / 180.0));
  const double lonSpan = std::asin(ratio) * 180.0 / std::numbers::pi + kBoxPaddingDegrees;
  if (lonSpan >= 180.0) {
    box.allLongitudes = true;
    return box;
  }
  const double centre = std::remainder(longitude, 360.0);
  box.west = centre - lonSpan;
  box.east = centre + lonSpan;
  return box;
}

std::optional<CandidateQuery> filterSharesQuery(const query::QueryPlan& plan, LibraryPart part) {
  const std::optional<std::string>& mediaType = plan.structuredFilters.file.mediaType;
  const std::optional<std::string>& captureKind = plan.structuredFilters.file.captureKind;
  const std::vector<CandidateCondition> places = placeTests(plan.structuredFilters.location);
  if (!mediaType && !captureKind && places.empty()) return std::nullopt;
  CandidateQuery query;
  const auto parts = [&] {
    for (SqlValue& value : keptParts(part)) query.parameters.push_back(std::move(value));
  };
  QString sql = QStringLiteral("SELECT (SELECT COALESCE(SUM(n), 0) FROM media_part_counts "
                               "WHERE part IN (?, ?) AND kind = 'all' AND value = '')");
  parts();
  if (mediaType) {
    sql += QStringLiteral(", (SELECT COALESCE(SUM(n), 0) FROM media_part_counts "
                          "WHERE part IN (?, ?) AND kind = 'type' AND value = ?)");
    parts();
    query.parameters.push_back(qtText(*mediaType));
  } else {
    sql += QStringLiteral(", 0");
  }
  if (places.empty()) {
    sql += QStringLiteral(", 0");
  } else {
    QStringList any;
    for (const CandidateCondition& test : places) any << QLatin1Char('(') + test.sql + QLatin1Char(')');
    sql += QStringLiteral(", (SELECT COALESCE(SUM(c.n), 0) FROM locations l JOIN media_part_counts c "
                          "ON c.part IN (?, ?) AND c.kind = 'place' AND c.value = l.id WHERE ") +
           any.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    parts();
    for (const CandidateCondition& test : places) {
      for (const SqlValue& value : test.parameters) query.parameters.push_back(value);
    }
  }
  if (captureKind) {
    sql += QStringLiteral(", (SELECT COUNT(*) FROM (SELECT 1 FROM media WHERE capture_kind = ? LIMIT "
                          "(SELECT COALESCE(SUM(n), 0) FROM media_part_counts "
                          "WHERE part IN (?, ?) AND kind = 'all' AND value = '') / 10 + 1))");
    query.parameters.push_back(qtText(*captureKind));
    parts();
  } else {
    sql += QStringLiteral(", 0");
  }
  query.sql = sql;
  return query;
}

FilterShares filterSharesOf(const FilterCounts& counts, CandidateRead read) {
  // A tenth: below it, every match of a filter read through its index costs less than passing
  // over the capture order; above it, the other way round (measured at a million items). The
  // first few in capture order come after about keep / share rows passed over, where the list of
  // links is gathered and sorted whole: a town of a tenth of the items took half a second so.
  const qint64 broadFrom = read == CandidateRead::firstInCaptureOrder ? 50 : 10;
  return FilterShares{.rareMediaType = counts.mediaTypeItems * 10 <= counts.items,
                      .rareCaptureKind = counts.captureKindItems * 10 <= counts.items,
                      .broadPlaces = counts.placeLinks * broadFrom > counts.items};
}

namespace {

// Whether an item meets every test of a nested filter (an alternative or an exclusion), as one
// condition that is 0 where a test cannot be decided; nothing when the filter tests nothing. Its
// own alternatives and exclusions do not count.
std::optional<CandidateCondition> meetsEveryTest(const query::StructuredFilters& filters) {
  query::QueryPlan plan;
  plan.structuredFilters = filters;
  plan.structuredFilters.alternatives.clear();
  plan.structuredFilters.exclusions.clear();
  std::vector<CandidateCondition> tests = candidateConditions(plan, {}, FilterShares{});
  if (tests.empty()) return std::nullopt;
  QStringList all;
  std::vector<SqlValue> parameters;
  for (CandidateCondition& test : tests) {
    all << QLatin1Char('(') + test.sql + QLatin1Char(')');
    for (SqlValue& value : test.parameters) parameters.push_back(std::move(value));
  }
  return CandidateCondition{QStringLiteral("COALESCE((") + all.join(QStringLiteral(" AND ")) + QStringLiteral("), 0)"),
                            std::move(parameters)};
}

}  // namespace

// A media column tested here row by row belongs in the candidate-scan index as well
// (DatabaseService::_ensureQueryIndexes): without it every row read in candidate order is also
// sought in the table.
std::vector<CandidateCondition> candidateConditions(const query::QueryPlan& plan,
                                                    const std::vector<qint64>& implicitClusterIds,
                                                    FilterShares shares) {
  const query::StructuredFilters& f = plan.structuredFilters;
  std::vector<CandidateCondition> conditions;

  // Each date bound is also written on the capture time. It adds nothing to the match (a row with
  // a capture date has it as its capture time) but leaves SQLite the choice of the capture-order
  // index, which carries the other tested columns, besides the date index.
  if (f.dateRange.after) {
    if (const auto seconds = planDateToUnixSeconds(qtText(*f.dateRange.after))) {
      add(conditions, QStringLiteral("m.date_taken >= ? AND COALESCE(m.date_taken, m.file_created_at) >= ?"),
          {*seconds, *seconds});
    }
  }
  if (f.dateRange.before) {
    if (const auto seconds = planDateToUnixSeconds(qtText(*f.dateRange.before))) {
      add(conditions, QStringLiteral("m.date_taken <= ? AND COALESCE(m.date_taken, m.file_created_at) <= ?"),
          {*seconds, *seconds});
    }
  }

  // The month of the local capture date: date_taken holds the wall-clock time as if it were UTC.
  if (!f.dateRange.months.empty()) {
    add(conditions,
        QStringLiteral("CAST(strftime('%m', m.date_taken, 'unixepoch') AS INTEGER) IN (SELECT value FROM json_each(?))"),
        {idListJson(std::vector<qint64>(f.dateRange.months.begin(), f.dateRange.months.end()))});
  }

  if (f.camera.make) add(conditions, QStringLiteral("lower(m.camera_make) = ?"), {asciiLower(qtText(*f.camera.make))});
  if (f.camera.model) add(conditions, QStringLiteral("lower(m.camera_model) = ?"), {asciiLower(qtText(*f.camera.model))});
  if (f.camera.lensModel) {
    add(conditions, QStringLiteral("lower(m.lens_model) = ?"), {asciiLower(qtText(*f.camera.lensModel))});
  }
  if (f.camera.known) add(conditions, *f.camera.known ? kCameraKnown : QStringLiteral("NOT ") + kCameraKnown);
  if (f.camera.phone) {
    add(conditions, *f.camera.phone ? kPhoneCamera : kCameraKnown + QStringLiteral(" AND NOT ") + kPhoneCamera, phoneMarks());
  }

  const query::ExposureFilter& e = f.exposure;
  if (e.isoMin) add(conditions, QStringLiteral("m.iso >= ?"), {*e.isoMin});
  if (e.isoMax) add(conditions, QStringLiteral("m.iso <= ?"), {*e.isoMax});
  if (e.apertureMin) add(conditions, QStringLiteral("m.aperture >= ?"), {*e.apertureMin});
  if (e.apertureMax) add(conditions, QStringLiteral("m.aperture <= ?"), {*e.apertureMax});
  if (e.focalLengthMin) add(conditions, QStringLiteral("m.focal_length >= ?"), {*e.focalLengthMin});
  if (e.focalLengthMax) add(conditions, QStringLiteral("m.focal_length <= ?"), {*e.focalLengthMax});

  if (f.quality.blurScoreMax) add(conditions, QStringLiteral("m.blur_score <= ?"), {*f.quality.blurScoreMax});
  if (f.quality.blurScoreMin) add(conditions, QStringLiteral("m.blur_score >= ?"), {*f.quality.blurScoreMin});

  const query::FileFilter& file = f.file;
  if (file.extensions) {
    addAnyOf(conditions, QStringLiteral("lower(m.file_extension) IN (SELECT value FROM json_each(?))"), qtTexts(*file.extensions));
  }
  // Most of a library shares one type: the unary plus keeps the query from reading nearly every
  // row through the type's index instead of through the capture order's with its other tests. A
  // type few items hold is read through its own index (which carries the capture order too).
  if (file.mediaType) {
    add(conditions, shares.rareMediaType ? QStringLiteral("m.media_type = ?") : QStringLiteral("+m.media_type = ?"),
        {qtText(*file.mediaType)});
  }
  if (file.minWidth) add(conditions, QStringLiteral("m.original_width >= ?"), {*file.minWidth});
  if (file.minHeight) add(conditions, QStringLiteral("m.original_height >= ?"), {*file.minHeight});
  // As the type: most items are photographs, and a rare kind is read through its own index.
  if (file.captureKind) {
    add(conditions, shares.rareCaptureKind ? QStringLiteral("m.capture_kind = ?") : QStringLiteral("+m.capture_kind = ?"),
        {qtText(*file.captureKind)});
  }

  if (f.aspectRatio.min) add(conditions, QStringLiteral("m.aspect_ratio >= ?"), {*f.aspectRatio.min});
  if (f.aspectRatio.max) add(conditions, QStringLiteral("m.aspect_ratio <= ?"), {*f.aspectRatio.max});

  const query::LocationFilter& place = f.location;
  // A latitude alone is no position.
  if (place.known) {
    add(conditions, *place.known ? QStringLiteral("m.latitude IS NOT NULL AND m.longitude IS NOT NULL")
                                 : QStringLiteral("(m.latitude IS NULL OR m.longitude IS NULL)"));
  }
  if (place.latitude && place.longitude && place.radiusKm) {
    addRadius(conditions, *place.latitude, *place.longitude, *place.radiusKm);
  }
  const QString& placeLink = shares.broadPlaces ? kPlaceLinkOfRow : kPlaceLink;
  for (CandidateCondition& test : placeTests(place)) {
    if (test.sql == kNoRow) {
      conditions.push_back(std::move(test));
    } else {
      add(conditions, placeLink.arg(test.sql), std::move(test.parameters));
    }
  }

  if (f.people.clusterNames && !f.people.clusterNames->empty()) {
    std::vector<QString> names = loweredDistinct(qtTexts(*f.people.clusterNames));
    // No stored name holds U+0000: such a name is never on an item, so every name cannot be,
    // while one of the others still may.
    if (f.people.anyName) std::erase_if(names, holdsNul);
    if (names.empty() || std::any_of(names.begin(), names.end(), holdsNul)) {
      add(conditions, kNoRow);
    } else {
      const QString json = textListJson(names);
      add(conditions, kAllPeople, {json, json, f.people.anyName ? qint64{1} : static_cast<qint64>(names.size())});
      if (f.people.only) add(conditions, kNoOtherPeople, {json, json});
    }
  }

  if (f.trip.anyTrip) add(conditions, QStringLiteral("m.id IN (SELECT mt.media_id FROM media_trips mt)"));
  if (f.trip.tripId) {
    add(conditions, QStringLiteral("m.id IN (SELECT mt.media_id FROM media_trips mt WHERE mt.trip_id = ?)"),
        {*f.trip.tripId});
  }

  const std::vector<qint64> clusters =
      f.entityClusters.clusterIds && !f.entityClusters.clusterIds->empty()
          ? std::vector<qint64>(f.entityClusters.clusterIds->begin(), f.entityClusters.clusterIds->end())
          : implicitClusterIds;
  if (!clusters.empty()) {
    add(conditions,
        QStringLiteral("m.id IN (SELECT mec.media_id FROM media_entity_clusters mec "
                       "WHERE mec.cluster_id IN (SELECT value FROM json_each(?)))"),
        {idListJson(clusters)});
  }

  // Alternatives: an item meeting every test of one of them. One without a test holds for every
  // item, and so does the whole list then.
  if (!f.alternatives.empty()) {
    QStringList any;
    std::vector<SqlValue> parameters;
    for (const query::StructuredFilters& alternative : f.alternatives) {
      std::optional<CandidateCondition> met = meetsEveryTest(alternative);
      if (!met) {
        any.clear();
        parameters.clear();
        break;
      }
      any << met->sql;
      for (SqlValue& value : met->parameters) parameters.push_back(std::move(value));
    }
    if (!any.isEmpty()) add(conditions, QLatin1Char('(') + any.join(QStringLiteral(" OR ")) + QLatin1Char(')'), std::move(parameters));
  }
  // An item meeting every filter of an exclusion is left out. A test that cannot be decided (a
  // row without the column tested, such as an undated item for "not in 2022") leaves it in:
  // nothing says it is what was excluded.
  for (const query::StructuredFilters& excluded : f.exclusions) {
    if (std::optional<CandidateCondition> met = meetsEveryTest(excluded)) {
      add(conditions, QStringLiteral("NOT ") + met->sql, std::move(met->parameters));
    }
  }
  return conditions;
}

bool testedOutsideSql(const query::QueryPlan& plan) {
  const query::LocationFilter& place = plan.structuredFilters.location;
  return (place.latitude && place.longitude && place.radiusKm) || !plan.structuredFilters.color.colors.empty();
}

CandidateQuery buildCandidateQuery(const query::QueryPlan& plan, const std::vector<qint64>& implicitClusterIds,
                                   LibraryPart part, FilterShares shares) {
  CandidateQuery query;
  // In the order of candidate_column.
  QStringList columns{QStringLiteral("m.id"),
                      QStringLiteral("COALESCE(m.date_taken, m.file_created_at) AS capture_time"),
                      QStringLiteral("m.date_taken"),
                      QStringLiteral("m.file_size"),
                      QStringLiteral("m.blur_score"),
                      QStringLiteral("m.media_type"),
                      QStringLiteral("m.capture_kind")};
  const query::LocationFilter& place = plan.structuredFilters.location;
  if (place.latitude && place.longitude && place.radiusKm) {
    query.latitudeColumn = static_cast<int>(columns.size());
    columns << QStringLiteral("m.latitude") << QStringLiteral("m.longitude");
  }
  if (!plan.structuredFilters.color.colors.empty()) {
    query.colorsColumn = static_cast<int>(columns.size());
    columns << QStringLiteral("m.dominant_colors");
  }
  query.from = QStringLiteral(" FROM media m");

  QStringList where;
  if (part != LibraryPart::wholeLibrary) {
    where << mediaIdInPart(QStringLiteral("m.id"), part);
  }
  for (CandidateCondition& condition : candidateConditions(plan, implicitClusterIds, shares)) {
    where << condition.sql;
    for (SqlValue& value : condition.parameters) query.parameters.push_back(std::move(value));
  }
  if (!where.isEmpty()) query.from += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  query.sql = QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + query.from;
  return query;
}

}  // namespace zentu
