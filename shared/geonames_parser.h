// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The GeoNames table of populated places ("cities500.txt": UTF-8, a place per line, fields
// separated by tabs) as the reverse geocoder reads it.

#include <cstdint>
#include <map>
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
  std::string timeZone;  // IANA name ("Asia/Tokyo"); empty when the line names none

  bool operator==(const GeoCity&) const = default;
};

// "GeoCity(id, name, CC, (lat, lon), pop=population)".
std::string describe(const GeoCity& city);

// Every well-formed place in file order. Never fails on content: a blank line, a comment line
// ("#..."), a line of fewer than 15 fields (the time zone, the 18th, may be missing), or one whose id, latitude, longitude or population
// does not parse (or whose position is off the globe) is skipped, so a damaged file gives
// fewer places.
std::vector<GeoCity> parseCities500(std::string_view text);

// The same places in ascending latitude, file order on a tie: the order the geocoder walks them.
std::vector<GeoCity> parseCities500ByLatitude(std::string_view text);

// The names of a place that a user may type instead of its own, in any script: its ASCII name
// when it differs, then its alternate names in table order. A name is kept when it is made only
// of letters, digits, spaces, hyphens, apostrophes and dots, has a letter, at most 4 words and
// 40 bytes, and differs in folded form (as the query parser folds) from the place's own name and
// from every name kept before it.
std::vector<std::string> typedOtherNames(std::string_view name, std::string_view asciiName,
                                         std::string_view alternateNames);

// A place as the table gives its name and position: how the location job stores a city, so
// how a stored place finds its line of the table again.
struct TablePlace {
  std::string name;
  double latitude = 0;
  double longitude = 0;
};

// The other names (typedOtherNames) and the region codes of a few places, read from the table's
// text in one pass that parses the alternate names of those places' lines only: the alternate
// names, most of the table's 32 MB, are never held for all places.
class OtherNamesFinder {
 public:
  explicit OtherNamesFinder(std::vector<TablePlace> places);

  // Whole lines of the table (the last one may lack its line break), in file order: the text
  // may come in pieces, each cut after a line break.
  void scan(std::string_view lines);

  // For each place asked, in order: the other names on the first well-formed line of its name
  // and position, or none while no line had them.
  const std::vector<std::optional<std::vector<std::string>>>& found() const { return _found; }

  // For each place asked, in order: the first-level region code (admin1) on that same line, empty
  // when the line gives none, or none while no line had it.
  const std::vector<std::optional<std::string>>& regionCodes() const { return _regionCodes; }

 private:
  std::vector<TablePlace> _places;
  std::multimap<std::pair<double, double>, std::size_t> _byPosition;
  std::vector<std::optional<std::vector<std::string>>> _found;
  std::vector<std::optional<std::string>> _regionCodes;
};

}  // namespace zentu
