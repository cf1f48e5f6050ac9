// SPDX-License-Identifier: GPL-3.0-or-later
// The reverse geocoder on the real GeoNames table (32 MB, about 200,000 places): loading the file
// and building the index (goal under 300 ms), and one lookup (goal: a median under 20 us), next to
// the same lookups made by two plain scans over every place, measured in the same run.

#include "bench/support/bench_timing.h"
#include "shared/geocoder.h"
#include "shared/great_circle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace {

using namespace zentu;
using namespace zentu::bench;

std::string readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The choice made by two scans over every place in latitude order, without any index.
std::optional<std::string> plainScan(const Geocoder& geocoder, double lat, double lon) {
  const std::vector<GeoCity>& cities = geocoder.cities();
  const GeoCity* nearest = nullptr;
  double nearestKm = 0;
  for (const GeoCity& city : cities) {
    if (city.featureCode == "PPLX") continue;
    const double km = haversineKm(lat, lon, city.latitude, city.longitude);
    if (!nearest || km < nearestKm) {
      nearest = &city;
      nearestKm = km;
    }
  }
  if (!nearest || nearestKm > 50) return std::nullopt;
  const GeoCity* choice = nearest;
  const double r = std::clamp(2 * nearestKm, 2.0, 50.0);
  if (nearestKm < r) {
    for (const GeoCity& city : cities) {
      if (city.featureCode == "PPLX") continue;
      if (city.population >= 100'000 && city.population > choice->population &&
          haversineKm(lat, lon, city.latitude, city.longitude) <= r) {
        choice = &city;
      }
    }
  }
  return cities[geocoder.redirected(static_cast<std::size_t>(choice - cities.data()))].name;
}

}  // namespace

int main() {
  const std::string text = readFile(ZENTU_GEONAMES_TABLE);
  check(text.size() > 1'000'000, "the GeoNames table is missing (run scripts/setup)");
  std::optional<Geocoder> geocoder;
  // The application builds the geocoder only when it holds none (it drops one after five idle
  // minutes), so each load starts without one; releasing the previous one is timed apart.
  double loadMs = 0;
  double releaseMs = 0;
  {
    std::vector<double> loads;
    std::vector<double> releases;
    for (int i = 0; i < 6; ++i) {
      releases.push_back(elapsedMs([&] { geocoder.reset(); }));
      loads.push_back(elapsedMs([&] { geocoder.emplace(Geocoder::fromTsv(text)); }));
    }
    // The first load is the warm-up run.
    loads.erase(loads.begin());
    releases.erase(releases.begin());
    std::sort(loads.begin(), loads.end());
    std::sort(releases.begin(), releases.end());
    loadMs = loads[loads.size() / 2];
    releaseMs = releases[releases.size() / 2];
  }
  const double readMs = medianMs(5, [&] { check(readFile(ZENTU_GEONAMES_TABLE).size() == text.size(), "read"); });
  std::printf("places: %zu\n", geocoder->cities().size());
  std::printf("parse and index the table: %.1f ms (goal 300 ms); reading the file alone: %.1f ms; releasing a "
              "loaded geocoder: %.1f ms\n",
              loadMs, readMs, releaseMs);

  // Points where photos are taken: near places of the table, half of them within a few km.
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::size_t> anyCity(0, geocoder->cities().size() - 1);
  std::uniform_real_distribution<double> offset(-0.3, 0.3);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < 20'000; ++i) {
    const GeoCity& city = geocoder->cities()[anyCity(random)];
    const double scale = i % 2 == 0 ? 0.1 : 1.0;
    points.emplace_back(std::clamp(city.latitude + scale * offset(random), -90.0, 90.0),
                        std::remainder(city.longitude + scale * offset(random), 360.0));
  }
  std::vector<double> lookupUs;
  for (const auto& [lat, lon] : points) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<ReverseGeocodeResult> result = geocoder->nearest(lat, lon);
    lookupUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    check(!result || !result->name.empty(), "a place without a name");
  }
  std::sort(lookupUs.begin(), lookupUs.end());
  std::printf("one lookup (%zu points near places): median %.1f us, p99 %.1f us, worst %.1f us (goal: median 20 us)\n",
              lookupUs.size(), lookupUs[lookupUs.size() / 2], lookupUs[lookupUs.size() * 99 / 100], lookupUs.back());

  std::vector<double> scanUs;
  for (std::size_t i = 0; i < 200; ++i) {
    const auto& [lat, lon] = points[i];
    std::optional<std::string> scanned;
    scanUs.push_back(1000 * elapsedMs([&] { scanned = plainScan(*geocoder, lat, lon); }));
    const std::optional<ReverseGeocodeResult> indexed = geocoder->nearest(lat, lon);
    check(scanned == (indexed ? std::optional(indexed->name) : std::nullopt), "the index and the scans disagree");
  }
  std::sort(scanUs.begin(), scanUs.end());
  std::printf("reference: the same lookup by two plain scans over every place: median %.0f us (%zu points)\n",
              scanUs[scanUs.size() / 2], scanUs.size());
  return 0;
}
