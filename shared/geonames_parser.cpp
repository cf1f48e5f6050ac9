// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/geonames_parser.h"

#include "shared/query/case_folding.h"
#include "shared/unicode_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace zentu {
namespace {

// The columns read (from 0); the others are never looked at.
constexpr std::size_t kId = 0, kName = 1, kAsciiName = 2, kAlternateNames = 3, kLatitude = 4, kLongitude = 5,
                      kFeatureCode = 7, kCountryCode = 8, kAdmin1 = 10, kPopulation = 14, kTimeZone = 17;
constexpr std::size_t kFieldsNeeded = 15;
constexpr std::size_t kFieldsRead = kTimeZone + 1;

std::string_view trimmedAscii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

std::optional<std::int64_t> parseInteger(std::string_view field) {
  std::string_view text = trimmedAscii(field);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parseDecimal(std::string_view field) {
  std::string_view text = trimmedAscii(field);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A line's fields as the table gives them, with the numbers parsed; none for a line to skip.
struct ScannedLine {
  std::array<std::string_view, kFieldsRead> fields;  // those past the line's end empty
  std::int64_t id = 0;
  std::int64_t population = 0;
  double latitude = 0;
  double longitude = 0;
};

std::optional<ScannedLine> scanLine(std::string_view line) {
  ScannedLine scanned;
  std::size_t count = 0;
  // Fields are short: a plain loop finds their ends faster than a library search per field.
  const char* const end = line.data() + line.size();
  for (const char* field = line.data(); count < kFieldsRead;) {
    const char* tab = field;
    while (tab != end && *tab != '\t') ++tab;
    scanned.fields[count++] = std::string_view(field, static_cast<std::size_t>(tab - field));
    if (tab == end) break;
    field = tab + 1;
  }
  if (count < kFieldsNeeded) return std::nullopt;
  const std::optional<std::int64_t> id = parseInteger(scanned.fields[kId]);
  const std::optional<std::int64_t> population = parseInteger(scanned.fields[kPopulation]);
  const std::optional<double> latitude = parseDecimal(scanned.fields[kLatitude]);
  const std::optional<double> longitude = parseDecimal(scanned.fields[kLongitude]);
  if (!id || !population || !latitude || !longitude) return std::nullopt;
  // A position off the globe can only come from damage; the geocoder's grid has no cell for it.
  if (std::abs(*latitude) > 90 || std::abs(*longitude) > 180) return std::nullopt;
  scanned.id = *id;
  scanned.population = *population;
  scanned.latitude = *latitude;
  scanned.longitude = *longitude;
  return scanned;
}

// Builds the city in place at the end of `cities`, so that it is never moved afterwards.
void appendCity(const ScannedLine& scanned, std::vector<GeoCity>& cities) {
  GeoCity& city = cities.emplace_back();
  city.id = scanned.id;
  city.name = scanned.fields[kName];
  city.latitude = scanned.latitude;
  city.longitude = scanned.longitude;
  city.featureCode = scanned.fields[kFeatureCode];
  city.countryCode = scanned.fields[kCountryCode];
  if (!scanned.fields[kAdmin1].empty()) city.admin1Code = std::string(scanned.fields[kAdmin1]);
  city.population = scanned.population;
  city.timeZone = trimmedAscii(scanned.fields[kTimeZone]);
}

// Calls `visit(line, start)` for every line that may hold a place (not blank, not a comment),
// `start` being its offset in `text`.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && !line.starts_with('#')) visit(line, start);
    start = end + 1;
  }
}

// Bounds on the names kept as other names: longer ones are descriptions rather than names a
// query would use.
constexpr std::size_t kMaxOtherNameWords = 4;
constexpr std::size_t kMaxOtherNameBytes = 40;

// Whether the name is one a user types: letters of any script (one at least; a user types the
// place's name in their own), digits, spaces, hyphens, apostrophes (the typographic one too,
// which some systems put for a typed one) and dots, in at most four words.
bool isTypedName(std::string_view name) {
  if (name.empty() || name.size() > kMaxOtherNameBytes) return false;
  bool hasLetter = false;
  std::size_t words = 0;
  bool inWord = false;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Step step = decodeUtf8(name, at);
    if (!step.valid) return false;
    const char32_t c = step.codePoint;
    const bool letter = isUnicodeLetter(c);
    hasLetter = hasLetter || letter;
    if (!letter && !(c >= '0' && c <= '9') && c != ' ' && c != '-' && c != '\'' && c != U'\u2019' && c != '.') {
      return false;
    }
    if (c != ' ' && !inWord) ++words;
    inWord = c != ' ';
    at += step.length;
  }
  return hasLetter && words <= kMaxOtherNameWords;
}

