// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The areas a place lies in beyond its country: its first-level region (a state, a province, a
// constituent country such as Scotland) and its continents. The names come from packaged data
// compiled into the program: GeoNames' names of first-level regions, keyed as the place table
// keys a place's region ("GB.SCT": the country code, a dot and the table's admin1 code), and
// the continents of each country from the countries-list package, where a country that spans
// two continents (Russia, Turkey, Egypt) lies on both. The parts of the world of several
// countries ("Southern Europe", "Southeast Asia": the UN's subregions as Unicode CLDR holds
// them), and the names of countries, regions, continents and parts in other languages and
// scripts ("Italien", "日本", "Cataluña", "Europa"), come from make_place_names.py.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentu {

// The region names of a JSON list [{"code": "GB.SCT", "name": "Scotland"}, ...], by code.
// Throws std::invalid_argument, saying what is wrong, on text that is not such a list; an
// entry without a text code and name is skipped, and the first of two entries of one code wins.
std::unordered_map<std::string, std::string> parseRegionNames(std::string_view json);

// The continent names of each country: `countries` is an object of countries by two-letter
// code, each with "continent" (a code) and optionally "continents" (a list of codes), and
// `continents` an object of continent names by code ({"EU": "Europe", ...}). A country's
// continents in the order its list gives them. Throws std::invalid_argument, saying what is
// wrong, on text that is not such objects; a country whose continent codes are unknown is
// skipped.
std::unordered_map<std::string, std::vector<std::string>> parseCountryContinents(std::string_view countries,
                                                                                std::string_view continents);

// The other names of places, as make_place_names.py writes them: countries' by code ("IT"),
// regions' by the place table's key ("ES.56"), continents' by English name, and the parts of
// the world with their other names and countries.
struct Subregion {
  std::string name;  // English ("Southern Europe")
  std::vector<std::string> otherNames;
  std::vector<std::string> countries;  // two-letter codes
};
struct PlaceOtherNames {
  std::unordered_map<std::string, std::vector<std::string>> countries;
  std::unordered_map<std::string, std::vector<std::string>> regions;
  std::unordered_map<std::string, std::vector<std::string>> continents;
  std::vector<Subregion> subregions;
  // By country code, the names of each city that has other names in English ("Rome", "Eternal
  // City", ...), the city's usual name first.
  std::unordered_map<std::string, std::vector<std::vector<std::string>>> cities;
};

// Reads that object. Throws std::invalid_argument, saying what is wrong, on text that is not a
// JSON object; members and entries of the wrong shape are skipped.
PlaceOtherNames parsePlaceOtherNames(std::string_view json);

// From the packaged data, read once on first use. The name of the region of a country code and
// an admin1 code as the place table gives them ("GB", "SCT" gives "Scotland"); nothing for an
// empty or unknown code. Codes are compared as given: the table writes them in upper case.
std::optional<std::string_view> regionName(std::string_view countryCode, std::string_view admin1Code);

// The continents of a country ("GB" gives {"Europe"}); none for an unknown code. The code is
// compared as given, in upper case.
std::span<const std::string> continentsOf(std::string_view countryCode);

// Every continent name of the packaged data ("Africa", "Antarctica", "Asia", "Europe",
// "North America", "Oceania", "South America"), in that order.
std::span<const std::string> continentNames();

// The names of a country in other languages and scripts ("IT" gives "Italia", "Italien",
// "イタリア", ...); none for an unknown code. The code is compared as given, in upper case.
std::span<const std::string> countryOtherNames(std::string_view countryCode);

// The other names of the region that regionName gives the English name of ("ES", "Catalonia"
// gives "Catalunya", "Cataluña", ...); none for a region the data does not name.
std::span<const std::string> regionOtherNames(std::string_view countryCode, std::string_view regionName);

// The other names of a continent or a part of the world by its English name ("Europe" gives
// "Europa", ...; "Southern Europe" gives "Südeuropa", ...).
std::span<const std::string> areaOtherNames(std::string_view name);

// The other English names of the city of a country that has `name` among its names, compared
// without regard to case or accents ("IT", "Rome" gives "Roma", "Eternal City", ...; "IT",
// "Roma" gives "Rome", ...); none for a city the data holds no other name of.
std::vector<std::string> cityOtherNames(std::string_view countryCode, std::string_view name);

// The English names of the parts of the world a country lies in ("IT" gives {"Southern
// Europe"}), and of every part, each in ascending order.
std::span<const std::string> subregionsOf(std::string_view countryCode);
std::span<const std::string> subregionNames();

}  // namespace zentu
