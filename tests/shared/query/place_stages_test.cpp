// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/place_stages.h"
#include "shared/query/date_stage.h"
#include "shared/query/people_stage.h"
#include "shared/query/trip_stages.h"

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
ParserContext placeLibrary() {
  ParserContext c;
  // The order of this list is part of the test: the one-word "York" stands before "New York", so a
  // stage that took the first entry that fits would fail the two-word case.
  c.resolvedCities = {"York", "New York", "Luxembourg", "São Paulo"};
  // "Luxembourg" is a city in the list above as well, so one query word can set the two lists
  // against each other; the case for it expects the city to win.
  c.resolvedCountryNames = {"France", "Holland", "Luxembourg", "Spain"};
  // Codes pair with the names by position: France with FR, Holland with NL, Luxembourg with LU.
  // Spain must therefore stay last among the names, or another country would lose its code and the
  // case for the fallback to the table would test nothing.
  c.resolvedCountryCodes = {"FR", "NL", "LU"};  // one short: Spain has no code here
  // "Jane" is a name of its own and also the end of "Mary Jane", which makes the longer name
  // compete with the shorter one. "Jordan" is here because it is a country name too.
  c.facePeopleNames = {"Anna", "Mary Jane", "Jane", "Bob", "Jordan"};
  // The start numbers decide which trip wins when names are equal. Trip 2 starts at 1'717'000'000
  // and trip 1 at 1'683'000'000, so "paris trip" means trip 2. Trip 4 has the latest start of the
  // list, so it would show up at once if a trip with no name before its dates could match.
  c.trips = {
      {1, "Paris (May 2023)", 1'683'000'000, 1'683'500'000},
      {2, "Paris (June 2024)", 1'717'000'000, 1'717'500'000},
      {3, "Lake Como", 1'600'000'000, 1'600'500'000},
      {4, " (2024-03-01 - 2024-03-05)", 1'800'000'000, 1'800'500'000},  // nothing before the dates
      {5, "Rome (2022)", 1'650'000'000, 1'650'500'000},
      {6, "Rome (spring)", 1'650'000'000, 1'650'500'000},  // same start as trip 5
      {7, "Beach house (2021)", 1'620'000'000, 1'620'500'000},
  };
  // Two clusters differ only in the case of their name, "Beach" with id 9 and "beach" with id 2.
  // The cases expect id 2, the later entry, and its spelling in the fragment, so swapping the two
  // entries can change the results.
  c.topEntityClusters = {{7, "Dog", 40}, {9, "Beach", 30}, {2, "beach", 25}, {4, "parking", 5}, {5, "Running", 3}};
  return c;
}

// Starts from a fresh library on each call, so what one case changes does not reach the next.
ParserContext placeLibraryWith(const std::function<void(ParserContext&)>& change) { return changed(placeLibrary(), change); }

// One row of the tables below. The rows fill it by position, so a new member belongs at the end;
// put anywhere else it would shift the values of the existing rows.
struct PlaceStageCase {
  // Also becomes the name of the generated test, so within one suite it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  std::string query;
  std::vector<Stage> stages;  // run in this order, as the parser does
  ParserContext context;
  // Compared as a whole, so a stage that fills a slot it should leave alone fails the case as
  // well.
  StructuredFilters filters;
  // The readable pieces the stages add, compared in order. They carry the library's spelling, not
  // that of the query: "new york" gives "New York".
  std::vector<std::string> fragments;
  // Zero-based positions of the words taken from the query. In "photos in paris" the stage takes
  // "in" and "paris", which gives 1 and 2.
  std::vector<int> consumed;
  // The dimensions the query seems to ask for but the library cannot answer, in the order they are
  // reported.
  std::vector<std::string> unavailable;
};

// GoogleTest finds this overload through the namespace of the argument and then shows the case's
// name instead of the raw bytes of the struct.
void PrintTo(const PlaceStageCase& c, std::ostream* os) { *os << c.name; }

// A single city goes into cityName and several go into cityNames. The two are different fields, so
// a list with one entry would not be equal to this; "york and YORK" expects this form.
StructuredFilters city(std::string name) {
  StructuredFilters f;
  f.location.cityName = std::move(name);
  return f;
}

