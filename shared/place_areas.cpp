// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/place_areas.h"

#include "shared/place_area_data.h"
#include "shared/query/case_folding.h"
#include "shared/unicode_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace zentu {
namespace {

using Json = nlohmann::json;

// Turns malformed text into std::invalid_argument, with `what` opening the message. Only the
// syntax is checked here: valid JSON of the wrong shape, such as a number, passes, so each caller
// tests for the array or object it needs.
Json parsed(std::string_view text, const char* what) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw std::invalid_argument(std::string(what) + " is not JSON");
  return json;
}

// The pointer leads into `object` and is good only while that value lives. A missing member and
// one that is not text both give null, so callers need a single test.
const Json* textMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Anything but an array, including the null that stands for a missing member, gives an empty list,
// and items that are not text are dropped without an error.
std::vector<std::string> texts(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::unordered_map<std::string, std::vector<std::string>> textListsByKey(const Json& object, const char* key) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  const auto member = object.find(key);
  if (member == object.end() || !member->is_object()) return out;
  // A key whose value is not a list is still stored, with an empty list; listAt then answers it
  // with an empty span, just as it does an absent key.
  for (const auto& [name, list] : member->items()) out.emplace(name, texts(list));
  return out;
}

// A region's key by its country and English name, as the parser knows a library's regions.
std::string regionNameKey(std::string_view countryCode, std::string_view name) {
  // The newline keeps the two parts apart: "ES" and "Catalonia" give "ES\nCatalonia". Joined
  // directly, different pairs of code and name could run together into one key.
  std::string key(countryCode);
  key += '\n';
  key += name;
  return key;
}

// A city's key by its country and name, compared as people write names: in any letter case, with
// or without accents.
std::string cityNameKey(std::string_view countryCode, std::string_view name) {
  // Only the name is folded; the country code goes into the key as given, so a code in another
  // letter case finds nothing.
  return regionNameKey(countryCode, query::caseFolded(withoutDiacritics(name)));
}

// The packaged data, parsed once: the texts are fixed when the program is built.
struct PackagedAreas {
  // Members are initialized in the order they are declared, and the later ones are computed from
  // `regions` and `otherNames`. Both must stay above the members whose initializers read them.
  std::unordered_map<std::string, std::string> regions = parseRegionNames(place_area_data::regionNamesJson());
  std::unordered_map<std::string, std::vector<std::string>> continentsByCountry =
      parseCountryContinents(place_area_data::countriesJson(), place_area_data::continentsJson());
  std::vector<std::string> continentNames = [] {
    const Json continents = parsed(place_area_data::continentsJson(), "the continent list");
    std::vector<std::string> names;
    for (const Json& name : continents) {
      if (name.is_string()) names.push_back(name.get<std::string>());
    }
    // The JSON object is walked in the order of its codes, so sorting is what puts the names
    // themselves in order.
    std::sort(names.begin(), names.end());
    return names;
  }();
  PlaceOtherNames otherNames = parsePlaceOtherNames(place_area_data::otherNamesJson());
  // The reverse of `regions`: the entry "GB.SCT" with "Scotland" becomes "GB\nScotland" with
  // "GB.SCT". A code without a dot has no country part and is left out. If two regions of one
  // country share a name, only one of their codes is kept.
  std::unordered_map<std::string, std::string> regionCodeByName = [this] {
    std::unordered_map<std::string, std::string> codes;
    for (const auto& [code, name] : regions) {
      const std::size_t dot = code.find('.');
      if (dot != std::string::npos) codes.emplace(regionNameKey(std::string_view(code).substr(0, dot), name), code);
    }
    return codes;
  }();
  std::unordered_map<std::string, std::vector<std::string>> subregionsByCountry = [this] {
    std::unordered_map<std::string, std::vector<std::string>> byCountry;
    for (const Subregion& part : otherNames.subregions) {
      // Turns the list of countries per part into a list of parts per country; a country listed
      // under several parts collects all their names.
      for (const std::string& country : part.countries) byCountry[country].push_back(part.name);
    }
    for (auto& [country, names] : byCountry) std::sort(names.begin(), names.end());
    return byCountry;
  }();
  // Each city's names by the key of any one of them.
  std::unordered_map<std::string, const std::vector<std::string>*> cityNamesByKey = [this] {
    std::unordered_map<std::string, const std::vector<std::string>*> byKey;
    for (const auto& [country, cities] : otherNames.cities) {
      for (const std::vector<std::string>& names : cities) {
        // The map holds pointers to the lists inside `otherNames`, so those must not change after
        // this, and a copy of this struct would still point into the one it was copied from. Where
        // two cities of a country share a key, the one listed first keeps it.
        for (const std::string& name : names) byKey.emplace(cityNameKey(country, name), &names);
      }
    }
    return byKey;
  }();
  std::vector<std::string> subregionNames = [this] {
    std::vector<std::string> names;
    for (const Subregion& part : otherNames.subregions) names.push_back(part.name);
    std::sort(names.begin(), names.end());
    return names;
  }();
};

