#pragma once

// "Canon or Nikon", "screenshots and videos", "Italy or Spain", "2022 Canon or Fuji": things of one
// kind joined by "or" or "and" are alternatives, since an item has one camera, one kind, one
// place, one day. Each part of the query between the joining words is read on its own; what the
// parts name of the same kind becomes a list of alternatives, and what only one part names holds
// for all ("2022" for both cameras). People are the exception: "Anna and Ben" asks for both on one
// photo, and the people stage reads that itself. A year said once after months or seasons ("May
// or June 2019") holds for each of them.

#include "shared/query/query_plan.h"

#include <optional>
#include <vector>

namespace zentu::query {

// The filters of the parts joined, or nothing when no two parts name something of the same kind
// (or a part names nothing): then the parts are read together, as one query.
std::optional<StructuredFilters> joinedAlternatives(const std::vector<StructuredFilters>& parts);

}  // namespace zentu::query
