// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/geocoder.h"

#include "shared/country_codes.h"
#include "shared/great_circle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

// The choice is defined by two scans over every city in latitude order. Only cities within
// 50 km can ever be chosen (the nearest beyond 50 km gives nothing; the big-city radius is at
// most 50 km), so a grid that yields every city inside a box around the point, walked in the
// same order with the same comparisons, gives exactly the scans' answer at a fraction of the
// cost: each lookup first tries a 5 km box and widens to 50 km only when nothing lies that near.

namespace zentu {
namespace {

constexpr double kMaxDistanceKm = 50.0;
constexpr double kFirstBoxKm = 5.0;
constexpr double kMinBigCityRadiusKm = 2.0;
constexpr std::int64_t kBigCityPopulation = 100'000;
constexpr std::string_view kSectionFeatureCode = "PPLX";

struct BoroughAlias {
  std::string_view source;
  std::string_view target;
};
constexpr BoroughAlias kBoroughAliases[] = {{"Manhattan|US|NY", "New York City|US|NY"},
                                            {"Brooklyn|US|NY", "New York City|US|NY"},
                                            {"Queens|US|NY", "New York City|US|NY"},
                                            {"The Bronx|US|NY", "New York City|US|NY"},
                                            {"Staten Island|US|NY", "New York City|US|NY"}};

std::string aliasKey(const GeoCity& city) {
  return city.name + "|" + city.countryCode + "|" + city.admin1Code.value_or("");
}

// The name part of an alias key.
std::string_view nameOfKey(std::string_view key) { return key.substr(0, key.find('|')); }

bool isSection(const GeoCity& city) { return city.featureCode == kSectionFeatureCode; }

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

}  // namespace

// Cells of a quarter degree. Only the cells that hold a city are kept, in ascending cell order,
// each with its cities' indices in ascending order: a dense table of all million cells would
// cost more memory than the cities themselves.
class Geocoder::Grid {
 public:
  static constexpr double kCellDegrees = 0.25;
  static constexpr int kRows = 720;      // 180 / 0.25
  static constexpr int kColumns = 1440;  // 360 / 0.25

  Grid(const std::vector<GeoCity>& cities, const std::function<bool(const GeoCity&)>& keep) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cellAndIndex;
    for (std::size_t index = 0; index < cities.size(); ++index) {
      if (keep(cities[index])) {
        cellAndIndex.emplace_back(cellOf(cities[index].latitude, cities[index].longitude),
                                  static_cast<std::uint32_t>(index));
      }
    }
    std::sort(cellAndIndex.begin(), cellAndIndex.end());
    _indices.reserve(cellAndIndex.size());
    for (const auto& [cell, index] : cellAndIndex) {
      if (_cells.empty() || _cells.back() != cell) {
        _cells.push_back(cell);
        _starts.push_back(static_cast<std::uint32_t>(_indices.size()));
      }
      _indices.push_back(index);
    }
    _starts.push_back(static_cast<std::uint32_t>(_indices.size()));
  }

