#pragma once

// The GeoNames table of populated places ("cities500.txt": UTF-8, a place per line, fields
// separated by tabs) as the reverse geocoder reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu {

struct GeoCity {
  std::int64_t id = 0;
  std::string name;
  double latitude = 0;
  double longitude = 0;
  std::string featureCode;  // "PPL", "PPLA", "PPLX" (a section of a populated place), ...
  std::string countryCode;
  std::optional<std::string> admin1Code;
  std::int64_t population = 0;

  bool operator==(const GeoCity&) const = default;
};

// "GeoCity(id, name, CC, (lat, lon), pop=population)".
std::string describe(const GeoCity& city);

// Every well-formed place in file order. Never fails on content: a blank line, a comment line
// ("#..."), a line of fewer than 15 fields, or one whose id, latitude, longitude or population
// does not parse (or whose position is off the globe) is skipped, so a damaged file gives
// fewer places.
std::vector<GeoCity> parseCities500(std::string_view text);

// The same places in ascending latitude, file order on a tie: the order the geocoder walks them.
std::vector<GeoCity> parseCities500ByLatitude(std::string_view text);

}  // namespace zentu
