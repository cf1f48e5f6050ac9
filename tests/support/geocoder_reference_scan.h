// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The reverse geocoder's choice made the plain way, as two scans over the cities in latitude
// order, against which the geocoder's index is checked (tests) and timed (bench).
//
// Only the cities of the latitude band within 50 km of the point are visited, and of those only
// the ones whose straight-line (chord) distance may be within 50 km get the exact distance: a
// city outside either bound is more than 50 km away and can neither be the nearest city that is
// named nor a big city within the second scan's radius (at most 50 km), so both shortcuts leave
// the scans' answer unchanged while making a check of hundreds of thousands of points affordable.

#include "shared/geocoder.h"
#include "shared/great_circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace zentu::testing_support {

struct UnitVector {
  double x, y, z;
};

inline UnitVector unitVector(double latitude, double longitude) {
  const double lat = latitude * std::numbers::pi / 180.0;
  const double lon = longitude * std::numbers::pi / 180.0;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

class ReferenceGeocoder {
 public:
  explicit ReferenceGeocoder(const Geocoder& geocoder) : _geocoder(geocoder) {
    for (const GeoCity& city : geocoder.cities()) _vectors.push_back(unitVector(city.latitude, city.longitude));
  }

  std::optional<ReverseGeocodeResult> nearest(double latitude, double longitude) const {
    const std::vector<GeoCity>& cities = _geocoder.cities();
    // Half a kilometre beyond the limit: far more than any rounding of the distance routine.
    constexpr double kSafeKm = 50.5;
    const double bandDegrees = kSafeKm / kEarthRadiusKm * 180.0 / std::numbers::pi;
    const std::size_t first = static_cast<std::size_t>(
        std::lower_bound(cities.begin(), cities.end(), latitude - bandDegrees,
                         [](const GeoCity& city, double lat) { return city.latitude < lat; }) -
        cities.begin());
    const std::size_t last = static_cast<std::size_t>(
        std::upper_bound(cities.begin(), cities.end(), latitude + bandDegrees,
                         [](double lat, const GeoCity& city) { return lat < city.latitude; }) -
        cities.begin());
    const UnitVector point = unitVector(latitude, longitude);
    const double maxChord = 2 * std::sin(kSafeKm / kEarthRadiusKm / 2);
    auto mayBeNear = [&](std::size_t index) {
      const UnitVector& other = _vectors[index];
      const double dx = point.x - other.x, dy = point.y - other.y, dz = point.z - other.z;
      return dx * dx + dy * dy + dz * dz <= maxChord * maxChord;
    };

    // First scan: the nearest city that is not a section of another; a later one only when nearer.
    std::optional<std::size_t> nearest;
    double nearestKm = 0;
    for (std::size_t index = first; index < last; ++index) {
      if (!mayBeNear(index) || cities[index].featureCode == "PPLX") continue;
      const double km = haversineKm(latitude, longitude, cities[index].latitude, cities[index].longitude);
      if (!nearest || km < nearestKm) {
        nearest = index;
        nearestKm = km;
      }
    }
    if (!nearest || nearestKm > 50) return std::nullopt;

    // Second scan: a city of 100,000 or more that outnumbers the choice so far, within r.
    std::size_t choice = *nearest;
    double choiceKm = nearestKm;
    const double r = std::clamp(2 * nearestKm, 2.0, 50.0);
    if (nearestKm < r) {
      for (std::size_t index = first; index < last; ++index) {
        const GeoCity& city = cities[index];
        if (city.population < 100'000 || !mayBeNear(index) || city.featureCode == "PPLX") continue;
        const double km = haversineKm(latitude, longitude, city.latitude, city.longitude);
        if (city.population > cities[choice].population && km <= r) {
          choice = index;
          choiceKm = km;
        }
      }
    }
    if (const std::size_t target = _geocoder.redirected(choice); target != choice) {
      choice = target;
      choiceKm = haversineKm(latitude, longitude, cities[choice].latitude, cities[choice].longitude);
    }
    const GeoCity& city = cities[choice];
    return ReverseGeocodeResult{city.name,     city.countryCode, _geocoder.countryNameOf(city.countryCode),
                                city.latitude, city.longitude,   choiceKm,
                                city.timeZone};
  }

 private:
  const Geocoder& _geocoder;
  std::vector<UnitVector> _vectors;
};

}  // namespace zentu::testing_support
