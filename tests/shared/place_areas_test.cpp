// SPDX-License-Identifier: GPL-3.0-or-later
// The names of first-level regions and the continents of countries: the readers of the packaged
// texts, and the texts compiled into the program.

#include "shared/place_areas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentu {
namespace {

using Names = std::vector<std::string>;

Names names(std::span<const std::string> span) { return Names(span.begin(), span.end()); }

TEST(PlaceAreasTest, ReadsRegionNamesByCodeSkippingIncompleteEntries) {
  const auto regions = parseRegionNames(
      R"([{"code":"GB.SCT","name":"Scotland"},{"code":"DE.02"},{"name":"Nowhere"},{"code":1,"name":"x"},7,)"
      R"({"code":"GB.SCT","name":"Later"},{"code":"ES.56","name":"Catalonia"}])");
  EXPECT_EQ(regions, (std::unordered_map<std::string, std::string>{{"GB.SCT", "Scotland"}, {"ES.56", "Catalonia"}}));
}

TEST(PlaceAreasTest, ReadsEachCountrysContinentsBothOfTwo) {
  const auto continents = parseCountryContinents(
      R"({"GB":{"continent":"EU"},"RU":{"continent":"AS","continents":["AS","EU"]},"XX":{"continent":"ZZ"},"YY":3})",
      R"({"EU":"Europe","AS":"Asia"})");
  EXPECT_EQ(continents,
            (std::unordered_map<std::string, Names>{{"GB", {"Europe"}}, {"RU", {"Asia", "Europe"}}}));
}

TEST(PlaceAreasTest, TextThatIsNoListSaysWhatIsWrong) {
  const auto message = [](auto read) -> std::string {
    try {
      read();
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([] { parseRegionNames("[{"); }), "the region list is not JSON");
  EXPECT_EQ(message([] { parseRegionNames("{}"); }), "the region list is not a JSON array");
  EXPECT_EQ(message([] { parseCountryContinents("[]", "{}"); }), "the country list is not a JSON object");
  EXPECT_EQ(message([] { parseCountryContinents("{}", "nope"); }), "the continent list is not JSON");
}

// The packaged data: the regions the faults were about, keyed as the place table keys them.
TEST(PlaceAreasTest, ThePackagedRegionsAreThoseOfThePlaceTable) {
  struct Case {
    const char* country;
    const char* admin1;
    const char* name;
  };
  for (const Case& c : {Case{"GB", "SCT", "Scotland"}, Case{"GB", "WLS", "Wales"}, Case{"GB", "ENG", "England"},
                        Case{"GB", "NIR", "Northern Ireland"}, Case{"DE", "02", "Bavaria"},
                        Case{"ES", "56", "Catalonia"}, Case{"US", "CA", "California"}}) {
    EXPECT_EQ(regionName(c.country, c.admin1), std::optional<std::string_view>(c.name)) << c.country << c.admin1;
  }
  EXPECT_EQ(regionName("GB", ""), std::nullopt);
  EXPECT_EQ(regionName("", "SCT"), std::nullopt);
  EXPECT_EQ(regionName("GB", "XXX"), std::nullopt);
}

TEST(PlaceAreasTest, ThePackagedContinents) {
  EXPECT_EQ(names(continentNames()),
            (Names{"Africa", "Antarctica", "Asia", "Europe", "North America", "Oceania", "South America"}));
  EXPECT_EQ(names(continentsOf("GB")), Names{"Europe"});
  EXPECT_EQ(names(continentsOf("AU")), Names{"Oceania"});
  EXPECT_EQ(names(continentsOf("BR")), Names{"South America"});
  const Names russia = names(continentsOf("RU"));
  EXPECT_NE(std::find(russia.begin(), russia.end(), "Europe"), russia.end());
  EXPECT_NE(std::find(russia.begin(), russia.end(), "Asia"), russia.end());
  EXPECT_TRUE(continentsOf("ZZ").empty());
}

TEST(PlaceAreasTest, ReadsOtherNamesSkippingWhatIsOfTheWrongShape) {
  const PlaceOtherNames names = parsePlaceOtherNames(
      R"({"countries":{"IT":["Italia","Italien",3],"XX":"no list"},"regions":{"ES.56":["Cataluña"]},)"
      R"("continents":{"Europe":["Europa"]},"subregions":[{"name":"Southern Europe","otherNames":["Südeuropa"],)"
      R"("countries":["ES","IT"]},{"otherNames":["nameless"]},5],)"
      R"("cities":{"IT":[["Rome","Eternal City"],["Lonely"],"Rome"],"FR":"no list"}})");
  EXPECT_EQ(names.countries, (std::unordered_map<std::string, Names>{{"IT", {"Italia", "Italien"}}, {"XX", {}}}));
  EXPECT_EQ(names.regions, (std::unordered_map<std::string, Names>{{"ES.56", {"Cataluña"}}}));
  EXPECT_EQ(names.continents, (std::unordered_map<std::string, Names>{{"Europe", {"Europa"}}}));
  ASSERT_EQ(names.subregions.size(), 1u);
  EXPECT_EQ(names.subregions[0].name, "Southern Europe");
  EXPECT_EQ(names.subregions[0].otherNames, Names{"Südeuropa"});
  EXPECT_EQ(names.subregions[0].countries, (Names{"ES", "IT"}));
  // A city's group needs a name besides its own.
  EXPECT_EQ(names.cities, (std::unordered_map<std::string, std::vector<Names>>{{"IT", {{"Rome", "Eternal City"}}}}));
  EXPECT_THROW(parsePlaceOtherNames("[]"), std::invalid_argument);
  EXPECT_THROW(parsePlaceOtherNames("{"), std::invalid_argument);
}

bool holds(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The packaged names, gathered at build time from iso-codes and Unicode CLDR.
TEST(PlaceAreasTest, ThePackagedOtherNames) {
  EXPECT_TRUE(holds(countryOtherNames("IT"), "Italien"));
  EXPECT_TRUE(holds(countryOtherNames("IT"), "Italia"));
  EXPECT_TRUE(holds(countryOtherNames("FR"), "Frankreich"));
  EXPECT_TRUE(holds(countryOtherNames("ES"), "España"));
  EXPECT_TRUE(holds(countryOtherNames("JP"), "日本"));
  EXPECT_TRUE(holds(countryOtherNames("AT"), "Österreich"));
  // A name that is an English word is left out ("Island" is Iceland in some languages).
  EXPECT_FALSE(holds(countryOtherNames("IS"), "Island"));
  EXPECT_TRUE(countryOtherNames("ZZ").empty());
  // Regions by the place table's English names, in their own languages and others.
  EXPECT_TRUE(holds(regionOtherNames("ES", "Catalonia"), "Catalunya"));
  EXPECT_TRUE(holds(regionOtherNames("ES", "Catalonia"), "Cataluña"));
  EXPECT_TRUE(holds(regionOtherNames("IT", "Lazio"), "Latium"));
  EXPECT_TRUE(holds(regionOtherNames("DE", "Bavaria"), "Bayern"));
  EXPECT_TRUE(regionOtherNames("DE", "Nowhere").empty());
  EXPECT_TRUE(holds(areaOtherNames("Europe"), "Europa"));
  EXPECT_TRUE(holds(areaOtherNames("Southern Europe"), "Südeuropa"));
  // The parts of the world: the UN's subregions, each country in its own.
  EXPECT_EQ(names(subregionsOf("IT")), Names{"Southern Europe"});
  EXPECT_TRUE(holds(subregionsOf("TH"), "Southeast Asia"));
  EXPECT_EQ(names(subregionsOf("BR")), (Names{"Americas", "Latin America"}));
  EXPECT_TRUE(holds(subregionNames(), "Western Europe"));
  EXPECT_FALSE(holds(subregionNames(), "Europe"));
}

// Other English names from WordNet: of countries, of cities within their country, and areas made
// of several countries, each beside the parts of the world above.
TEST(PlaceAreasTest, ThePackagedEnglishNamesOfPlacesAndAreas) {
  EXPECT_TRUE(holds(countryOtherNames("JP"), "Nippon"));
  EXPECT_TRUE(holds(countryOtherNames("NL"), "Holland"));
  struct Case {
    const char* country;
    const char* name;
    const char* other;
  };
  for (const Case& c : {Case{"IT", "Rome", "Eternal City"}, Case{"IT", "roma", "Rome"}, Case{"FR", "Paris", "City of Light"},
                        Case{"IN", "Mumbai", "Bombay"}, Case{"CN", "Beijing", "Peking"}, Case{"CO", "Bogotá", "capital of Colombia"}}) {
    EXPECT_TRUE(holds(cityOtherNames(c.country, c.name), c.other)) << c.country << " " << c.name;
  }
  // A city's names are its country's: the Rome of another country has none of them, and a city
  // is never its own other name.
  EXPECT_TRUE(cityOtherNames("US", "Rome").empty());
  EXPECT_FALSE(holds(cityOtherNames("IT", "Rome"), "Rome"));
  // A name of several cities names none ("Santiago": Chile's, Cuba's, the Dominican Republic's).
  EXPECT_FALSE(holds(cityOtherNames("CL", "Santiago de Chile"), "Santiago"));
  EXPECT_TRUE(holds(subregionsOf("PT"), "Iberian Peninsula"));
  EXPECT_TRUE(holds(subregionsOf("ES"), "Iberian Peninsula"));
  EXPECT_FALSE(holds(subregionsOf("FR"), "Iberian Peninsula"));
  EXPECT_TRUE(holds(areaOtherNames("Iberian Peninsula"), "Iberia"));
  EXPECT_TRUE(holds(subregionsOf("NO"), "Scandinavia"));
  // An area CLDR already names keeps CLDR's countries, not WordNet's fewer.
  EXPECT_EQ(std::count(subregionNames().begin(), subregionNames().end(), "Southeast Asia"), 1);
  EXPECT_TRUE(holds(subregionsOf("VN"), "Southeast Asia"));
}

}  // namespace
}  // namespace zentu