// The real table has about 200,000 places in 32 MB: one place per ~160 bytes.
constexpr std::size_t kBytesPerPlace = 160;

}  // namespace

std::string describe(const GeoCity& city) {
  char position[64];
  std::snprintf(position, sizeof position, "(%g, %g)", city.latitude, city.longitude);
  return "GeoCity(" + std::to_string(city.id) + ", " + city.name + ", " + city.countryCode + ", " + position +
         ", pop=" + std::to_string(city.population) + ")";
}

std::vector<GeoCity> parseCities500(std::string_view text) {
  std::vector<GeoCity> cities;
  cities.reserve(text.size() / kBytesPerPlace);
  forEachLine(text, [&](std::string_view line, std::size_t) {
    if (const std::optional<ScannedLine> scanned = scanLine(line)) appendCity(*scanned, cities);
  });
  return cities;
}

std::vector<std::string> typedOtherNames(std::string_view name, std::string_view asciiName,
                                         std::string_view alternateNames) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen{query::caseFolded(name)};
  const auto consider = [&](std::string_view other) {
    other = trimmedAscii(other);
    if (isTypedName(other) && seen.insert(query::caseFolded(other)).second) names.emplace_back(other);
  };
  consider(asciiName);
  for (std::size_t start = 0; start <= alternateNames.size();) {
    std::size_t end = alternateNames.find(',', start);
    if (end == std::string_view::npos) end = alternateNames.size();
    consider(alternateNames.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

OtherNamesFinder::OtherNamesFinder(std::vector<TablePlace> places)
    : _places(std::move(places)), _found(_places.size()), _regionCodes(_places.size()) {
  for (std::size_t i = 0; i < _places.size(); ++i) {
    _byPosition.emplace(std::pair(_places[i].latitude, _places[i].longitude), i);
  }
}

void OtherNamesFinder::scan(std::string_view lines) {
  forEachLine(lines, [&](std::string_view line, std::size_t) {
    const std::optional<ScannedLine> scanned = scanLine(line);
    if (!scanned) return;
    const auto [first, last] = _byPosition.equal_range({scanned->latitude, scanned->longitude});
    for (auto at = first; at != last; ++at) {
      const std::size_t i = at->second;
      if (_found[i] || _places[i].name != scanned->fields[kName]) continue;
      _found[i] =
          typedOtherNames(scanned->fields[kName], scanned->fields[kAsciiName], scanned->fields[kAlternateNames]);
      _regionCodes[i] = std::string(trimmedAscii(scanned->fields[kAdmin1]));
    }
  });
}

std::vector<GeoCity> parseCities500ByLatitude(std::string_view text) {
  // The places' latitudes and lines first, sorted; then each place built once where it belongs.
  // Moving 200,000 built places into order afterwards costs more than parsing them.
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(text.size() / kBytesPerPlace);
  forEachLine(text, [&](std::string_view line, std::size_t start) {
    if (const std::optional<ScannedLine> scanned = scanLine(line)) order.emplace_back(scanned->latitude, start);
  });
  // A line's offset decides ties, so the order is that of a stable sort by latitude.
  std::sort(order.begin(), order.end());
  std::vector<GeoCity> cities;
  cities.reserve(order.size());
  for (const auto& [latitude, start] : order) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    appendCity(*scanLine(line), cities);
  }
  return cities;
}

}  // namespace zentu
