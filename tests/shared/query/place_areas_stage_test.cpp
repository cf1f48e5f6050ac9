// SPDX-License-Identifier: GPL-3.0-or-later
// The place stage's regions and continents, and the words that are places only when written as
// names, over a small library of cities on four continents.

#include "shared/query/place_stages.h"

#include "plan_printers.h"
#include "stage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentu::query {
namespace {

// Regions and continents as the library context gives them: only those holding the library's
// cities, each city by its stored name. Berlin and Tokyo are regions as well as cities; the
// table also knows "Gold" and the airport code "PAR" as other names of Gold Coast and Paris.
ParserContext areaLibrary() {
  ParserContext c;
  c.resolvedCities = {"Berlin", "Munich", "Barcelona", "Edinburgh", "London", "Cardiff",
                      "Los Angeles", "San Francisco", "Tokyo", "Gold Coast", "Paris"};
  c.cityAliases = {{"Gold", "Gold Coast"}, {"PAR", "Paris"}, {"München", "Munich"}};
  c.resolvedCountryCodes = {"AU", "DE", "ES", "FR", "GB", "JP", "US"};
  c.resolvedCountryNames = {"Australia", "Germany", "Spain", "France", "United Kingdom", "Japan", "United States"};
  c.regions = {
      {"Berlin", "DE", {"Berlin"}},           {"Bavaria", "DE", {"Munich"}},
      {"Catalonia", "ES", {"Barcelona"}},     {"Scotland", "GB", {"Edinburgh"}},
      {"England", "GB", {"London"}},          {"Wales", "GB", {"Cardiff"}},
      {"California", "US", {"Los Angeles", "San Francisco"}},
      {"Tokyo", "JP", {"Tokyo"}},             {"Queensland", "AU", {"Gold Coast"}},
      {"Île-de-France", "FR", {"Paris"}},
  };
  c.continents = {
      {"Asia", {"Tokyo"}},
      {"Europe", {"Barcelona", "Berlin", "Cardiff", "Edinburgh", "London", "Munich", "Paris"}},
      {"North America", {"Los Angeles", "San Francisco"}},
      {"Oceania", {"Gold Coast"}},
  };
  c.topEntityClusters = {{3, "Ring", 12}};
  return c;
}

// The library with its home in Germany, where Berlin and Munich are.
ParserContext homeInGermany() {
  ParserContext c = areaLibrary();
  c.homeCountryCode = "DE";
  c.homeCountryCities = {"Berlin", "Munich"};
  return c;
}

struct AreaCase {
  const char* name;
  std::string query;
  StructuredFilters filters;
  std::vector<std::string> fragments;
  std::vector<int> consumed;
  std::vector<std::string> unavailable = {};
  ParserContext context = areaLibrary();
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

StructuredFilters place(std::vector<std::string> cities, std::optional<std::string> country = std::nullopt) {
  StructuredFilters f;
  if (cities.size() == 1) {
    f.location.cityName = cities.front();
  } else if (!cities.empty()) {
    f.location.cityNames = std::move(cities);
  }
  f.location.countryCode = std::move(country);
  return f;
}

class PlaceAreasTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(PlaceAreasTest, SelectsTheLibrarysCitiesOfTheArea) {
  const AreaCase& c = GetParam();
  ParseState state(c.query);
  runStage2Location(state, c.context);
  EXPECT_EQ(state.filters, c.filters);
  EXPECT_EQ(state.fragments(), c.fragments);
  EXPECT_EQ(consumedIndices(state), c.consumed);
  EXPECT_EQ(state.unavailableDimensions(), c.unavailable);
}

const std::vector<std::string> kEurope = {"Barcelona", "Berlin", "Cardiff", "Edinburgh", "London", "Munich", "Paris"};

INSTANTIATE_TEST_SUITE_P(
    Areas, PlaceAreasTest,
    ::testing::Values(
        // First-level regions: their cities, in their country.
        AreaCase{"ARegionIsItsCities", "Bavaria", place({"Munich"}, "DE"), {"Bavaria"}, {0}},
        AreaCase{"ARegionInLowerCaseAfterAPreposition", "photos from catalonia", place({"Barcelona"}, "ES"),
                 {"Catalonia"}, {1, 2}},
        AreaCase{"ScotlandIsNotTheWholeKingdom", "Scotland", place({"Edinburgh"}, "GB"), {"Scotland"}, {0}},
        AreaCase{"WalesIsNotTheWholeKingdom", "castles in Wales", place({"Cardiff"}, "GB"), {"Wales"}, {1, 2}},
        AreaCase{"EnglandIsNotTheWholeKingdom", "photos of england", place({"London"}, "GB"), {"England"}, {2}},
        AreaCase{"ARegionOfSeveralCities", "California", place({"Los Angeles", "San Francisco"}, "US"),
                 {"California"}, {0}},
        AreaCase{"ACityBeforeItsRegionOfTheSameName", "Berlin at night", place({"Berlin"}), {"Berlin"}, {0}},
        // Regions of one name in two countries: the cities of both, in no one country.
        AreaCase{"RegionsOfOneNameInTwoCountries", "Limburg",
                 place({"Hasselt", "Maastricht"}), {"Limburg"}, {0}, {},
                 changed(areaLibrary(),
                         [](ParserContext& c) {
                           c.regions = {{"Limburg", "NL", {"Maastricht"}}, {"Limburg", "BE", {"Hasselt"}}};
                         })},
        // A region is read as the query's words read it, with the letters at its edges.
        AreaCase{"ARegionWithLettersAtItsEdges", "photos from Île-de-France", place({"Paris"}, "FR"),
                 {"Île-de-France"}, {1, 2}},
        // A region named by a word of direction alone is that word.
        AreaCase{"ARegionNamedByADirectionIsAWord", "north beach at sunset", {}, {}, {}, {},
                 changed(areaLibrary(), [](ParserContext& c) { c.regions.push_back({"North", "CM", {"Garoua"}}); })},
        // A region the library has no places in is not read as its whole country any more.
        AreaCase{"ARegionWithoutPlacesIsNoCountry", "photos from Scotland", {}, {}, {}, {kUnrecognizedLocation},
                 changed(areaLibrary(), [](ParserContext& c) { c.regions.clear(); })},
        // Continents: their cities, whatever country.
        AreaCase{"AContinentIsItsCities", "Europe", place(kEurope), {"Europe"}, {0}},
        AreaCase{"AContinentInLowerCase", "trip to asia", place({"Tokyo"}), {"Asia"}, {2}},
        AreaCase{"ATwoWordContinentBeforeAmerica", "sunsets in north america",
                 place({"Los Angeles", "San Francisco"}), {"North America"}, {1, 2, 3}},
        AreaCase{"AustraliaIsTheCountry", "Australia", place({}, "AU"), {"Australia"}, {0}},
        // Names in other languages and scripts, from the packaged data, with or without accents.
        AreaCase{"ARegionInItsOwnLanguage", "photos from Cataluña", place({"Barcelona"}, "ES"), {"Catalonia"}, {1, 2}},
        AreaCase{"ARegionInItsOtherLanguage", "Catalunya", place({"Barcelona"}, "ES"), {"Catalonia"}, {0}},
        AreaCase{"ARegionWithoutItsAccent", "photos from cataluna", place({"Barcelona"}, "ES"), {"Catalonia"}, {1, 2}},
        AreaCase{"ARegionInGerman", "Bayern", place({"Munich"}, "DE"), {"Bavaria"}, {0}},
        AreaCase{"ACountryInGerman", "photos from Italien", place({}, "IT"), {"Italy"}, {1, 2}},
        AreaCase{"ACountryInGermanInLowerCase", "frankreich", place({}, "FR"), {"France"}, {0}},
        AreaCase{"ACountryInItsOwnScript", "日本", place({}, "JP"), {"Japan"}, {0}},
        AreaCase{"ACountryStartingWithAnAccent", "Österreich in winter", place({}, "AT"), {"Austria"}, {0}},
        AreaCase{"ACountryWithoutItsAccents", "osterreich", place({}, "AT"), {"Austria"}, {0}},
        AreaCase{"ACountryInItsOwnLanguage", "trip to España", place({}, "ES"), {"Spain"}, {2}},
        AreaCase{"AContinentInAnotherLanguage", "Europa", place(kEurope), {"Europe"}, {0}},
        // A person of the library comes before a country's name in some language ("Marta" is
        // Malta's in one).
        AreaCase{"APersonBeforeACountrysOtherName", "with Marta", {}, {}, {}, {},
                 changed(areaLibrary(), [](ParserContext& c) { c.facePeopleNames = {"Marta Ruiz"}; })},
        // Parts of the world, as the library context gives them: their cities.
        AreaCase{"APartOfTheWorld", "photos from southern europe", place({"Barcelona"}), {"Southern Europe"}, {1, 2, 3},
                 {}, changed(areaLibrary(), [](ParserContext& c) { c.continents.push_back({"Southern Europe", {"Barcelona"}}); })},
        AreaCase{"APartOfTheWorldInGerman", "Südeuropa", place({"Barcelona"}), {"Southern Europe"}, {0}, {},
                 changed(areaLibrary(), [](ParserContext& c) { c.continents.push_back({"Southern Europe", {"Barcelona"}}); })},
        AreaCase{"APartOfTheWorldAfterItsContinentsWord", "western europe", place({"Paris"}), {"Western Europe"}, {0, 1}, {},
                 changed(areaLibrary(), [](ParserContext& c) { c.continents.push_back({"Western Europe", {"Paris"}}); })},
        AreaCase{"OceaniaIsTheContinent", "Oceania", place({"Gold Coast"}), {"Oceania"}, {0}},
        // Every area's adjective is read from its name, before a word of travel or of places.
        AreaCase{"APartOfTheWorldsAdjective", "southern european countries", place({"Barcelona"}), {"Southern Europe"},
                 {0, 1, 2}, {}, changed(areaLibrary(), [](ParserContext& c) { c.continents.push_back({"Southern Europe", {"Barcelona"}}); })},
        AreaCase{"AContinentsAdjectiveBeforeAWordOfPlaces", "asian cities", place({"Tokyo"}), {"Asia"}, {0, 1}},
        AreaCase{"AContinentsAdjectiveBeforeAWordOfTravel", "asian holidays", place({"Tokyo"}), {"Asia"}, {0}},
        AreaCase{"AnAdjectiveBeforeAThingIsTheThing", "asian food", {}, {}, {}},
        // A part of a city's name, in lower case, is an ordinary word; the whole name is the city.
        AreaCase{"APartOfANameIsAWord", "golf par", {}, {}, {}},
        AreaCase{"AFirstWordOfANameIsAWord", "gold ring", {}, {}, {}},
        AreaCase{"ACapitalAtTheStartIsTheKeyboards", "Gold ring", {}, {}, {}},
        AreaCase{"APartWrittenAsANameIsTheCity", "golf PAR", place({"Paris"}), {"Paris"}, {1}},
        AreaCase{"APartCapitalisedInsideTheQuery", "surf at Gold", place({"Gold Coast"}), {"Gold Coast"}, {1, 2}},
        AreaCase{"TheWholeNameIsTheCity", "gold coast beaches", place({"Gold Coast"}), {"Gold Coast"}, {0, 1}},
        AreaCase{"AWholeNameInLowerCase", "photos from paris", place({"Paris"}), {"Paris"}, {1, 2}},
        AreaCase{"AnotherWholeNameInLowerCase", "münchen", place({"Munich"}), {"Munich"}, {0}},
        // A whole name that another stage reads is that stage's word unless written as a name.
        AreaCase{"AColourIsNotTheTown", "orange flowers", {}, {}, {},  {},
                 changed(areaLibrary(), [](ParserContext& c) { c.resolvedCities.push_back("Orange"); })},
        AreaCase{"TheTownWrittenAsAName", "flowers from Orange", place({"Orange"}), {"Orange"}, {1, 2}, {},
                 changed(areaLibrary(), [](ParserContext& c) { c.resolvedCities.push_back("Orange"); })},
        AreaCase{"ALibraryThingIsNotTheTown", "ring", {}, {}, {}, {},
                 changed(areaLibrary(), [](ParserContext& c) { c.resolvedCities.push_back("Ring"); })},
        // Away from home, the library's leading country: abroad is every other country, overseas
        // every other continent; without a home the words are not read.
        AreaCase{"AbroadIsEveryOtherCountry", "photos abroad",
                 place({"Barcelona", "Cardiff", "Edinburgh", "Gold Coast", "London", "Los Angeles", "Paris",
                        "San Francisco", "Tokyo"}),
                 {"abroad (not Germany)"}, {1}, {}, homeInGermany()},
        AreaCase{"ForeignCountriesAreAbroad", "foreign countries",
                 place({"Barcelona", "Cardiff", "Edinburgh", "Gold Coast", "London", "Los Angeles", "Paris",
                        "San Francisco", "Tokyo"}),
                 {"abroad (not Germany)"}, {0, 1}, {}, homeInGermany()},
        AreaCase{"OverseasIsEveryOtherContinent", "overseas", place({"Gold Coast", "Los Angeles", "San Francisco", "Tokyo"}),
                 {"overseas (not Europe)"}, {0}, {}, homeInGermany()},
        AreaCase{"AcrossTheSeaIsOverseas", "beach photos from across the sea",
                 place({"Gold Coast", "Los Angeles", "San Francisco", "Tokyo"}), {"overseas (not Europe)"}, {3, 4, 5}, {},
                 homeInGermany()},
        AreaCase{"OverseasFromAnotherHome", "overseas", place(kEurope), {"overseas (not North America)"}, {0}, {},
                 changed(areaLibrary(), [](ParserContext& c) {
                   c.homeCountryCode = "US";
                   c.homeCountryCities = {"Los Angeles", "San Francisco"};
                   c.continents.erase(c.continents.begin() + 3);  // no Oceania
                   c.continents.erase(c.continents.begin());      // nor Asia
                 })},
        AreaCase{"NoHomeNoAbroad", "photos abroad", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceVocabularyTest, HoldsEveryNameTheStageReadsFoldedOnce) {
  const std::vector<std::string> words = placeVocabulary(areaLibrary());
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
  // A region as the query's words read it, a letter of another alphabet at its edge kept.
  for (const char* word : {"paris", "gold coast", "münchen", "par", "bavaria", "scotland", "île-de-france", "europe",
                           "north america", "united kingdom", "portugal", "lisbon"}) {
    const bool expected = std::string_view(word) != "lisbon";  // not a city of this library
    EXPECT_EQ(std::binary_search(words.begin(), words.end(), word), expected) << word;
  }
  // Continents the library has no places on are not read.
  EXPECT_FALSE(std::binary_search(words.begin(), words.end(), "africa"));
  // Other names of the library's regions, continents and countries, but not of other countries.
  for (const char* word : {"cataluña", "bayern", "europa", "frankreich", "日本"}) {
    EXPECT_TRUE(std::binary_search(words.begin(), words.end(), word)) << word;
  }
  EXPECT_FALSE(std::binary_search(words.begin(), words.end(), "italien"));
}

}  // namespace
}  // namespace zentu::query