// The order of the list counts in the comparison. For "york or SÃO PAULO" the expected list starts
// with the two-word city, although the query says York first.
StructuredFilters cities(std::vector<std::string> names) {
  StructuredFilters f;
  f.location.cityNames = std::move(names);
  return f;
}

// The filter for a query that speaks of a trip without naming a known one: no trip id is set, only
// the flag.
StructuredFilters anyTrip() {
  StructuredFilters f;
  f.trip.anyTrip = true;
  return f;
}

// The filter holds just the code; the readable country name is checked through the fragments.
StructuredFilters country(std::string code) {
  StructuredFilters f;
  f.location.countryCode = std::move(code);
  return f;
}

// Names are expected in the order of the query and repeats are kept, so "ANNA and anna" needs Anna
// twice here.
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

// The ids are expected in ascending order, whatever the order of the words: "dogs on the beach
// with puppies" gives 2 and 7, with 7 just once for its two words.
StructuredFilters clusters(std::vector<std::int64_t> ids) {
  StructuredFilters f;
  f.entityClusters.clusterIds = std::move(ids);
  return f;
}

// Carries no state of its own. The four tables below share it, each under its own prefix, so a
// change to the one test body reaches all of them.
class PlaceStagesTest : public ::testing::TestWithParam<PlaceStageCase> {};

TEST_P(PlaceStagesTest, FillsItsSlotAndConsumesItsWords) {
  const PlaceStageCase& c = GetParam();
  // Each case gets its own state, and the stages of the case work on it one after another. That is
  // how a word taken by an early stage is out of reach for a later one.
  ParseState state(c.query);
  runStages(state, c.stages, c.context);
  EXPECT_EQ(state.filters, c.filters);
  // No place stage may touch the order of the results, so the sort must still be the default one.
  EXPECT_EQ(state.sort, SortSpec{});
  EXPECT_EQ(state.fragments(), c.fragments);
  // Checked apart from the filters because a stage can fill the right slot and still take too many
  // words or too few, which would change what the following stages get to read.
  EXPECT_EQ(consumedIndices(state), c.consumed);
  EXPECT_EQ(state.unavailableDimensions(), c.unavailable);
}

const std::vector<Stage> kPlace = {runStage2Location};
const std::vector<Stage> kPeople = {runStage2bPeople};
// The order matters: with the place stage in front, "with Jordan" is the country; the people stage
// alone has a Jordan among its names.
const std::vector<Stage> kPlaceThenPeople = {runStage2Location, runStage2bPeople};
const std::vector<Stage> kTrip = {runStage2cTrip};
// The trip stage comes last, so a resolved city keeps its word: once Paris is in the library,
// "paris trip" is the city and no longer trip 2.
const std::vector<Stage> kPlaceToTrip = {runStage2Location, runStage2bPeople, runStage2cTrip};
const std::vector<Stage> kClusters = {runStage2dEntityClusters};
// The reverse priority: here the trip word is looked at first, and "the paris trip" means the trip
// even though Paris is a resolved city.
const std::vector<Stage> kTripWordThenPlace = {runStageTripByWord, runStage2Location};
// Hands the date stage a fixed moment in place of the clock, so the result does not depend on the
// day the tests run. The lambda also gives the stage the two-parameter form that the other stages
// have.
const Stage kDateOnASaturday = [](ParseState& state, const ParserContext& context) {
  runStage1Date(state, context, LocalDateTime{2025, 3, 15, 12, 0, 0});
};
// The date stage must run first, because the trip word stage can prefer a trip within the query's
// dates only when the date range is already filled.
const std::vector<Stage> kDateThenTripWord = {kDateOnASaturday, runStageTripByWord, runStage2Location};
const std::vector<Stage> kAllPlaceStages = {runStage2Location, runStage2bPeople, runStage2cTrip,
                                            runStage2dEntityClusters};

// Adds the city that placeLibrary() leaves out, for the cases where the city and the trips of the
// same name compete.
const auto withParis = [](ParserContext& c) { c.resolvedCities.push_back("Paris"); };