// The span looks into the map's own vector, so the map must outlive it; passing a temporary map
// would leave it dangling. An unknown key gives an empty span and adds nothing to the map.
template <typename Map>
std::span<const std::string> listAt(const Map& map, const std::string& key) {
  const auto it = map.find(key);
  if (it == map.end()) return {};
  return it->second;
}

// Built by the first call, which is thread-safe for a local static, and kept until the program
// ends; that is why the functions below can hand out views into it. If parsing throws, the
// exception reaches that caller and the next call tries again.
const PackagedAreas& packaged() {
  static const PackagedAreas areas;
  return areas;
}

}  // namespace

std::unordered_map<std::string, std::string> parseRegionNames(std::string_view json) {
  const Json list = parsed(json, "the region list");
  if (!list.is_array()) throw std::invalid_argument("the region list is not a JSON array");
  std::unordered_map<std::string, std::string> names;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    const Json* code = textMember(entry, "code");
    const Json* name = textMember(entry, "name");
    if (code && name) names.emplace(code->get<std::string>(), name->get<std::string>());
  }
  return names;
}

std::unordered_map<std::string, std::vector<std::string>> parseCountryContinents(std::string_view countries,
                                                                                std::string_view continents) {
  const Json countryObject = parsed(countries, "the country list");
  const Json continentObject = parsed(continents, "the continent list");
  if (!countryObject.is_object()) throw std::invalid_argument("the country list is not a JSON object");
  if (!continentObject.is_object()) throw std::invalid_argument("the continent list is not a JSON object");
  std::unordered_map<std::string, std::vector<std::string>> byCountry;
  for (const auto& [code, country] : countryObject.items()) {
    if (!country.is_object()) continue;
    std::vector<std::string> codes;
    // The list is preferred over the single code because only it can name more than one continent:
    // "continent": "EU" beside "continents": ["EU", "AS"] gives both names.
    if (const auto list = country.find("continents"); list != country.end() && list->is_array()) {
      for (const Json& item : *list) {
        if (item.is_string()) codes.push_back(item.get<std::string>());
      }
    }
    // The single code is used only when the list is missing or holds no text. A list whose codes
    // are all unknown does not fall back to it.
    if (codes.empty()) {
      if (const Json* one = textMember(country, "continent")) codes.push_back(one->get<std::string>());
    }
    std::vector<std::string> names;
    for (const std::string& continent : codes) {
      const Json* name = textMember(continentObject, continent.c_str());
      // Unknown codes are passed over, and a name already present is not added again, so the order
      // of first mention is kept.
      if (name && std::find(names.begin(), names.end(), name->get<std::string>()) == names.end()) {
        names.push_back(name->get<std::string>());
      }
    }
    if (!names.empty()) byCountry.emplace(code, std::move(names));
  }
  return byCountry;
}

std::optional<std::string_view> regionName(std::string_view countryCode, std::string_view admin1Code) {
  if (countryCode.empty() || admin1Code.empty()) return std::nullopt;
  std::string key(countryCode);
  key += '.';
  key += admin1Code;
  const auto& regions = packaged().regions;
  const auto it = regions.find(key);
  if (it == regions.end()) return std::nullopt;
  return it->second;
}

