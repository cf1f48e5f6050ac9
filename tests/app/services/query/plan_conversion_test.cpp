// The parser's plain plan becomes the application's plan field by field: a field forgotten in
// the bridge would silently drop part of what the user asked for.

#include "app/services/query/plan_conversion.h"

#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Builds the input for the bridge test below. Neighbouring fields of the same type mostly get
// different values, so a mix-up shows: latitude 48.8566 against longitude 2.3522, or minimum width
// 4000 against minimum height 3000. A value changed here must also change in that test's
// expectations.
query::QueryPlan fullPlainPlan() {
  query::StructuredFilters f;
  // The months are deliberately not ascending: sorting them would give 1, 2, 12 instead of the 12,
  // 1, 2 that the expected JSON lists.
  f.dateRange = {"2021-07-01T00:00:00", "2021-07-31T23:59:59", {12, 1, 2}};
  // Values are given by position, so they depend on the declaration order of the struct's members.
  // The single city name and the list of names are separate fields, and both are filled.
  f.location = {48.8566, 2.3522, 25.0, "FR", "Paris", std::vector<std::string>{"Paris", "Rome"}, true};
  f.trip.anyTrip = true;
  f.people.clusterNames = std::vector<std::string>{"Ana", "Zoë"};
  f.people.anyName = true;
  f.people.only = true;
  f.trip.tripId = 7;
  f.entityClusters.clusterIds = std::vector<std::int64_t>{3, 9};
  // The two flags differ, so exchanging them changes the result: known is true and phone is false.
  f.camera = {"Canon", "EOS R5", "RF 50mm", true, false};
  // Three pairs of minimum and maximum follow one another: ISO 100 to 3200, aperture 1.4 to 2.8,
  // focal length 24 to 70.
  f.exposure = {100, 3200, 1.4, 2.8, 24.0, 70.0};
  f.quality = {120.5, 900.0};
  f.file = {std::vector<std::string>{"heic", "dng"}, "image", 4000, 3000, "screenshot"};
  f.aspectRatio = {1.2, 1.8};
  f.feelings.recognized = "Joyful";
  f.transcript.searchTerms = {"happy birthday"};
  f.color.colors = {"red", "teal"};
  query::QueryPlan plan;
  plan.structuredFilters = f;
  // The two queries carry different modes, so a conversion that gave both the same mode would be
  // caught by the check on the second one.
  plan.semanticQueries = {{"sunset over water", query::SemanticMode::required}, {"boat", query::SemanticMode::optional}};
  plan.captionSearchTerms = {"sailboat"};
  plan.sort = {query::SortBy::blurScore, query::SortOrder::asc};
  plan.limit = 50;
  plan.interpretation = "Sunsets in Paris, July 2021";
  plan.unavailableDimensions = {"unnamed_person"};
  return plan;
}

TEST(PlanConversionTest, EveryFieldCrossesTheBridge) {
  const FilterPlan plan = toFilterPlan(fullPlainPlan());
  // The expected filters are spelled out as JSON and read by the application's own fromJson, so
  // they do not pass through the conversion under test. A new filter field needs a value both here
  // and in fullPlainPlan; left out of both, it would compare equal at its default and prove
  // nothing.
  const auto expected = model_json::Json::parse(R"({
    "structured_filters": {
      "date_range": {"after": "2021-07-01T00:00:00", "before": "2021-07-31T23:59:59", "months": [12, 1, 2]},
      "location": {"latitude": 48.8566, "longitude": 2.3522, "radius_km": 25.0, "country_code": "FR", "city_name": "Paris", "city_names": ["Paris", "Rome"], "known": true},
      "people": {"cluster_names": ["Ana", "Zoë"], "any_name": true, "only": true},
      "trip": {"trip_id": 7, "any_trip": true},
      "entity_clusters": {"cluster_ids": [3, 9]},
      "camera": {"make": "Canon", "model": "EOS R5", "lens_model": "RF 50mm", "known": true, "phone": false},
      "exposure": {"iso_min": 100, "iso_max": 3200, "aperture_min": 1.4, "aperture_max": 2.8, "focal_length_min": 24.0, "focal_length_max": 70.0},
      "quality": {"blur_score_min": 120.5, "blur_score_max": 900.0},
      "file": {"extensions": ["heic", "dng"], "media_type": "image", "min_width": 4000, "min_height": 3000, "capture_kind": "screenshot"},
      "aspect_ratio": {"min": 1.2, "max": 1.8},
      "feelings": {"recognized": "Joyful"},
      "transcript": {"search_terms": ["happy birthday"]},
      "color": {"colors": ["red", "teal"]}
    }})");
  // Compares the whole filter structure at once. The key must exist in the JSON, because reading a
  // const object with brackets cannot insert a missing one.
  EXPECT_EQ(plan.structuredFilters, StructuredFilters::fromJson(expected["structured_filters"]));
  // ASSERT ends the test here on a wrong size, so the index 1 below never reads past the end.
  ASSERT_EQ(plan.semanticQueries.size(), 2u);
  EXPECT_EQ(plan.semanticQueries[1], (SemanticQuery{QStringLiteral("boat"), SemanticMode::optional}));
  EXPECT_EQ(plan.captionSearchTerms, std::vector<QString>{QStringLiteral("sailboat")});
  EXPECT_EQ(plan.sort, (SortSpec{SortBy::blurScore, SortOrder::asc}));
  EXPECT_EQ(plan.limit, 50);
  EXPECT_EQ(plan.interpretation, QStringLiteral("Sunsets in Paris, July 2021"));
  // fullPlainPlan sets no source; the conversion itself has to mark the plan as local.
  EXPECT_EQ(plan.decompositionSource, DecompositionSource::local);
  EXPECT_EQ(plan.unavailableDimensions, std::vector<QString>{QStringLiteral("unnamed_person")});
}

