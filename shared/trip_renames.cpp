// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/trip_renames.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace zentu {

// Matches new trips to earlier ones by the photos they share, and carries user-given names along
// those matches. continuedTrips maps each photo id to its earlier trip, counts shared photos per
// pair of trips, sorts the pairs and hands them out greedily; carriedTripNames runs it on the
// renamed trips and turns the resulting indices into names.
std::vector<std::optional<std::size_t>> continuedTrips(const std::vector<std::vector<std::int64_t>>& earlier,
                                                       const std::vector<std::vector<std::int64_t>>& newTrips) {
  // A photo belongs to one trip of a detection run, and so to at most one earlier trip.
  std::unordered_map<std::int64_t, std::size_t> renamedOf;
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    // emplace keeps an existing entry, so an id listed twice counts for the first trip holding it.
    for (const std::int64_t id : earlier[i]) renamedOf.emplace(id, i);
  }
  struct Pair {
    std::size_t shared;
    std::size_t renamedIndex;
    std::size_t newIndex;
  };
  std::vector<Pair> pairs;
  for (std::size_t j = 0; j < newTrips.size(); ++j) {
    std::unordered_map<std::size_t, std::size_t> counts;
    for (const std::int64_t id : newTrips[j]) {
      if (const auto found = renamedOf.find(id); found != renamedOf.end()) ++counts[found->second];
    }
    for (const auto& [i, shared] : counts) pairs.push_back({shared, i, j});
  }
  // Swapping a and b for shared puts larger counts first. No two pairs have the same two indices,
  // so the order is total and the hash map's iteration order cannot affect the result.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return std::tuple(b.shared, a.renamedIndex, a.newIndex) < std::tuple(a.shared, b.renamedIndex, b.newIndex);
  });
  std::vector<std::optional<std::size_t>> continued(newTrips.size());
  std::vector<bool> given(earlier.size(), false);
  // If earlier trip 0 shares 5 photos with new trip 0 and 4 with new trip 1, it goes to new trip
  // 0, and new trip 1 stays open for another earlier trip.
  for (const Pair& pair : pairs) {
    if (given[pair.renamedIndex] || continued[pair.newIndex]) continue;
    given[pair.renamedIndex] = true;
    continued[pair.newIndex] = pair.renamedIndex;
  }
  return continued;
}

std::vector<std::optional<std::string>> carriedTripNames(const std::vector<RenamedTrip>& renamed,
                                                         const std::vector<std::vector<std::int64_t>>& newTrips) {
  // Keeps the order of renamed, so that an index returned by continuedTrips also finds the name.
  std::vector<std::vector<std::int64_t>> earlier;
  earlier.reserve(renamed.size());
  for (const RenamedTrip& trip : renamed) earlier.push_back(trip.mediaIds);
  std::vector<std::optional<std::string>> names;
  names.reserve(newTrips.size());
  for (const std::optional<std::size_t>& from : continuedTrips(earlier, newTrips)) {
    names.push_back(from ? std::optional<std::string>(renamed[*from].userName) : std::nullopt);
  }
  return names;
}

}  // namespace zentu
