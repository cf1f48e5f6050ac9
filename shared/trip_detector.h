// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds trips in a library's time line: home is where photos are taken week after week;
// photos taken more than 30 km from it, cut at long pauses, make trips when there are enough
// of them, together with the photos without a position taken meanwhile. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentu {

struct TripTimelineItem {
  std::int64_t mediaId = 0;
  std::int64_t dateUnix = 0;  // the item's time in Unix seconds
  std::optional<double> lat;
  std::optional<double> lon;
};

struct DetectedTrip {
  std::int64_t start = 0;  // the time of its first item
  std::int64_t end = 0;    // the time of its last item
  std::vector<std::int64_t> mediaIds;  // in time order
  std::optional<std::pair<double, double>> centroid;  // mean latitude and longitude

  bool operator==(const DetectedTrip&) const = default;
};

// "DetectedTrip(start=..., end=..., count=..., centroid=...)".
std::string describe(const DetectedTrip& trip);

struct TripDetectionParameters {
  double homeThresholdKm = 30.0;  // farther than this (strictly) from home is away
  int gapHours = 48;              // a longer pause (strictly) between away items ends a run
  int minGpsPhotosPerTrip = 3;    // positioned items a run needs
  int minPhotosPerTrip = 5;       // items a trip needs once items without position are added
  int attachPadHours = 6;         // how far before and after a run items without position join it
};

// The trips of a time line, in time order. Nothing for an empty time line, one whose home
// cannot be told (no cell with photos of two different weeks), or one never away from home.
std::vector<DetectedTrip> detectTrips(std::vector<TripTimelineItem> items, const TripDetectionParameters& parameters = {});

}  // namespace zentu
