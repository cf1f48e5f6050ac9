// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/trip_detector.h"

#include "shared/great_circle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace zentu {
namespace {

constexpr std::int64_t kSecondsPerWeek = 604'800;
// About 5.6 km from south to north; from west to east a cell gets narrower away from the equator.
constexpr double kCellDegrees = 0.05;

using Cell = std::pair<std::int64_t, std::int64_t>;

// Floor, not a plain cast, keeps cells equal around zero: -0.01 goes to cell -1 and 0.01 to cell
// 0, where a cast would put both in 0. Latitude 48.86 divided by 0.05 is 977.2, so it falls in
// cell 977.
Cell cellOf(double lat, double lon) {
  return {static_cast<std::int64_t>(std::floor(lat / kCellDegrees)),
          static_cast<std::int64_t>(std::floor(lon / kCellDegrees))};
}

bool hasPosition(const TripTimelineItem& item) { return item.lat && item.lon; }

// The mean position of the cell with photos in the most distinct weeks (the first seen on a
// tie); nothing when that cell has photos of fewer than two weeks.
std::optional<std::pair<double, double>> detectHome(const std::vector<TripTimelineItem>& items) {
  std::map<Cell, std::size_t> order;  // cell to its place in first-seen order
  std::vector<std::set<std::int64_t>> weeks;
  for (const TripTimelineItem& item : items) {
    if (!hasPosition(item)) continue;
    // Offers the next free index; emplace ignores it when the cell is known. A new cell must get
    // its empty set right away, so that the index points at an entry of weeks.
    const auto [seen, added] = order.emplace(cellOf(*item.lat, *item.lon), weeks.size());
    if (added) weeks.emplace_back();
    // A set counts a week once however many photos it has, so 500 photos from one week weigh less
    // than one photo in each of two weeks.
    weeks[seen->second].insert(item.dateUnix / kSecondsPerWeek);
  }
  if (weeks.empty()) return std::nullopt;
  std::size_t home = 0;
  for (std::size_t cell = 1; cell < weeks.size(); ++cell) {
    if (weeks[cell].size() > weeks[home].size()) home = cell;
  }
  if (weeks[home].size() < 2) return std::nullopt;
  double latSum = 0, lonSum = 0;
  std::size_t count = 0;
  for (const TripTimelineItem& item : items) {
    // The second pass repeats the same cell arithmetic, so the lookup finds each positioned item.
    // The chosen cell has at least one, which keeps count above zero.
    if (!hasPosition(item) || order.at(cellOf(*item.lat, *item.lon)) != home) continue;
    latSum += *item.lat;
    lonSum += *item.lon;
    ++count;
  }
  return std::pair{latSum / static_cast<double>(count), lonSum / static_cast<double>(count)};
}

std::optional<std::pair<double, double>> centroidOf(const std::vector<const TripTimelineItem*>& items) {
  double latSum = 0, lonSum = 0;
  std::size_t count = 0;
  for (const TripTimelineItem* item : items) {
    if (!hasPosition(*item)) continue;
    latSum += *item->lat;
    lonSum += *item->lon;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return std::pair{latSum / static_cast<double>(count), lonSum / static_cast<double>(count)};
}

}  // namespace

std::string describe(const DetectedTrip& trip) {
  std::string centroid = "null";
  if (trip.centroid) {
    char text[64];
    // %g keeps six significant digits, so 48.856614 prints as 48.8566.
    std::snprintf(text, sizeof text, "(%g, %g)", trip.centroid->first, trip.centroid->second);
    centroid = text;
  }
  return "DetectedTrip(start=" + std::to_string(trip.start) + ", end=" + std::to_string(trip.end) +
         ", count=" + std::to_string(trip.mediaIds.size()) + ", centroid=" + centroid + ")";
}

std::vector<DetectedTrip> detectTrips(std::vector<TripTimelineItem> items, const TripDetectionParameters& parameters) {
  if (items.empty()) return {};
  // Stable: items of the same time keep the store's order (by media id).
  std::stable_sort(items.begin(), items.end(),
                   [](const TripTimelineItem& a, const TripTimelineItem& b) { return a.dateUnix < b.dateUnix; });
  // Runs on the sorted items, so "first seen" in a tie between cells means the earliest
  // photographed.
  const std::optional<std::pair<double, double>> home = detectHome(items);
  if (!home) return {};

  std::vector<const TripTimelineItem*> away;
  std::vector<const TripTimelineItem*> unpositioned;
  // The lists below hold pointers into items, which must not be sorted or resized from here on.
  for (const TripTimelineItem& item : items) {
    if (!hasPosition(item)) {
      unpositioned.push_back(&item);
    } else if (haversineKm(home->first, home->second, *item.lat, *item.lon) > parameters.homeThresholdKm) {
      away.push_back(&item);
    }
  }
  if (away.empty()) return {};

  std::vector<std::vector<const TripTimelineItem*>> runs;
  const std::int64_t gapSeconds = static_cast<std::int64_t>(parameters.gapHours) * 3600;
  for (const TripTimelineItem* item : away) {
    // The gap is measured from the previous away photo, not from the start of the run, so a trip
    // may last for weeks. With gapHours at 48, a pause of exactly 172,800 seconds stays in the run
    // and one second more opens a new one. Photos near home are not in this list and do not split
    // a run.
    if (runs.empty() || item->dateUnix - runs.back().back()->dateUnix > gapSeconds) runs.emplace_back();
    runs.back().push_back(item);
  }

  const std::int64_t padSeconds = static_cast<std::int64_t>(parameters.attachPadHours) * 3600;
  std::vector<DetectedTrip> trips;
  for (const std::vector<const TripTimelineItem*>& run : runs) {
    // Counts positioned photos alone, before any others are attached.
    if (run.size() < static_cast<std::size_t>(parameters.minGpsPhotosPerTrip)) continue;
    const std::int64_t from = run.front()->dateUnix - padSeconds;
    const std::int64_t to = run.back()->dateUnix + padSeconds;
    std::vector<const TripTimelineItem*> members = run;
    for (const TripTimelineItem* item : unpositioned) {
      // Both ends are included. An item is not used up when it is attached, so it can join two
      // trips whose padded spans overlap.
      if (item->dateUnix >= from && item->dateUnix <= to) members.push_back(item);
    }
    if (members.size() < static_cast<std::size_t>(parameters.minPhotosPerTrip)) continue;
    // By time; items of one time in the time line's own order (the pointers follow it).
    std::sort(members.begin(), members.end(), [](const TripTimelineItem* a, const TripTimelineItem* b) {
      return a->dateUnix != b->dateUnix ? a->dateUnix < b->dateUnix : a < b;
    });
    DetectedTrip trip;
    // Taken from the sorted members, so an attached photo without a position can move the start or
    // end beyond the run itself.
    trip.start = members.front()->dateUnix;
    trip.end = members.back()->dateUnix;
    for (const TripTimelineItem* member : members) trip.mediaIds.push_back(member->mediaId);
    // Attached photos without a position are skipped in the mean, so they add to the count of the
    // trip but not to its place.
    trip.centroid = centroidOf(members);
    trips.push_back(std::move(trip));
  }
  return trips;
}

}  // namespace zentu
