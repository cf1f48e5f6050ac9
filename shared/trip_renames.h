// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Trips are detected anew as a whole set, and a trip the user renamed must keep the name the
// user gave it, and every trip the id a page or a menu may still hold. A new trip is the earlier
// one it shares the most photos with: each earlier trip hands its name, or its id, to at most one
// new trip, and each new trip takes at most one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentu {

struct RenamedTrip {
  std::string userName;
  std::vector<std::int64_t> mediaIds;
};

// For each of `newTrips` (its media ids), the index of the one of `earlier` (their media ids) it
// continues, or none, matched as carriedTripNames matches names.
std::vector<std::optional<std::size_t>> continuedTrips(const std::vector<std::vector<std::int64_t>>& earlier,
                                                       const std::vector<std::vector<std::int64_t>>& newTrips);

// For each of `newTrips` (its media ids), the user's name it keeps, or none. The pairs that share
// the most photos are matched first; of pairs that share as many, the earlier renamed trip, then
// the earlier new trip. A new trip that shares no photo with a renamed one keeps no name.
std::vector<std::optional<std::string>> carriedTripNames(const std::vector<RenamedTrip>& renamed,
                                                         const std::vector<std::vector<std::int64_t>>& newTrips);

}  // namespace zentu
