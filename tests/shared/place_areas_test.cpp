// The names of first-level regions and the continents of countries: the readers of the packaged
// texts, and the texts compiled into the program.

#include "shared/place_areas.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zentu
