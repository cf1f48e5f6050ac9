// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/candidate_query.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace zentu {

// A variant holds one alternative at a time, so exactly one of these tests prints. The "(real)"
// suffix keeps a double 100 apart from an integer 100 in a failure message, since the two compare
// unequal as SqlValue.
void PrintTo(const SqlValue& value, std::ostream* os) {
  if (std::holds_alternative<std::monostate>(value)) *os << "NULL";
  if (const auto* i = std::get_if<qint64>(&value)) *os << *i;
  if (const auto* d = std::get_if<double>(&value)) *os << *d << "(real)";
  if (const auto* s = std::get_if<QString>(&value)) *os << '\'' << s->toStdString() << '\'';
  if (const auto* b = std::get_if<QByteArray>(&value)) *os << "x'" << b->toHex().toStdString() << '\'';
}

// GoogleTest finds this through the namespace of the argument type, so it has to stay in zentu
// itself; inside the unnamed namespace below, that lookup would miss it and failures would fall
// back to a raw dump.
void PrintTo(const CandidateCondition& condition, std::ostream* os) {
  *os << condition.sql.toStdString() << " [";
  for (std::size_t i = 0; i < condition.parameters.size(); ++i) {
    if (i > 0) *os << ", ";
    PrintTo(condition.parameters[i], os);
  }
  *os << ']';
}

// The SQL is compared as exact text, spaces included. Parameters compare by alternative first and
// then by value, so qint64{100} does not equal 100.0 and a wrong bind type fails a test. The
// comparison of whole vectors finds this operator in the type's namespace.
bool operator==(const CandidateCondition& a, const CandidateCondition& b) {
  return a.sql == b.sql && a.parameters == b.parameters;
}

