#include "shared/geonames_parser.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zentu {
namespace {

// The columns read (from 0); the others are never looked at.
constexpr std::size_t kId = 0, kName = 1, kLatitude = 4, kLongitude = 5, kFeatureCode = 7, kCountryCode = 8,
                      kAdmin1 = 10, kPopulation = 14;
constexpr std::size_t kFieldsNeeded = 15;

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

std::optional<GeoCity> parseLine(std::string_view line) {
  std::array<std::string_view, kFieldsNeeded> fields;
  std::size_t count = 0;
  for (std::size_t start = 0; count < kFieldsNeeded;) {
    const std::size_t tab = line.find('\t', start);
    fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count < kFieldsNeeded) return std::nullopt;
  const std::optional<std::int64_t> id = parseInteger(fields[kId]);
  const std::optional<std::int64_t> population = parseInteger(fields[kPopulation]);
  const std::optional<double> latitude = parseDecimal(fields[kLatitude]);
  const std::optional<double> longitude = parseDecimal(fields[kLongitude]);
  if (!id || !population || !latitude || !longitude) return std::nullopt;
  // A position off the globe can only come from damage; the geocoder's grid has no cell for it.
  if (std::abs(*latitude) > 90 || std::abs(*longitude) > 180) return std::nullopt;
  GeoCity city;
  city.id = *id;
  city.name = std::string(fields[kName]);
  city.latitude = *latitude;
  city.longitude = *longitude;
  city.featureCode = std::string(fields[kFeatureCode]);
  city.countryCode = std::string(fields[kCountryCode]);
  if (!fields[kAdmin1].empty()) city.admin1Code = std::string(fields[kAdmin1]);
  city.population = *population;
  return city;
}

}  // namespace

std::string describe(const GeoCity& city) {
  char position[64];
  std::snprintf(position, sizeof position, "(%g, %g)", city.latitude, city.longitude);
  return "GeoCity(" + std::to_string(city.id) + ", " + city.name + ", " + city.countryCode + ", " + position +
         ", pop=" + std::to_string(city.population) + ")";
}

std::vector<GeoCity> parseCities500(std::string_view text) {
  std::vector<GeoCity> cities;
  // The real table has about 200,000 places in 32 MB: one place per ~160 bytes.
  cities.reserve(text.size() / 160);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.starts_with('#')) continue;
    if (std::optional<GeoCity> city = parseLine(line)) cities.push_back(std::move(*city));
  }
  return cities;
}

}  // namespace zentu