ParserContext withAliases() {
  return placeLibraryWith([](ParserContext& c) {
    // "NY" and "us" are two-letter names: "NY" counts in capitals but not as "ny", and "us" must
    // stay an ordinary word in "all of us". Both would give a city if short names were matched in
    // any case.
    c.cityAliases = {{"Sampa", "São Paulo"}, {"NY", "New York"}, {"us", "York"}};
  });
}

// Longer runs go first. In "york or near bosnia and herzegovina" the country takes words 3 to 5
// and its preposition 2, and York at 0 gets nothing. The flag for an unknown place needs several
// things at once: a preposition, a capitalised word right after it that is longer than two letters
// and not an ordinary word, and no place recognised elsewhere in the query. The cases with empty
// results each take away one of these.
INSTANTIATE_TEST_SUITE_P(
    Place, PlaceStagesTest,
    ::testing::Values(
        PlaceStageCase{"ResolvedCityTakesItsPreposition", "photos in paris", kPlace, placeLibraryWith(withParis), city("Paris"),
                  {"Paris"}, {1, 2}, {}},
        PlaceStageCase{"TwoWordCityBeforeOneWordRuns", "photos in new york", kPlace, placeLibrary(), city("New York"),
                  {"New York"}, {1, 2, 3}, {}},
        PlaceStageCase{"OneWordCityAfterOtherWords", "old york streets", kPlace, placeLibrary(), city("York"), {"York"}, {1}, {}},
        PlaceStageCase{"CityNameKeepsItsNonAsciiLetters", "SÃO PAULO nights", kPlace, placeLibrary(), city("São Paulo"),
                  {"São Paulo"}, {0, 1}, {}},
        PlaceStageCase{"AnyCountryThroughTheTable", "trip to japan", kPlace, placeLibrary(), country("JP"), {"Japan"}, {2}, {}},
        PlaceStageCase{"LongerCountryRunBeatsAnEarlierCity", "york or near bosnia and herzegovina", kPlace, placeLibrary(),
                  country("BA"), {"Bosnia and Herzegovina"}, {2, 3, 4, 5}, {}},
        PlaceStageCase{"LibraryCountryByItsStoredName", "at holland", kPlace, placeLibrary(), country("NL"), {"Holland"},
                  {0, 1}, {}},
        PlaceStageCase{"LibraryCountryNameAsStored", "from FRANCE", kPlace, placeLibrary(), country("FR"), {"France"}, {0, 1},
                  {}},
        PlaceStageCase{"LibraryCountryWithoutCodeFallsBackToTheTable", "spain", kPlace, placeLibrary(), country("ES"),
                  {"Spain"}, {0}, {}},
        PlaceStageCase{"CityBeatsCountryOnTheSameRun", "luxembourg", kPlace, placeLibrary(), city("Luxembourg"),
                  {"Luxembourg"}, {0}, {}},
        PlaceStageCase{"OnlyTheWordJustBeforeIsAPreposition", "in the spain", kPlace, placeLibrary(), country("ES"), {"Spain"},
                  {2}, {}},
        PlaceStageCase{"UnknownCapitalisedPlaceIsFlagged", "photos from Tokyo", kPlace, placeLibrary(), {}, {}, {},
                  {kUnrecognizedLocation}},
        PlaceStageCase{"LowerCaseUnknownPlaceIsNotFlagged", "photos from tokyo", kPlace, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"OrdinaryWordAfterPrepositionIsNotFlagged", "photos from Home", kPlace, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"TwoLetterWordIsNotFlagged", "near Ox", kPlace, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"PrepositionMatchedInAnyCase", "NEAR Kyoto and AT Osaka", kPlace, placeLibrary(), {}, {}, {},
                  {kUnrecognizedLocation}},
        PlaceStageCase{"OnlyTheWordRightAfterThePrepositionCounts", "at the Louvre", kPlace, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"PrepositionAtTheEndIsNotFlagged", "Tokyo from", kPlace, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"ARecognisedPlaceMeansNoFlag", "in Kyoto near york", kPlace, placeLibrary(), city("York"), {"York"},
                  {2, 3}, {}},
        // Other names of the library's cities, from the place table.
        PlaceStageCase{"ACityByAnotherName", "photos from sampa", kPlace, withAliases(), city("São Paulo"), {"São Paulo"},
                  {1, 2}, {}},
        PlaceStageCase{"ATwoLetterNameInCapitals", "NY at night", kPlace, withAliases(), city("New York"), {"New York"},
                  {0}, {}},
        PlaceStageCase{"ATwoLetterNameInLowerCaseIsAWord", "ny at night", kPlace, withAliases(), {}, {}, {}, {}},
        PlaceStageCase{"ANameThatIsAWordOfTheQueryIsNoPlace", "all of us", kPlace, withAliases(), {}, {}, {}, {}},
        PlaceStageCase{"ACountryAsPeopleSayIt", "holiday in the UK", kPlace, placeLibrary(), country("GB"),
                  {"United Kingdom"}, {3}, {}},
        PlaceStageCase{"USInCapitalsIsTheCountry", "road trip US", kPlace, placeLibrary(), country("US"),
                  {"United States"}, {2}, {}},
        PlaceStageCase{"UsInLowerCaseIsAWord", "photos of us", kPlace, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"ACountryByItsOwnName", "Italia", kPlace, placeLibrary(), country("IT"), {"Italy"}, {0}, {}},
        PlaceStageCase{"UsWithDotsIsTheCountry", "photos in the U.S.", kPlace, placeLibrary(), country("US"),
                  {"United States"}, {3}, {}},
        // A people's name is a country before a word of travel or pictures, a subject otherwise.
        PlaceStageCase{"APeoplesNameBeforeTravel", "japanese trip", kPlace, placeLibrary(), country("JP"), {"Japan"}, {0}, {}},
        PlaceStageCase{"APeoplesNameBeforePictures", "Spanish photos", kPlace, placeLibrary(), country("ES"), {"Spain"}, {0},
                  {}},
        PlaceStageCase{"APeoplesNameBeforeAThing", "italian food", kPlace, placeLibrary(), {}, {}, {}, {}},
        // An item lies in one city: several cities mean any of them.
        PlaceStageCase{"SeveralCitiesAreAnyOfThem", "photos from york or SÃO PAULO", kPlace, placeLibrary(),
                  cities({"São Paulo", "York"}), {"São Paulo", "York"}, {1, 2, 4, 5}, {}},
        PlaceStageCase{"TheSameCityTwiceIsOne", "york and YORK", kPlace, placeLibrary(), city("York"), {"York"}, {0}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Joining words stay in the query: "mary jane and bob" takes 0, 1 and 3 and leaves "and", and
// "with Anna" takes only 1 although the fragment says "with Anna". A recognised name does not
// suppress the flag for an unknown one, unlike with places: "anna with Carlos" yields both the
// filter and the flag.
INSTANTIATE_TEST_SUITE_P(
    People, PlaceStagesTest,
    ::testing::Values(
        PlaceStageCase{"NamedPersonLeavesWith", "with Anna", kPeople, placeLibrary(), people({"Anna"}), {"with Anna"}, {1}, {}},
        PlaceStageCase{"UnknownPersonIsFlagged", "with Anna", kPeople, placeLibraryWith([](ParserContext& c) {
                    // Replaces the whole list, so Anna from the shared library is unknown here.
                    c.facePeopleNames = {"Bob"};
                  }),
                  {}, {}, {}, {kUnnamedPerson}},
        PlaceStageCase{"FlaggedEvenWithoutAnyNamedPeople", "photos of Grandma",
                  kPeople, placeLibraryWith([](ParserContext& c) { c.facePeopleNames.clear(); }), {}, {}, {},
                  {kUnnamedPerson}},
        PlaceStageCase{"OrdinaryWordAfterOfIsNotFlagged", "photos of Sunset with Dogs", kPeople, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"TwoWordNameBeforeOneWordName", "mary jane and bob", kPeople, placeLibrary(),
                  people({"Mary Jane", "Bob"}), {"with Mary Jane and Bob"}, {0, 1, 3}, {}},
        PlaceStageCase{"OneWordNameThenTwoWordName", "jane mary jane", kPeople, placeLibrary(), people({"Jane", "Mary Jane"}),
                  {"with Jane and Mary Jane"}, {0, 1, 2}, {}},
        PlaceStageCase{"NameSaidTwiceIsRecordedTwice", "ANNA and anna", kPeople, placeLibrary(), people({"Anna", "Anna"}),
                  {"with Anna and Anna"}, {0, 2}, {}},
        PlaceStageCase{"ThreeNames", "bob, jane, anna!", kPeople, placeLibrary(), people({"Bob", "Jane", "Anna"}),
                  {"with Bob, Jane, and Anna"}, {0, 1, 2}, {}},
        PlaceStageCase{"KnownAndUnknownPeople", "anna with Carlos", kPeople, placeLibrary(), people({"Anna"}), {"with Anna"},
                  {0}, {kUnnamedPerson}},
        // The place stage runs first and reads any country name, so a person who shares a
        // country's name is taken as the country and nothing is left for the people stage.
        PlaceStageCase{"CountryNameWinsOverAPersonOfThatName", "with Jordan", kPlaceThenPeople, placeLibrary(), country("JO"),
                  {"Jordan"}, {1}, {}},
        PlaceStageCase{"PlaceFlagAndPersonFlagTogether", "Carlos in Lima with Dora", kPlaceThenPeople, placeLibrary(), {}, {},
                  {}, {kUnrecognizedLocation, kUnnamedPerson}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fragments show that a trip is matched and named by the part before the bracket: "Paris (June
// 2024)" becomes "your Paris trip". Its words must stand next to each other, so "lake and como"
// finds nothing. Among trips of the same name the later start wins, and on equal starts the
// earlier entry, trip 5 rather than trip 6.
INSTANTIATE_TEST_SUITE_P(
    Trip, PlaceStagesTest,
    ::testing::Values(
        PlaceStageCase{"LaterStartWinsAmongMatchingTrips", "paris trip", kPlaceToTrip, placeLibrary(), trip(2),
                  {"your Paris trip"}, {0}, {}},
        PlaceStageCase{"ResolvedCityClaimsTheWordFirst", "paris trip", kPlaceToTrip, placeLibraryWith(withParis),
                  city("Paris"), {"Paris"}, {0}, {}},
        PlaceStageCase{"SeveralWordsInARow", "LAKE COMO sunsets", kTrip, placeLibrary(), trip(3), {"your Lake Como trip"},
                  {0, 1}, {}},
        PlaceStageCase{"WordsApartDoNotMatch", "lake and como", kTrip, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"EqualStartsKeepTheEarlierTrip", "rome", kTrip, placeLibrary(), trip(5), {"your Rome trip"}, {0}, {}},
        PlaceStageCase{"NoTripsNothingHappens", "paris", kTrip, placeLibraryWith([](ParserContext& c) { c.trips.clear(); }), {},
                  {}, {}, {}},
        // A trip word names the trip before the place stage can take its city.
        PlaceStageCase{"ATripWordTakesTheTripBeforeTheCity", "the paris trip", kTripWordThenPlace,
                  placeLibraryWith(withParis), trip(2), {"your Paris trip"}, {1, 2}, {}},
        PlaceStageCase{"WithoutATripWordTheCityIsMeant", "photos from paris", kTripWordThenPlace,
                  placeLibraryWith(withParis), city("Paris"), {"Paris"}, {1, 2}, {}},
        PlaceStageCase{"ATripWordWithoutSuchTripAsksForAnyTrip", "my trip to kyoto", kTripWordThenPlace, placeLibrary(),
                  anyTrip(), {"your trips"}, {1}, {}},
        PlaceStageCase{"AHolidayWithoutSuchTripIsLeft", "christmas holiday", kTripWordThenPlace, placeLibrary(), {}, {},
                  {}, {}},
        PlaceStageCase{"ATripWordInALibraryWithoutTripsIsLeft", "vacation", kTripWordThenPlace,
                  placeLibraryWith([](ParserContext& c) { c.trips.clear(); }), {}, {}, {}, {}},
        PlaceStageCase{"TheTripWithinTheQueryDatesWins", "paris vacation may 2023", kDateThenTripWord, placeLibrary(),
                  [] {
                    // Two slots are filled here and the helpers above fill one each, so a lambda
                    // called on the spot builds the expected value. Trip 1 is expected although
                    // trip 2 starts later and wins in "paris trip": the date range decides.
                    StructuredFilters f = trip(1);
                    // The month runs from its first second to its last. The date stage takes words
                    // 2 and 3 for it, and the trip word stage then takes 0 and 1.
                    f.dateRange = {"2023-05-01T00:00:00", "2023-05-31T23:59:59"};
                    return f;
                  }(),
                  {"May 2023", "your Paris trip"}, {0, 1, 2, 3}, {}},
        PlaceStageCase{"ATripByTheOtherNameOfItsCity", "our lutece holiday", kTripWordThenPlace,
                  placeLibraryWith([](ParserContext& c) { c.cityAliases = {{"Lutece", "Paris"}}; }), trip(2),
                  {"your Paris trip"}, {1, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cluster stage leaves its words unconsumed, so the expected positions are empty. The last
// case is different only because its trip stage has taken words 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    EntityClusters, PlaceStagesTest,
    ::testing::Values(
        PlaceStageCase{"SynonymReachesItsCluster", "puppies", kClusters, placeLibrary(), clusters({7}), {"Dog"}, {}, {}},
        PlaceStageCase{"TwoWordKeyNeverMatches", "golden retriever", kClusters, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"OwnCanonicalNameThroughTheLabel", "DOG", kClusters, placeLibrary(), clusters({7}), {"Dog"}, {}, {}},
        PlaceStageCase{"IdsAscendingNamesInQueryOrder", "dogs on the beach with puppies", kClusters, placeLibrary(),
                  clusters({2, 7}), {"Dog and beach"}, {}, {}},
        PlaceStageCase{"CanonicalNameThatIsNoKey", "parked", kClusters, placeLibrary(), clusters({4}), {"parking"}, {}, {}},
        PlaceStageCase{"LabelInAnotherCase", "ran", kClusters, placeLibrary(), clusters({5}), {"Running"}, {}, {}},
        PlaceStageCase{"SynonymWithoutAClusterIsDropped", "kittens and cars", kClusters, placeLibrary(), {}, {}, {}, {}},
        PlaceStageCase{"WordOnlyALabelKnows", "sunset", kClusters, placeLibraryWith([](ParserContext& c) {
                    // Adds a cluster whose word is expected to be found through the cluster's own
                    // label.
                    c.topEntityClusters.push_back({11, "Sunset", 2});
                  }),
                  clusters({11}), {"Sunset"}, {}, {}},
        PlaceStageCase{"NoClustersNothingHappens", "dog",
                  kClusters, placeLibraryWith([](ParserContext& c) { c.topEntityClusters.clear(); }), {}, {}, {}, {}},
        PlaceStageCase{"WordsTakenEarlierAreNotRead", "beach house dog", kAllPlaceStages, placeLibrary(),
                  [] {
                    // "beach house" goes to trip 7 before the clusters are read.
                    StructuredFilters f = trip(7);
                    // Cluster 7 comes from "dog" alone. The clusters for "beach" must be missing,
                    // because that word is already taken.
                    f.entityClusters.clusterIds = std::vector<std::int64_t>{7};
                    return f;
                  }(),
                  {"your Beach house trip", "Dog"}, {0, 1}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The example of the parser's own text: the people stage takes the name but not "with", and the
// other place stages find nothing in a library without clusters.
TEST(PlaceStagesSequenceTest, DogsAtTheBeachWithAnna) {
  ParserContext context = placeLibrary();
  // Without this, "dogs" and "beach" would find their clusters and the filter would hold more than
  // the person.
  context.topEntityClusters.clear();
  ParseState state("Dogs at the beach with Anna");
  runStages(state, kAllPlaceStages, context);
  // A single comparison also shows that the place and trip stages added nothing: the expected
  // filters have only the people slot set.
  EXPECT_EQ(state.filters, people({"Anna"}));
  EXPECT_EQ(state.fragments(), (std::vector<std::string>{"with Anna"}));
  // The tokens come back in lower case, so "Dogs" reads "dogs". The preposition "with" is still
  // among them although the fragment includes it.
  EXPECT_EQ(state.unconsumedTokens(), (std::vector<std::string>{"dogs", "at", "the", "beach", "with"}));
  // "at" is followed by "the" and "with" by a known name, so there is no unknown place or person
  // to report.
  EXPECT_TRUE(state.unavailableDimensions().empty());
}

}  // namespace
}  // namespace zentu::query