std::span<const std::string> continentsOf(std::string_view countryCode) {
  const auto& byCountry = packaged().continentsByCountry;
  // The map is keyed by std::string and has no lookup by view, so the code is copied for the
  // search.
  const auto it = byCountry.find(std::string(countryCode));
  if (it == byCountry.end()) return {};
  return it->second;
}

std::span<const std::string> continentNames() { return packaged().continentNames; }

PlaceOtherNames parsePlaceOtherNames(std::string_view json) {
  const Json object = parsed(json, "the list of other place names");
  if (!object.is_object()) throw std::invalid_argument("the list of other place names is not a JSON object");
  PlaceOtherNames names;
  names.countries = textListsByKey(object, "countries");
  names.regions = textListsByKey(object, "regions");
  names.continents = textListsByKey(object, "continents");
  if (const auto parts = object.find("subregions"); parts != object.end() && parts->is_array()) {
    for (const Json& part : *parts) {
      if (!part.is_object()) continue;
      const Json* name = textMember(part, "name");
      if (!name) continue;
      // value() throws on anything but an object, which the check above rules out. A missing
      // member becomes null here, and texts() makes that an empty list.
      names.subregions.push_back({name->get<std::string>(), texts(part.value("otherNames", Json())),
                                  texts(part.value("countries", Json()))});
    }
  }
  if (const auto cities = object.find("cities"); cities != object.end() && cities->is_object()) {
    for (const auto& [country, groups] : cities->items()) {
      if (!groups.is_array()) continue;
      for (const Json& group : groups) {
        std::vector<std::string> cityNames = texts(group);
        // A group with a single name has no other name to offer, so it is not stored.
        if (cityNames.size() > 1) names.cities[country].push_back(std::move(cityNames));
      }
    }
  }
  return names;
}

std::span<const std::string> countryOtherNames(std::string_view countryCode) {
  return listAt(packaged().otherNames.countries, std::string(countryCode));
}

// Goes from the English name to the region's code, then from the code to its names. Unlike a
// city's, the name must match exactly, including case and accents.
std::span<const std::string> regionOtherNames(std::string_view countryCode, std::string_view regionName) {
  const PackagedAreas& areas = packaged();
  const auto code = areas.regionCodeByName.find(regionNameKey(countryCode, regionName));
  if (code == areas.regionCodeByName.end()) return {};
  return listAt(areas.otherNames.regions, code->second);
}

std::span<const std::string> areaOtherNames(std::string_view name) {
  const PackagedAreas& areas = packaged();
  const std::span<const std::string> continent = listAt(areas.otherNames.continents, std::string(name));
  // A continent without other names falls through to the parts of the world, so a name found in
  // both is answered by the continent only when that has something to give.
  if (!continent.empty()) return continent;
  for (const Subregion& part : areas.otherNames.subregions) {
    if (part.name == name) return part.otherNames;
  }
  return {};
}

std::vector<std::string> cityOtherNames(std::string_view countryCode, std::string_view name) {
  const PackagedAreas& areas = packaged();
  const std::string key = cityNameKey(countryCode, name);
  const auto group = areas.cityNamesByKey.find(key);
  if (group == areas.cityNamesByKey.end()) return {};
  std::vector<std::string> others;
  for (const std::string& other : *group->second) {
    // Comparing keys rather than the text also drops spellings that differ from the asked name
    // only in case or accents. With the names "Rome", "Roma" and "Eternal City", asking for "ROMA"
    // leaves "Rome" and "Eternal City".
    if (cityNameKey(countryCode, other) != key) others.push_back(other);
  }
  return others;
}

std::span<const std::string> subregionsOf(std::string_view countryCode) {
  return listAt(packaged().subregionsByCountry, std::string(countryCode));
}

std::span<const std::string> subregionNames() { return packaged().subregionNames; }

}  // namespace zentu