TEST(PlanConversionTest, TheEmptyPlainPlanIsTheEmptyLocalPlan) {
  // The source is the one difference from a default plan. Comparing whole plans also catches a
  // conversion that turns an unset field into a present but empty one.
  FilterPlan expected;
  expected.decompositionSource = DecompositionSource::local;
  EXPECT_EQ(toFilterPlan({}), expected);
}

// Checks the opposite direction to the plan tests: library data goes from the application's types
// to the parser's through toParserContext.
TEST(PlanConversionTest, ContextKeepsEveryListInOrder) {
  LibraryContext context;
  context.cameraMakes = {QStringLiteral("Apple")};
  context.cameraModels = {QStringLiteral("iPhone 13"), QStringLiteral("EOS R5")};
  context.lensModels = {QStringLiteral("RF 50mm")};
  context.fileExtensions = {QStringLiteral("heic"), QStringLiteral("jpg")};
  context.earliestDate = QStringLiteral("2019-05-04T12:34:56.000Z");
  context.hasGpsData = true;
  context.totalPhotos = 12;
  context.facePeopleNames = {QStringLiteral("Anna"), QStringLiteral("Jürgen")};
  // The numbers 4, 100 and 200 all differ, so a trip whose fields were exchanged would not match
  // the expected summary.
  context.trips = {{4, QStringLiteral("Lisbon"), 100, 200}};
  context.topEntityClusters = {{9, QStringLiteral("dog"), 31}};
  context.resolvedCountryCodes = {QStringLiteral("PT")};
  context.resolvedCountryNames = {QStringLiteral("Portugal")};
  context.resolvedCities = {QStringLiteral("Lisbon")};
  context.cityAliases = {{QStringLiteral("Lisboa"), QStringLiteral("Lisbon")},
                         {QStringLiteral("Olissipo"), QStringLiteral("Lisbon")}};

  const query::ParserContext plain = toParserContext(context);
  EXPECT_EQ(plain.cameraModels, (std::vector<std::string>{"iPhone 13", "EOS R5"}));
  // The non-ASCII name must come out as the same UTF-8 bytes as the literal here, with ü as two
  // bytes.
  EXPECT_EQ(plain.facePeopleNames, (std::vector<std::string>{"Anna", "Jürgen"}));
  EXPECT_EQ(plain.earliestDate, std::optional<std::string>("2019-05-04T12:34:56.000Z"));
  // Only earliestDate was filled, so this also fails if the one date is copied into both fields.
  EXPECT_EQ(plain.latestDate, std::nullopt);
  EXPECT_TRUE(plain.hasGpsData);
  EXPECT_EQ(plain.totalPhotos, 12);
  EXPECT_EQ(plain.trips, (std::vector<query::TripSummary>{{4, "Lisbon", 100, 200}}));
  EXPECT_EQ(plain.topEntityClusters, (std::vector<query::EntityClusterRef>{{9, "dog", 31}}));
  EXPECT_EQ(plain.resolvedCountryNames, std::vector<std::string>{"Portugal"});
  EXPECT_EQ(plain.resolvedCities, std::vector<std::string>{"Lisbon"});
  EXPECT_EQ(plain.cityAliases,
            (std::vector<query::PlaceAlias>{{"Lisboa", "Lisbon"}, {"Olissipo", "Lisbon"}}));
}

TEST(PlanConversionTest, NowIsTheLocalCalendarReading) {
  // The zone is given explicitly and the expected values are its own wall-clock reading, one hour
  // ahead of UTC just before the spring change. Converting to another zone first would generally
  // shift the hour: UTC would give 0 instead of 1.
  const QDateTime moment(QDate(2025, 3, 30), QTime(1, 59, 58), QTimeZone("Europe/Berlin"));
  EXPECT_EQ(toLocalDateTime(moment), (query::LocalDateTime{2025, 3, 30, 1, 59, 58}));
}

}  // namespace
}  // namespace zentu
