#include "shared/trip_renames.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace zentu {

std::vector<std::optional<std::string>> carriedTripNames(const std::vector<RenamedTrip>& renamed,
                                                         const std::vector<std::vector<std::int64_t>>& newTrips) {
  // A photo belongs to one trip of a detection run, and so to at most one renamed trip.
  std::unordered_map<std::int64_t, std::size_t> renamedOf;
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    for (const std::int64_t id : renamed[i].mediaIds) renamedOf.emplace(id, i);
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
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return std::tuple(b.shared, a.renamedIndex, a.newIndex) < std::tuple(a.shared, b.renamedIndex, b.newIndex);
  });
  std::vector<std::optional<std::string>> names(newTrips.size());
  std::vector<bool> given(renamed.size(), false);
  for (const Pair& pair : pairs) {
    if (given[pair.renamedIndex] || names[pair.newIndex]) continue;
    given[pair.renamedIndex] = true;
    names[pair.newIndex] = renamed[pair.renamedIndex].userName;
  }
  return names;
}

}  // namespace zentu
