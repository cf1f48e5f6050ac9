// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/great_circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zentu {
namespace {

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double sinLat = std::sin(radians(lat2 - lat1) / 2);
  const double sinLon = std::sin(radians(lon2 - lon1) / 2);
  double a = sinLat * sinLat + std::cos(radians(lat1)) * std::cos(radians(lat2)) * sinLon * sinLon;
  // Rounding can take `a` a hair outside [0, 1] for antipodal or identical points.
  a = std::clamp(a, 0.0, 1.0);
  return 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a)) * kEarthRadiusKm;
}

}  // namespace zentu
