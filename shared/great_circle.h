// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Distances on the Earth's surface: the one haversine routine every place, trip and radius
// test of the library uses, so that they agree on which side of a limit a point falls.

namespace zentu {

inline constexpr double kEarthRadiusKm = 6371.0;

// The great-circle distance in kilometres between two points given in degrees.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

}  // namespace zentu