  // Every kept city that may lie within `radiusKm` of the point (and others near it), in
  // ascending index order.
  std::vector<std::uint32_t> near(double latitude, double longitude, double radiusKm) const {
    // A small margin keeps points that rounding in the distance routine puts on the limit.
    const double angle = (radiusKm + 0.01) / kEarthRadiusKm;
    const double south = latitude - degrees(angle);
    const double north = latitude + degrees(angle);
    bool allColumns = south <= -90 || north >= 90;
    double spread = 0;
    if (!allColumns) {
      const double ratio = std::sin(angle) / std::cos(latitude * std::numbers::pi / 180.0);
      allColumns = ratio >= 1 || 2 * degrees(std::asin(ratio)) + 2 * kCellDegrees >= 360;
      if (!allColumns) spread = degrees(std::asin(ratio));
    }
    const int firstColumn = allColumns ? 0 : column(longitude - spread);
    const int lastColumn = allColumns ? kColumns - 1 : column(longitude + spread);
    std::vector<std::uint32_t> found;
    for (int r = row(south); r <= row(north); ++r) {
      const std::uint32_t rowStart = static_cast<std::uint32_t>(r) * kColumns;
      if (firstColumn <= lastColumn) {
        collect(rowStart + firstColumn, rowStart + lastColumn, found);
      } else {  // across the antimeridian
        collect(rowStart + firstColumn, rowStart + kColumns - 1, found);
        collect(rowStart, rowStart + lastColumn, found);
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  static int row(double latitude) {
    return std::clamp(static_cast<int>(std::floor((latitude + 90) / kCellDegrees)), 0, kRows - 1);
  }
  static int column(double longitude) {
    const int raw = static_cast<int>(std::floor((longitude + 180) / kCellDegrees));
    return ((raw % kColumns) + kColumns) % kColumns;
  }
  static std::uint32_t cellOf(double latitude, double longitude) {
    return static_cast<std::uint32_t>(row(latitude)) * kColumns + static_cast<std::uint32_t>(column(longitude));
  }

  // The cities of the occupied cells from `first` to `last`, both included.
  void collect(std::uint32_t first, std::uint32_t last, std::vector<std::uint32_t>& found) const {
    auto cell = std::lower_bound(_cells.begin(), _cells.end(), first);
    for (; cell != _cells.end() && *cell <= last; ++cell) {
      const std::size_t slot = static_cast<std::size_t>(cell - _cells.begin());
      found.insert(found.end(), _indices.begin() + _starts[slot], _indices.begin() + _starts[slot + 1]);
    }
  }

  std::vector<std::uint32_t> _cells;    // occupied cells, ascending
  std::vector<std::uint32_t> _starts;   // where each occupied cell's cities begin in _indices
  std::vector<std::uint32_t> _indices;  // city indices, by cell, ascending within a cell
};

std::string describe(const ReverseGeocodeResult& result) {
  char distance[32];
  std::snprintf(distance, sizeof distance, "%.1f", result.distanceKm);
  return "ReverseGeocodeResult(" + result.name + ", " + result.countryCode + ", dist=" + distance + "km)";
}

Geocoder::Geocoder(std::vector<GeoCity> cities, CountryNames countryNames)
    : _countryNames(std::move(countryNames)) {
  // A table read by parseCities500ByLatitude comes in this order already, and is kept as it is.
  const bool inOrder = std::is_sorted(cities.begin(), cities.end(),
                                      [](const GeoCity& a, const GeoCity& b) { return a.latitude < b.latitude; });
  if (inOrder) {
    _cities = std::move(cities);
  } else {
    // Sorting an order of indices and then moving each city once is far cheaper than sorting the
    // cities themselves, which would move each many times.
    // (latitude, file position) pairs keep the sort in one small array; the position decides
    // ties, so the order is that of a stable sort by latitude.
    std::vector<std::pair<double, std::uint32_t>> order(cities.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = {cities[i].latitude, static_cast<std::uint32_t>(i)};
    std::sort(order.begin(), order.end());
    _cities.reserve(cities.size());
    for (const auto& [latitude, index] : order) _cities.push_back(std::move(cities[index]));
  }
  // Only a city whose name is one of the aliases' can be a borough or the city it stands for;
  // every other one is passed over without building its key.
  const auto mayBeAliased = [](const GeoCity& city) {
    return std::any_of(std::begin(kBoroughAliases), std::end(kBoroughAliases), [&](const BoroughAlias& alias) {
      return city.name == nameOfKey(alias.source) || city.name == nameOfKey(alias.target);
    });
  };
  std::unordered_map<std::string, std::size_t> targets;
  std::vector<std::size_t> aliased;
  for (std::size_t index = 0; index < _cities.size(); ++index) {
    if (!mayBeAliased(_cities[index])) continue;
    aliased.push_back(index);
    const std::string key = aliasKey(_cities[index]);
    const bool isTarget = std::any_of(std::begin(kBoroughAliases), std::end(kBoroughAliases),
                                      [&](const BoroughAlias& alias) { return alias.target == key; });
    if (!isTarget) continue;
    const auto [kept, inserted] = targets.emplace(key, index);
    // The more populous of two cities of the same key; the first in latitude order on a tie.
    if (!inserted && _cities[index].population > _cities[kept->second].population) kept->second = index;
  }
  for (const std::size_t index : aliased) {
    const std::string key = aliasKey(_cities[index]);
    for (const BoroughAlias& alias : kBoroughAliases) {
      if (alias.source != key) continue;
      const auto target = targets.find(std::string(alias.target));
      if (target != targets.end() && _cities[target->second].id != _cities[index].id) {
        _redirects[_cities[index].id] = target->second;
      }
    }
  }
  _placeGrid = std::make_unique<Grid>(_cities, [](const GeoCity& city) { return !isSection(city); });
  _bigCityGrid = std::make_unique<Grid>(
      _cities, [](const GeoCity& city) { return !isSection(city) && city.population >= kBigCityPopulation; });
}

Geocoder Geocoder::fromTsv(std::string_view text) { return Geocoder(parseCities500ByLatitude(text)); }

Geocoder::Geocoder(Geocoder&&) noexcept = default;
Geocoder& Geocoder::operator=(Geocoder&&) noexcept = default;
Geocoder::~Geocoder() = default;

std::size_t Geocoder::redirected(std::size_t index) const {
  const auto redirect = _redirects.find(_cities[index].id);
  return redirect == _redirects.end() ? index : redirect->second;
}

std::optional<std::string> Geocoder::countryNameOf(std::string_view code) const {
  if (_countryNames) return _countryNames(code);
  const std::optional<std::string_view> name = countryName(code);
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::optional<ReverseGeocodeResult> Geocoder::nearest(double latitude, double longitude) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90) return std::nullopt;
  std::optional<std::size_t> nearestIndex;
  double nearestKm = 0;
  for (double boxKm : {kFirstBoxKm, kMaxDistanceKm}) {
    nearestIndex.reset();
    for (std::uint32_t index : _placeGrid->near(latitude, longitude, boxKm)) {
      const GeoCity& city = _cities[index];
      const double km = haversineKm(latitude, longitude, city.latitude, city.longitude);
      if (!nearestIndex || km < nearestKm) {
        nearestIndex = index;
        nearestKm = km;
      }
    }
    // Every city at least as near as this one lies in the box: it is the nearest of all.
    if (nearestIndex && nearestKm <= boxKm) break;
  }
  if (!nearestIndex || nearestKm > kMaxDistanceKm) return std::nullopt;

  std::size_t choice = *nearestIndex;
  double choiceKm = nearestKm;
  const double bigCityRadiusKm = std::clamp(2 * nearestKm, kMinBigCityRadiusKm, kMaxDistanceKm);
  if (nearestKm < bigCityRadiusKm) {
    for (std::uint32_t index : _bigCityGrid->near(latitude, longitude, bigCityRadiusKm)) {
      const GeoCity& city = _cities[index];
      if (city.population <= _cities[choice].population) continue;
      const double km = haversineKm(latitude, longitude, city.latitude, city.longitude);
      if (km <= bigCityRadiusKm) {
        choice = index;
        choiceKm = km;
      }
    }
  }
  if (const std::size_t target = redirected(choice); target != choice) {
    choice = target;
    choiceKm = haversineKm(latitude, longitude, _cities[choice].latitude, _cities[choice].longitude);
  }
  const GeoCity& city = _cities[choice];
  return ReverseGeocodeResult{city.name,      city.countryCode, countryNameOf(city.countryCode), city.latitude,
                              city.longitude, choiceKm,         city.timeZone};
}

}  // namespace zentu
