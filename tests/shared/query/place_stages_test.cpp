#include "shared/query/place_stages.h"

#include "plan_printers.h"
#include "stage_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zentu::query {
namespace {

// The library every case reads unless it says otherwise. "York" comes before "New York" so that
// a two-word city can only win by being the longer run. Paris is not a resolved city here; the
// trip cases need that.
ParserContext library() {
  ParserContext c;
  c.resolvedCities = {"York", "New York", "Luxembourg", "São Paulo"};
  c.resolvedCountryNames = {"France", "Holland", "Luxembourg", "Spain"};
  c.resolvedCountryCodes = {"FR", "NL", "LU"};  // one short: Spain has no code here
  c.facePeopleNames = {"Anna", "Mary Jane", "Jane", "Bob", "Jordan"};
  c.trips = {
      {1, "Paris (May 2023)", 1'683'000'000, 1'683'500'000},
      {2, "Paris (June 2024)", 1'717'000'000, 1'717'500'000},
      {3, "Lake Como", 1'600'000'000, 1'600'500'000},
      {4, " (2024-03-01 - 2024-03-05)", 1'800'000'000, 1'800'500'000},  // nothing before the dates
      {5, "Rome (2022)", 1'650'000'000, 1'650'500'000},
      {6, "Rome (spring)", 1'650'000'000, 1'650'500'000},  // same start as trip 5
      {7, "Beach house (2021)", 1'620'000'000, 1'620'500'000},
  };
  c.topEntityClusters = {{7, "Dog", 40}, {9, "Beach", 30}, {2, "beach", 25}, {4, "parking", 5}, {5, "Running", 3}};
  return c;
}

ParserContext libraryWith(const std::function<void(ParserContext&)>& change) { return changed(library(), change); }

struct StageCase {
  const char* name;
  std::string query;
  std::vector<Stage> stages;  // run in this order, as the parser does
  ParserContext context;
  StructuredFilters filters;
  std::vector<std::string> fragments;
  std::vector<int> consumed;
  std::vector<std::string> unavailable;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

StructuredFilters city(std::string name) {
  StructuredFilters f;
  f.location.cityName = std::move(name);
  return f;
}

StructuredFilters country(std::string code) {
  StructuredFilters f;
  f.location.countryCode = std::move(code);
  return f;
}

StructuredFilters people(std::vector<std::string> names) {
  StructuredFilters f;
  f.people.clusterNames = std::move(names);
  return f;
}

StructuredFilters trip(std::int64_t id) {
  StructuredFilters f;
  f.trip.tripId = id;
  return f;
}

StructuredFilters clusters(std::vector<std::int64_t> ids) {
  StructuredFilters f;
  f.entityClusters.clusterIds = std::move(ids);
  return f;
}

class PlaceStagesTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(PlaceStagesTest, FillsItsSlotAndConsumesItsWords) {
  const StageCase& c = GetParam();
  ParseState state(c.query);
  runStages(state, c.stages, c.context);
  EXPECT_EQ(state.filters, c.filters);
  EXPECT_EQ(state.sort, SortSpec{});
  EXPECT_EQ(state.fragments(), c.fragments);
  EXPECT_EQ(consumedIndices(state), c.consumed);
  EXPECT_EQ(state.unavailableDimensions(), c.unavailable);
}

const std::vector<Stage> kPlace = {runStage2Location};
const std::vector<Stage> kPeople = {runStage2bPeople};
const std::vector<Stage> kPlaceThenPeople = {runStage2Location, runStage2bPeople};
const std::vector<Stage> kTrip = {runStage2cTrip};
const std::vector<Stage> kPlaceToTrip = {runStage2Location, runStage2bPeople, runStage2cTrip};
const std::vector<Stage> kClusters = {runStage2dEntityClusters};
const std::vector<Stage> kAllPlaceStages = {runStage2Location, runStage2bPeople, runStage2cTrip,
                                            runStage2dEntityClusters};

const auto withParis = [](ParserContext& c) { c.resolvedCities.push_back("Paris"); };

INSTANTIATE_TEST_SUITE_P(
    Place, PlaceStagesTest,
    ::testing::Values(
        StageCase{"ResolvedCityTakesItsPreposition", "photos in paris", kPlace, libraryWith(withParis), city("Paris"),
                  {"Paris"}, {1, 2}, {}},
        StageCase{"TwoWordCityBeforeOneWordRuns", "photos in new york", kPlace, library(), city("New York"),
                  {"New York"}, {1, 2, 3}, {}},
        StageCase{"OneWordCityAfterOtherWords", "old york streets", kPlace, library(), city("York"), {"York"}, {1}, {}},
        StageCase{"CityNameKeepsItsNonAsciiLetters", "SÃO PAULO nights", kPlace, library(), city("São Paulo"),
                  {"São Paulo"}, {0, 1}, {}},
        StageCase{"AnyCountryThroughTheTable", "trip to japan", kPlace, library(), country("JP"), {"Japan"}, {2}, {}},
        StageCase{"LongerCountryRunBeatsAnEarlierCity", "york or near bosnia and herzegovina", kPlace, library(),
                  country("BA"), {"Bosnia and Herzegovina"}, {2, 3, 4, 5}, {}},
        StageCase{"LibraryCountryByItsStoredName", "at holland", kPlace, library(), country("NL"), {"Holland"},
                  {0, 1}, {}},
        StageCase{"LibraryCountryNameAsStored", "from FRANCE", kPlace, library(), country("FR"), {"France"}, {0, 1},
                  {}},
        StageCase{"LibraryCountryWithoutCodeFallsBackToTheTable", "spain", kPlace, library(), country("ES"),
                  {"Spain"}, {0}, {}},
        StageCase{"CityBeatsCountryOnTheSameRun", "luxembourg", kPlace, library(), city("Luxembourg"),
                  {"Luxembourg"}, {0}, {}},
        StageCase{"OnlyTheWordJustBeforeIsAPreposition", "in the spain", kPlace, library(), country("ES"), {"Spain"},
                  {2}, {}},
        StageCase{"UnknownCapitalisedPlaceIsFlagged", "photos from Tokyo", kPlace, library(), {}, {}, {},
                  {kUnrecognizedLocation}},
        StageCase{"LowerCaseUnknownPlaceIsNotFlagged", "photos from tokyo", kPlace, library(), {}, {}, {}, {}},
        StageCase{"OrdinaryWordAfterPrepositionIsNotFlagged", "photos from Home", kPlace, library(), {}, {}, {}, {}},
        StageCase{"TwoLetterWordIsNotFlagged", "near Ox", kPlace, library(), {}, {}, {}, {}},
        StageCase{"PrepositionMatchedInAnyCase", "NEAR Kyoto and AT Osaka", kPlace, library(), {}, {}, {},
                  {kUnrecognizedLocation}},
        StageCase{"OnlyTheWordRightAfterThePrepositionCounts", "at the Louvre", kPlace, library(), {}, {}, {}, {}},
        StageCase{"PrepositionAtTheEndIsNotFlagged", "Tokyo from", kPlace, library(), {}, {}, {}, {}},
        StageCase{"ARecognisedPlaceMeansNoFlag", "in Kyoto near york", kPlace, library(), city("York"), {"York"},
                  {2, 3}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    People, PlaceStagesTest,
    ::testing::Values(
        StageCase{"NamedPersonLeavesWith", "with Anna", kPeople, library(), people({"Anna"}), {"with Anna"}, {1}, {}},
        StageCase{"UnknownPersonIsFlagged", "with Anna", kPeople, libraryWith([](ParserContext& c) {
                    c.facePeopleNames = {"Bob"};
                  }),
                  {}, {}, {}, {kUnnamedPerson}},
        StageCase{"FlaggedEvenWithoutAnyNamedPeople", "photos of Grandma",
                  kPeople, libraryWith([](ParserContext& c) { c.facePeopleNames.clear(); }), {}, {}, {},
                  {kUnnamedPerson}},
        StageCase{"OrdinaryWordAfterOfIsNotFlagged", "photos of Sunset with Dogs", kPeople, library(), {}, {}, {}, {}},
        StageCase{"TwoWordNameBeforeOneWordName", "mary jane and bob", kPeople, library(),
                  people({"Mary Jane", "Bob"}), {"with Mary Jane and Bob"}, {0, 1, 3}, {}},
        StageCase{"OneWordNameThenTwoWordName", "jane mary jane", kPeople, library(), people({"Jane", "Mary Jane"}),
                  {"with Jane and Mary Jane"}, {0, 1, 2}, {}},
        StageCase{"NameSaidTwiceIsRecordedTwice", "ANNA and anna", kPeople, library(), people({"Anna", "Anna"}),
                  {"with Anna and Anna"}, {0, 2}, {}},
        StageCase{"ThreeNames", "bob, jane, anna!", kPeople, library(), people({"Bob", "Jane", "Anna"}),
                  {"with Bob, Jane, and Anna"}, {0, 1, 2}, {}},
        StageCase{"KnownAndUnknownPeople", "anna with Carlos", kPeople, library(), people({"Anna"}), {"with Anna"},
                  {0}, {kUnnamedPerson}},
        // The place stage runs first and reads any country name, so a person who shares a
        // country's name is taken as the country and nothing is left for the people stage.
        StageCase{"CountryNameWinsOverAPersonOfThatName", "with Jordan", kPlaceThenPeople, library(), country("JO"),
                  {"Jordan"}, {1}, {}},
        StageCase{"PlaceFlagAndPersonFlagTogether", "Carlos in Lima with Dora", kPlaceThenPeople, library(), {}, {},
                  {}, {kUnrecognizedLocation, kUnnamedPerson}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Trip, PlaceStagesTest,
    ::testing::Values(
        StageCase{"LaterStartWinsAmongMatchingTrips", "paris trip", kPlaceToTrip, library(), trip(2),
                  {"your Paris trip"}, {0}, {}},
        StageCase{"ResolvedCityClaimsTheWordFirst", "paris trip", kPlaceToTrip, libraryWith(withParis),
                  city("Paris"), {"Paris"}, {0}, {}},
        StageCase{"SeveralWordsInARow", "LAKE COMO sunsets", kTrip, library(), trip(3), {"your Lake Como trip"},
                  {0, 1}, {}},
        StageCase{"WordsApartDoNotMatch", "lake and como", kTrip, library(), {}, {}, {}, {}},
        StageCase{"EqualStartsKeepTheEarlierTrip", "rome", kTrip, library(), trip(5), {"your Rome trip"}, {0}, {}},
        StageCase{"NoTripsNothingHappens", "paris", kTrip, libraryWith([](ParserContext& c) { c.trips.clear(); }), {},
                  {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    EntityClusters, PlaceStagesTest,
    ::testing::Values(
        StageCase{"SynonymReachesItsCluster", "puppies", kClusters, library(), clusters({7}), {"dog"}, {}, {}},
        StageCase{"TwoWordKeyNeverMatches", "golden retriever", kClusters, library(), {}, {}, {}, {}},
        StageCase{"OwnCanonicalNameThroughTheLabel", "DOG", kClusters, library(), clusters({7}), {"dog"}, {}, {}},
        StageCase{"IdsAscendingNamesInQueryOrder", "dogs on the beach with puppies", kClusters, library(),
                  clusters({2, 7}), {"dog and beach"}, {}, {}},
        StageCase{"CanonicalNameThatIsNoKey", "parked", kClusters, library(), clusters({4}), {"parking"}, {}, {}},
        StageCase{"LabelInAnotherCase", "ran", kClusters, library(), clusters({5}), {"running"}, {}, {}},
        StageCase{"SynonymWithoutAClusterIsDropped", "kittens and cars", kClusters, library(), {}, {}, {}, {}},
        StageCase{"WordOnlyALabelKnows", "sunset", kClusters, libraryWith([](ParserContext& c) {
                    c.topEntityClusters.push_back({11, "Sunset", 2});
                  }),
                  clusters({11}), {"sunset"}, {}, {}},
        StageCase{"NoClustersNothingHappens", "dog",
                  kClusters, libraryWith([](ParserContext& c) { c.topEntityClusters.clear(); }), {}, {}, {}, {}},
        StageCase{"WordsTakenEarlierAreNotRead", "beach house dog", kAllPlaceStages, library(),
                  [] {
                    StructuredFilters f = trip(7);
                    f.entityClusters.clusterIds = std::vector<std::int64_t>{7};
                    return f;
                  }(),
                  {"your Beach house trip", "dog"}, {0, 1}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The example of the parser's own text: the people stage takes the name but not "with", and the
// other place stages find nothing in a library without clusters.
TEST(PlaceStagesSequenceTest, DogsAtTheBeachWithAnna) {
  ParserContext context = library();
  context.topEntityClusters.clear();
  ParseState state("Dogs at the beach with Anna");
  runStages(state, kAllPlaceStages, context);
  EXPECT_EQ(state.filters, people({"Anna"}));
  EXPECT_EQ(state.fragments(), (std::vector<std::string>{"with Anna"}));
  EXPECT_EQ(state.unconsumedTokens(), (std::vector<std::string>{"dogs", "at", "the", "beach", "with"}));
  EXPECT_TRUE(state.unavailableDimensions().empty());
}

}  // namespace
}  // namespace zentu::query