namespace {

// %1 takes the column expression, for example lower(l.name), through QString::arg, while the value
// stays a bound parameter. In SQLite, CROSS JOIN fixes the loop order: locations first, then the
// media linked to each match.
const QString kPlaceSql = QStringLiteral(
    "m.id IN (SELECT ml.media_id FROM locations l CROSS JOIN media_locations ml ON ml.location_id = l.id "
    "WHERE %1 = ?)");
// The name list is bound twice, once for local faces and once for remote people, and the third
// value is the number of names wanted. For anna and ben that is 2: an item with a face of Anna and
// a remote entry for Ben counts two persons and matches, while Anna found in both sources still
// counts as one.
const QString kPeopleSql = QStringLiteral(
    "m.id IN (SELECT p.media_id FROM (SELECT f.media_id AS media_id, lower(fc.name) AS person FROM faces f "
    "JOIN face_clusters fc ON fc.id = f.cluster_id WHERE fc.name != '' AND lower(fc.name) IN "
    "(SELECT value FROM json_each(?)) UNION SELECT rpm.media_id, lower(rpm.name) FROM remote_person_media rpm "
    "WHERE rpm.name != '' AND lower(rpm.name) IN (SELECT value FROM json_each(?))) p GROUP BY p.media_id "
    "HAVING COUNT(DISTINCT p.person) >= ?)");
// One matching cluster is enough here, unlike the people condition, which needs every name.
const QString kClustersSql = QStringLiteral(
    "m.id IN (SELECT mec.media_id FROM media_entity_clusters mec WHERE mec.cluster_id IN "
    "(SELECT value FROM json_each(?)))");
// Eight values in this order: south, north, west, east, then west and east less 360, then west and
// east plus 360. The shifted pairs find longitudes on the far side of the date line.
const QString kRadiusSql = QStringLiteral(
    "m.latitude BETWEEN ? AND ? AND (m.longitude BETWEEN ? AND ? OR m.longitude BETWEEN ? AND ? "
    "OR m.longitude BETWEEN ? AND ?)");

CandidateCondition cond(const char* sql, std::vector<SqlValue> parameters = {}) {
  return CandidateCondition{QString::fromUtf8(sql), std::move(parameters)};
}
// Takes the statements that are already QString, such as kPeopleSql or the result of
// kPlaceSql.arg; string literals go to the overload above.
CandidateCondition cond(const QString& sql, std::vector<SqlValue> parameters = {}) {
  return CandidateCondition{sql, std::move(parameters)};
}
// Naming QString settles which alternative is meant, because a bare literal could convert to
// QByteArray as well. Decoding as UTF-8 keeps characters such as Ä intact.
SqlValue text(const char* value) { return QString::fromUtf8(value); }

// build changes a fresh default plan, and expected lists the conditions in the order in which they
// must come out. An empty expected list means that the plan adds no condition at all.
struct ShapeCase {
  const char* name;
  std::function<void(query::QueryPlan&)> build;
  std::vector<qint64> implicitClusters;
  std::vector<CandidateCondition> expected;
};

// 2024-03-10T00:00:00 and 2024-03-10T23:59:59 as wall-clock seconds.
constexpr qint64 kMarch10 = 1'710'028'800;
// The last second of the day: 24 * 3600 - 1 = 86399 after midnight.
constexpr qint64 kMarch10End = kMarch10 + 86'399;

TEST(CandidateQuery, EachFilterGivesItsConditionAndValues) {
  const ShapeCase cases[] = {
      {"empty plan", [](query::QueryPlan&) {}, {}, {}},
      {"date range",
       [](query::QueryPlan& p) {
         // Each bound appears twice in its condition, so its value is bound twice. An item without
         // date_taken fails the first comparison, because NULL compares as neither true nor false,
         // and file_created_at does not bring it back.
         p.structuredFilters.dateRange.after = "2024-03-10T00:00:00";
         p.structuredFilters.dateRange.before = "2024-03-10T23:59:59";
       },
       {},
       {cond("m.date_taken >= ? AND COALESCE(m.date_taken, m.file_created_at) >= ?", {kMarch10, kMarch10}),
        cond("m.date_taken <= ? AND COALESCE(m.date_taken, m.file_created_at) <= ?", {kMarch10End, kMarch10End})}},
      {"months of any year, on the local capture date",
       [](query::QueryPlan& p) { p.structuredFilters.dateRange.months = {12, 1, 2}; },
       {},
       {cond("CAST(strftime('%m', m.date_taken, 'unixepoch') AS INTEGER) IN (SELECT value FROM json_each(?))", {text("[12,1,2]")})}},
      {"a date bound that does not parse is dropped",
       [](query::QueryPlan& p) {
         // The two bounds are read independently: the unreadable one vanishes and the other still
         // applies. A bare day stands for its midnight even as an upper bound, so the value is
         // kMarch10 and not kMarch10End.
         p.structuredFilters.dateRange.after = "last tuesday";
         p.structuredFilters.dateRange.before = "2024-03-10";
       },
       {},
       {cond("m.date_taken <= ? AND COALESCE(m.date_taken, m.file_created_at) <= ?", {kMarch10, kMarch10})}},
      {"camera, lowered as SQLite lowers (A to Z only)",
       [](query::QueryPlan& p) {
         // SQLite's built-in lower() changes only ASCII letters. If the bound value were lowered
         // by Unicode rules, Ä would become ä and could never equal the lowered column, so the
         // expected text keeps the capital Ä.
         p.structuredFilters.camera.make = "SONY";
         p.structuredFilters.camera.model = "ILCE-7M3";
         p.structuredFilters.camera.lensModel = "FE 35mm F1.8 Ä";
       },
       {},
       {cond("lower(m.camera_make) = ?", {text("sony")}), cond("lower(m.camera_model) = ?", {text("ilce-7m3")}),
        cond("lower(m.lens_model) = ?", {text("fe 35mm f1.8 Ä")})}},
      {"exposure",
       [](query::QueryPlan& p) {
         // ISO bounds are bound as integers and the other bounds as doubles; the comparison of
         // SqlValue would reject a mix-up.
         query::ExposureFilter& e = p.structuredFilters.exposure;
         e.isoMin = 100;
         e.isoMax = 3200;
         e.apertureMin = 1.4;
         e.apertureMax = 2.8;
         e.focalLengthMin = 24.0;
         e.focalLengthMax = 70.0;
       },
       {},
       {cond("m.iso >= ?", {qint64{100}}), cond("m.iso <= ?", {qint64{3200}}), cond("m.aperture >= ?", {1.4}),
        cond("m.aperture <= ?", {2.8}), cond("m.focal_length >= ?", {24.0}), cond("m.focal_length <= ?", {70.0})}},
      {"blur: the upper bound first",
       [](query::QueryPlan& p) {
         // The plan sets the minimum first, yet the maximum comes out first: the order belongs to
         // candidateConditions and not to the caller.
         p.structuredFilters.quality.blurScoreMin = 0.3;
         p.structuredFilters.quality.blurScoreMax = 0.9;
       },
       {},
       {cond("m.blur_score <= ?", {0.9}), cond("m.blur_score >= ?", {0.3})}},
      {"file",
       [](query::QueryPlan& p) {
         // Extensions are lowered before duplicates go, so JPG and jpg become one entry at the
         // place of the first, giving ["jpg","heic"]. The unary plus before media_type and
         // capture_kind keeps SQLite from using an index on those columns.
         query::FileFilter& f = p.structuredFilters.file;
         f.extensions = std::vector<std::string>{"JPG", "heic", "jpg"};
         f.mediaType = "image";
         f.minWidth = 3000;
         f.minHeight = 2000;
         f.captureKind = "screenshot";
       },
       {},
       {cond("lower(m.file_extension) IN (SELECT value FROM json_each(?))", {text(R"(["jpg","heic"])")}),
        cond("+m.media_type = ?", {text("image")}), cond("m.original_width >= ?", {qint64{3000}}),
        cond("m.original_height >= ?", {qint64{2000}}), cond("+m.capture_kind = ?", {text("screenshot")})}},
      {"an empty extension list is no filter",
       [](query::QueryPlan& p) { p.structuredFilters.file.extensions = std::vector<std::string>{}; },
       {},
       {}},
      {"aspect ratio",
       [](query::QueryPlan& p) {
         p.structuredFilters.aspectRatio.min = 0.95;
         p.structuredFilters.aspectRatio.max = 1.05;
       },
       {},
       {cond("m.aspect_ratio >= ?", {0.95}), cond("m.aspect_ratio <= ?", {1.05})}},
      {"a circle needs all three of its values",
       [](query::QueryPlan& p) {
         // radiusKm is left unset, so the two coordinates alone must not narrow the search.
         p.structuredFilters.location.latitude = 48.0;
         p.structuredFilters.location.longitude = 2.0;
       },
       {},
       {}},
      {"country and city",
       [](query::QueryPlan& p) {
         // Country and city become two separate subqueries, country first. An item linked to
         // several locations can therefore satisfy them through different rows.
         p.structuredFilters.location.countryCode = "JP";
         p.structuredFilters.location.cityName = "Tokyo";
       },
       {},
       {cond(kPlaceSql.arg(QStringLiteral("lower(l.country_code)")), {text("jp")}),
        cond(kPlaceSql.arg(QStringLiteral("lower(l.name)")), {text("tokyo")})}},
      {"people: every name, counted once",
       [](query::QueryPlan& p) {
         // Anna and ANNA are the same name after lowering, so the count to reach is 2. With a
         // count of 3 no item could match, as only two distinct names can ever be found.
         p.structuredFilters.people.clusterNames =
             std::vector<std::string>{"Anna", "Ben", "ANNA"};
       },
       {},
       {cond(kPeopleSql, {text(R"(["anna","ben"])"), text(R"(["anna","ben"])"), qint64{2}})}},
      {"trip", [](query::QueryPlan& p) { p.structuredFilters.trip.tripId = 7; }, {},
       {cond("m.id IN (SELECT mt.media_id FROM media_trips mt WHERE mt.trip_id = ?)", {qint64{7}})}},
      {"the plan's entity clusters win over the implicit ones",
       [](query::QueryPlan& p) { p.structuredFilters.entityClusters.clusterIds = std::vector<std::int64_t>{3, 5}; },
       {9},
       {cond(kClustersSql, {text("[3,5]")})}},
      {"implicit entity clusters",
       [](query::QueryPlan&) {},
       {9, 4},
       {cond(kClustersSql, {text("[9,4]")})}},
      {"texts that hold U+0000 are left out of a list",
       [](query::QueryPlan& p) {
         // The explicit length is needed because a std::string made from a plain literal ends at
         // the first zero character, which would turn this into an ordinary "jpg".
         p.structuredFilters.file.extensions = std::vector<std::string>{std::string("jpg\0x", 5), "png"};
       },
       {},
       {cond("lower(m.file_extension) IN (SELECT value FROM json_each(?))", {text(R"(["png"])")})}},
      {"a list with nothing usable left matches no row",
       [](query::QueryPlan& p) {
         // A list that was given but has no usable entry becomes the constant 0, which is false
         // for every row. Dropping the condition instead, as for an empty list, would turn a
         // filter that can match nothing into one that matches everything.
         p.structuredFilters.file.extensions = std::vector<std::string>{std::string("jpg\0", 4)};
       },
       {},
       {cond("0")}},
      {"a person whose name holds U+0000 matches no row",
       [](query::QueryPlan& p) {
         // Extensions are alternatives, so one bad entry can be left out, but people are all
         // required. Leaving out the second name would quietly widen the search to every item with
         // Anna.
         p.structuredFilters.people.clusterNames =
             std::vector<std::string>{"Anna", std::string("B\0en", 4)};
       },
       {},
       {cond("0")}},
      {"a circle around no point matches no row",
       [](query::QueryPlan& p) {
         // All three values are present, so this is a circle, but latitude 91 lies beyond the
         // pole. The result is the constant 0 without parameters and not a missing filter.
         p.structuredFilters.location.latitude = 91.0;
         p.structuredFilters.location.longitude = 0.0;
         p.structuredFilters.location.radiusKm = 10.0;
       },
       {},
       {cond("0")}},
      {"combined, in the order of the table",
       [](query::QueryPlan& p) {
         // The filters are set in a different order from the expected one, which shows that the
         // output order does not follow the assignments. It matters because each ? takes its value
         // by position.
         query::StructuredFilters& f = p.structuredFilters;
         f.trip.tripId = 2;
         f.people.clusterNames = std::vector<std::string>{"Mia"};
         f.location.cityName = "Oslo";
         f.file.mediaType = "video";
         f.camera.make = "Apple";
         f.dateRange.after = "2024-03-10";
         f.quality.blurScoreMin = 10.0;
       },
       {},
       {cond("m.date_taken >= ? AND COALESCE(m.date_taken, m.file_created_at) >= ?", {kMarch10, kMarch10}),
        cond("lower(m.camera_make) = ?", {text("apple")}),
        cond("m.blur_score >= ?", {10.0}), cond("+m.media_type = ?", {text("video")}),
        cond(kPlaceSql.arg(QStringLiteral("lower(l.name)")), {text("oslo")}),
        cond(kPeopleSql, {text(R"(["mia"])"), text(R"(["mia"])"), qint64{1}}),
        cond("m.id IN (SELECT mt.media_id FROM media_trips mt WHERE mt.trip_id = ?)", {qint64{2}})}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plan for each case keeps filters from leaking into the next one.
    query::QueryPlan plan;
    c.build(plan);
    EXPECT_EQ(candidateConditions(plan, c.implicitClusters), c.expected);
  }
}

// The kept counts change how a type or a place is read, never what matches (the property test
// compares every shape's rows): a rare type through its index, broad places tested on each row.
TEST(CandidateQuery, SharesShapeTheTypeAndPlaceConditions) {
  query::QueryPlan plan;
  plan.structuredFilters.file.mediaType = "video";
  plan.structuredFilters.file.captureKind = "screenshot";
  plan.structuredFilters.location.countryCode = "PT";
  // This form refers to the outer m.id and is tested row by row, whereas kPlaceSql first gathers
  // the ids of all matching media. Both bind the same single value.
  const QString placeOfRow = QStringLiteral(
      "EXISTS (SELECT 1 FROM media_locations ml JOIN locations l ON l.id = ml.location_id "
      "WHERE ml.media_id = m.id AND (lower(l.country_code) = ?))");
  const QString placeList = kPlaceSql.arg(QStringLiteral("lower(l.country_code)"));
  struct Case {
    FilterShares shares;
    const char* type;
    const char* kind;
    QString place;
  };
  // Each flag is switched on alone and then all together, to show that it changes its own
  // condition and leaves the other two as they were. The bound values stay the same throughout.
  const std::vector<Case> cases{
      {{}, "+m.media_type = ?", "+m.capture_kind = ?", placeList},
      {{.rareMediaType = true}, "m.media_type = ?", "+m.capture_kind = ?", placeList},
      {{.rareCaptureKind = true}, "+m.media_type = ?", "m.capture_kind = ?", placeList},
      {{.broadPlaces = true}, "+m.media_type = ?", "+m.capture_kind = ?", placeOfRow},
      {{.rareMediaType = true, .rareCaptureKind = true, .broadPlaces = true}, "m.media_type = ?", "m.capture_kind = ?",
       placeOfRow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(candidateConditions(plan, {}, c.shares),
              (std::vector<CandidateCondition>{cond(c.type, {text("video")}), cond(c.kind, {text("screenshot")}),
                                               cond(c.place, {text("pt")})}));
  }
  // A place list with nothing usable matches no row in either shape.
  plan.structuredFilters.location.countryCode.reset();
  plan.structuredFilters.location.cityNames = std::vector<std::string>{std::string("x\0", 2)};
  // The type and capture kind are still set on the plan and come before the place, so the place
  // condition is the last one.
  EXPECT_EQ(candidateConditions(plan, {}, {.broadPlaces = true}).back(), cond("0"));

  // A tenth of the items is where the shapes change, and for the places of a read of the first
  // few in capture order, a fiftieth.
  struct Counts {
    FilterCounts counts;
    CandidateRead read;
    bool rareType, rareKind, broad;
  };
  const CandidateRead every = CandidateRead::every, first = CandidateRead::firstInCaptureOrder;
  // With 1000 items read in full, the limit is 100: a count of 100 is still rare and not yet
  // broad, while 101 is broad and no longer rare. In the reads in capture order, a third count of
  // 20 gives a rare capture kind and 21 does not, 1000 / 50 being 20. With no items, 0 against a
  // limit of 0 counts as rare but not as broad.
  for (const Counts& c : std::vector<Counts>{{{1000, 100, 100, 100}, every, true, true, false},
                                             {{1000, 101, 101, 101}, every, false, false, true},
                                             {{1000, 100, 20, 0}, first, true, true, false},
                                             {{1000, 100, 21, 101}, first, true, false, true},
                                             {{1000, 0, 0, 0}, every, true, true, false},
                                             {{0, 0, 0, 0}, first, true, true, false},
                                             {{1'000'000, 40'000, 95'411, 0}, every, true, true, false},
                                             {{1'000'000, 960'000, 95'411, 100'001}, first, false, false, true}}) {
    const FilterShares shares = filterSharesOf(c.counts, c.read);
    // The messages name the item count and the kind of read, as the rows have no names of their
    // own.
    const std::string what = std::to_string(c.counts.items) + " " + std::to_string(static_cast<int>(c.read));
    EXPECT_EQ(shares.rareMediaType, c.rareType) << what;
    EXPECT_EQ(shares.rareCaptureKind, c.rareKind) << what;
    EXPECT_EQ(shares.broadPlaces, c.broad) << what;
  }
  // No type, capture kind or place: nothing to read.
  EXPECT_FALSE(filterSharesQuery(query::QueryPlan{}, LibraryPart::publicPart));
}

// These filters must not drop rows at this stage, not even a semantic query marked as required, so
// candidateConditions returns an empty list for a plan that holds nothing else.
TEST(CandidateQuery, FeelingsAndTranscriptsAndColoursAddNoCondition) {
  query::QueryPlan plan;
  plan.structuredFilters.feelings.recognized = "happy";
  plan.structuredFilters.transcript.searchTerms = {"birthday"};
  plan.structuredFilters.color.colors = {"red"};
  plan.semanticQueries = {query::SemanticQuery{"cake", query::SemanticMode::required}};
  plan.captionSearchTerms = {"cake"};
  EXPECT_TRUE(candidateConditions(plan, {}).empty());
}

TEST(CandidateQuery, CircleBoxAt60Degrees) {
  query::QueryPlan plan;
  plan.structuredFilters.location.latitude = 60.0;
  plan.structuredFilters.location.longitude = 10.0;
  plan.structuredFilters.location.radiusKm = 10.0;
  const auto conditions = candidateConditions(plan, {});
  // ASSERT ends the test here, so the indexing below never runs past the end of a list that is too
  // short.
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].sql, kRadiusSql);
  ASSERT_EQ(conditions[0].parameters.size(), 8u);
  const auto value = [&](int i) { return std::get<double>(conditions[0].parameters[i]); };
  const double latSpan = value(1) - 60.0;
  const double lonSpan = value(3) - 10.0;
  // An arc of 10 km on a sphere of radius 6371 km is about 0.08993 degrees. The tolerance of 1e-6
  // degrees, roughly 0.1 m on the ground, leaves room for rounding or a tiny margin in the box.
  EXPECT_NEAR(latSpan, 10.0 / 6371.0 * 180.0 / M_PI, 1e-6);
  // The longitude box is twice as wide in degrees as the latitude box at 60 degrees.
  EXPECT_NEAR(lonSpan / latSpan, 2.0, 1e-3);
  // Parameters 4 and 7 are the outer ends of the shifted ranges, so the pair moved west has to be
  // bound before the pair moved east.
  EXPECT_DOUBLE_EQ(value(4), value(2) - 360.0);
  EXPECT_DOUBLE_EQ(value(7), value(3) + 360.0);
}

TEST(CandidateQuery, WholeStatementPerPart) {
  // The order of these seven columns is part of what is tested: optional columns follow them, so
  // the first optional one has index 7.
  const QString columns = QStringLiteral(
      "SELECT m.id, COALESCE(m.date_taken, m.file_created_at) AS capture_time, m.date_taken, m.file_size, "
      "m.blur_score, m.media_type, m.capture_kind FROM media m");
  const QString privateIds = QStringLiteral(
      "(SELECT pm.id FROM scan_folders sf CROSS JOIN media pm WHERE sf.is_private = 1 AND "
      "((pm.file_path >= rtrim(sf.path, '/\\') || '/' AND pm.file_path < rtrim(sf.path, '/\\') || '0') OR "
      "(pm.file_path >= rtrim(sf.path, '/\\') || '\\' AND pm.file_path < rtrim(sf.path, '/\\') || ']')))");

  // Even a plan without filters keeps private media out of the public part. The folder test binds
  // nothing, so the parameter list stays empty.
  const CandidateQuery empty = buildCandidateQuery(query::QueryPlan{}, {}, LibraryPart::publicPart);
  EXPECT_EQ(empty.sql, columns + QStringLiteral(" WHERE m.id NOT IN ") + privateIds);
  EXPECT_TRUE(empty.parameters.empty());

  query::QueryPlan plan;
  plan.structuredFilters.file.mediaType = "video";
  plan.structuredFilters.trip.tripId = 4;
  const QString conditions =
      "+m.media_type = ? AND m.id IN (SELECT mt.media_id FROM media_trips mt WHERE mt.trip_id = ?)";
  const CandidateQuery pub = buildCandidateQuery(plan, {}, LibraryPart::publicPart);
  EXPECT_EQ(pub.sql, columns + QStringLiteral(" WHERE m.id NOT IN ") + privateIds + QStringLiteral(" AND ") + conditions);
  // The values follow the order of the question marks: media type, then trip. The private folder
  // test adds none, which is why the same list is expected for all three parts.
  EXPECT_EQ(pub.parameters, (std::vector<SqlValue>{text("video"), qint64{4}}));

  const CandidateQuery priv = buildCandidateQuery(plan, {}, LibraryPart::privatePart);
  EXPECT_EQ(priv.sql, columns + QStringLiteral(" WHERE m.id IN ") + privateIds + QStringLiteral(" AND ") + conditions);
  EXPECT_EQ(priv.parameters, pub.parameters);

  // The whole library needs no folder test, so WHERE is followed directly by the plan's
  // conditions.
  const CandidateQuery whole = buildCandidateQuery(plan, {}, LibraryPart::wholeLibrary);
  EXPECT_EQ(whole.sql, columns + QStringLiteral(" WHERE ") + conditions);
  EXPECT_EQ(whole.parameters, pub.parameters);
}

// The columns that only a circle or colours need are read only for them, where the query says.
TEST(CandidateQuery, ColumnsFollowWhatTheRankingReads) {
  query::QueryPlan plan;
  plan.structuredFilters.location.latitude = 1.0;
  plan.structuredFilters.location.longitude = 2.0;
  plan.structuredFilters.location.radiusKm = 3.0;
  const CandidateQuery circle = buildCandidateQuery(plan, {}, LibraryPart::wholeLibrary);
  EXPECT_TRUE(circle.sql.startsWith(QStringLiteral("SELECT m.id, COALESCE(m.date_taken, m.file_created_at) AS capture_time, "
                                                   "m.date_taken, m.file_size, m.blur_score, m.media_type, m.capture_kind, "
                                                   "m.latitude, m.longitude FROM media m WHERE ")));
  // The seven fixed columns take indexes 0 to 6, so latitude is 7 and longitude follows at 8.
  EXPECT_EQ(circle.latitudeColumn, 7);
  EXPECT_FALSE(circle.colorsColumn);

  plan.structuredFilters.color.colors = {"red"};
  const CandidateQuery both = buildCandidateQuery(plan, {}, LibraryPart::wholeLibrary);
  EXPECT_TRUE(both.sql.contains("m.latitude, m.longitude, m.dominant_colors FROM"));
  EXPECT_EQ(both.latitudeColumn, 7);
  // Colours come after both coordinates, at 9. Without a circle they move up to 7, so a reader has
  // to use the reported index and not a fixed one.
  EXPECT_EQ(both.colorsColumn, 9);

  // Clearing the location removes the circle's condition along with its columns. Colours add no
  // condition, so the statement expected below ends without a WHERE.
  plan.structuredFilters.location = {};
  const CandidateQuery colors = buildCandidateQuery(plan, {}, LibraryPart::wholeLibrary);
  EXPECT_EQ(colors.sql,
            QStringLiteral("SELECT m.id, COALESCE(m.date_taken, m.file_created_at) AS capture_time, m.date_taken, "
                           "m.file_size, m.blur_score, m.media_type, m.capture_kind, m.dominant_colors FROM media m"));
  EXPECT_FALSE(colors.latitudeColumn);
  EXPECT_EQ(colors.colorsColumn, 7);
}

TEST(CandidateQuery, PlanDatesAsWallClockSeconds) {
  // An empty optional means that the text was refused. A number could not serve as that mark,
  // because -1 is a valid result: the second before 1970 began.
  struct Case {
    const char* text;
    std::optional<qint64> seconds;
  };
  // Text without an offset is counted as if it were UTC, whatever the zone of the machine. An
  // offset is subtracted: 12:00 at +02:00 is 10:00, or 36000 seconds into the day, and 12:00 at
  // -0530 is 17:30, or 63000. Outer spaces are ignored, fractions of a second are cut off and not
  // rounded, and seconds may be missing, but minutes may not once an hour is given.
  const Case cases[] = {
      {"2024-03-10", kMarch10},
      {"2024-03-10T00:00:00", kMarch10},
      {" 2024-03-10T23:59:59 ", kMarch10End},
      {"2024-03-10 23:59", kMarch10 + 86'340},
      {"2024-03-10T23:59:59.999", kMarch10End},
      {"2024-03-10T12:00:00Z", kMarch10 + 43'200},
      {"2024-03-10T12:00:00+02:00", kMarch10 + 36'000},
      {"2024-03-10T12:00:00-0530", kMarch10 + 63'000},
      {"2024-03-10T12:00:00+01", kMarch10 + 39'600},
      // Next to a year end and a leap day.
      {"2023-12-31T23:59:59", 1'704'067'199},
      {"2024-01-01", 1'704'067'200},
      {"2024-02-29", 1'709'164'800},
      {"1969-12-31T23:59:59", -1},
      {"1970-01-01", 0},
      // The day of a change to summer time in much of Europe and America is a day like any other.
      {"2024-03-31T02:30:00", 1'711'852'200},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-03-10T24:00:00", std::nullopt},
      {"2024-03-10T12:60", std::nullopt},
      {"2024-03-10T12", std::nullopt},
      {"2024-03-10T12:00:00.", std::nullopt},
      {"2024-03-10T12:00:00+2", std::nullopt},
      {"2024-3-10", std::nullopt},
      {"24-03-10", std::nullopt},
      {"2024-03-10x", std::nullopt},
      {"2024-03-10'; DROP TABLE media; --", std::nullopt},
      {"", std::nullopt},
      {"١٩٧٠-٠١-٠١", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planDateToUnixSeconds(QString::fromUtf8(c.text)), c.seconds) << c.text;
  }
}

TEST(CandidateQuery, BoxOfCirclesThatReachAPoleOrCrossTheDateLine) {
  // The pole is 0.01 degrees away, about 1.1 km, so a circle of 5 km encloses it and touches every
  // meridian.
  const RadiusBox polar = radiusBox(89.99, 30.0, 5.0);
  EXPECT_FALSE(polar.empty);
  EXPECT_TRUE(polar.allLongitudes);

  // At the equator 10 km is about 0.09 degrees, so the east edge lies near 180.08. It is left
  // above 180 and not wrapped; less 360 it becomes about -179.92, and the shifted range then
  // covers -179.95.
  const RadiusBox dateLine = radiusBox(0.0, 179.99, 10.0);
  EXPECT_FALSE(dateLine.allLongitudes);
  EXPECT_GT(dateLine.east, 180.0);  // the shifted range of the SQL finds -179.95

  const RadiusBox wrapped = radiusBox(0.0, 540.0, 10.0);  // 540 degrees east is the 180th meridian
  // The centre may come out as 180 or -180, which are the same meridian, so only its size is
  // compared.
  EXPECT_NEAR(std::abs((wrapped.west + wrapped.east) / 2), 180.0, 1e-9);

  // An infinite radius is accepted and covers the whole globe, while an infinite latitude, in the
  // list below, gives an empty box.
  const RadiusBox whole = radiusBox(10.0, 10.0, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(whole.allLongitudes);
  EXPECT_LE(whole.south, -90.0);
  EXPECT_GE(whole.north, 90.0);

  // NaN makes every ordering comparison false, so a plain test for values below or above a limit
  // would let it through. Each of the three inputs is therefore tried as NaN, next to a latitude
  // beyond the pole, a negative radius and an infinite latitude.
  for (const auto& [lat, lon, r] : {std::tuple{std::nan(""), 0.0, 1.0}, std::tuple{0.0, std::nan(""), 1.0},
                                    std::tuple{0.0, 0.0, std::nan("")}, std::tuple{-90.5, 0.0, 1.0},
                                    std::tuple{0.0, 0.0, -1.0},
                                    std::tuple{std::numeric_limits<double>::infinity(), 0.0, 1.0}}) {
    EXPECT_TRUE(radiusBox(lat, lon, r).empty) << lat << ' ' << lon << ' ' << r;
  }
}

}  // namespace
}  // namespace zentu
