// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Canon or Nikon", "screenshots and videos", "Italy or Spain", "2022 Canon or Fuji": things of one
// kind joined by "or" or "and" are alternatives, since an item has one camera, one kind, one
// place, one day. Each part of the query between the joining words is read on its own; what the
// parts name of the same kind becomes a list of alternatives, and what only one part names holds
// for all ("2022" for both cameras), as does what the part naming a kind leaves out ("photos from
// Kyoto or Lisbon": no screenshots from either). People are the exception: "Anna and Ben" asks
// for both on one photo, and the people stage reads that itself. A year said once after months or
// seasons ("May or June 2019") holds for each of them.

#include "shared/query/query_plan.h"

#include <optional>
#include <vector>

namespace zentu::query {

// The filters of the parts joined, or nothing when no two parts name something of the same kind
// (or a part names nothing): then the parts are read together, as one query. A part that is only
// alternatives of its own ("the 5D" of two models) counts as each of them.
std::optional<StructuredFilters> joinedAlternatives(const std::vector<StructuredFilters>& parts);

// The filters as one plan per alternative: what holds for all with each alternative's own
// filters; the filters themselves when they have no alternatives.
std::vector<StructuredFilters> eachAlternative(const StructuredFilters& filters);

}  // namespace zentu::query
