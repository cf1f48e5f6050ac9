// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Offline reverse geocoding: a GPS position to the name of a nearby town or city, its country
// code and English country name, from the GeoNames table of populated places.

#include "shared/geonames_parser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentu {

struct ReverseGeocodeResult {
  std::string name;
  std::string countryCode;
  std::optional<std::string> countryName;  // absent when the country table lacks the code
  double latitude = 0;                     // of the chosen city, not of the queried point
  double longitude = 0;
  double distanceKm = 0;                   // from the queried point to the chosen city
  std::string timeZone;                    // the chosen city's IANA name; empty when the table has none

  bool operator==(const ReverseGeocodeResult&) const = default;
};

// "ReverseGeocodeResult(name, CC, dist=12.3km)".
std::string describe(const ReverseGeocodeResult& result);

class Geocoder {
 public:
  using CountryNames = std::function<std::optional<std::string>(std::string_view code)>;

  // Sorts the cities by latitude (the order that decides ties), records the borough redirects
  // and builds the spatial index. `countryNames` defaults to the shared country table.
  explicit Geocoder(std::vector<GeoCity> cities, CountryNames countryNames = {});
  static Geocoder fromTsv(std::string_view text);

  Geocoder(Geocoder&&) noexcept;
  Geocoder& operator=(Geocoder&&) noexcept;
  ~Geocoder();

  // The place for a point: the nearest city within 50 km that is not a section of another
  // ("PPLX"), unless a city of at least 100,000 people that outnumbers it lies within twice
  // that distance (between 2 and 50 km), in which case the most populous such city; a borough
  // is then named by its city. Nothing beyond 50 km, for an empty table or a point off the globe.
  std::optional<ReverseGeocodeResult> nearest(double latitude, double longitude) const;

  // The cities in the order every choice walks them (ascending latitude, file order on a tie).
  const std::vector<GeoCity>& cities() const { return _cities; }
  // The city that stands for `index` in results (a borough's city), as an index.
  std::size_t redirected(std::size_t index) const;
  std::optional<std::string> countryNameOf(std::string_view code) const;

 private:
  class Grid;

  std::vector<GeoCity> _cities;
  CountryNames _countryNames;
  std::unordered_map<std::int64_t, std::size_t> _redirects;  // a borough's GeoNames id to its city's index
  std::unique_ptr<Grid> _placeGrid;    // every city that is not a "PPLX"
  std::unique_ptr<Grid> _bigCityGrid;  // of those, the ones of at least 100,000 people
};

}  // namespace zentu
