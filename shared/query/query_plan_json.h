// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The JSON form of a search plan: the answer of the cloud's query decomposition, and what tools
// read and write.
//
// The reader is tolerant about numbers and lists (an unusable value reads as absent; a number may
// come as its text) and strict about texts (a value of the wrong kind fails the whole read),
// because a half-understood plan must not run as if it were understood. The writer writes only
// what is set, in a fixed order of keys.

#include "shared/query/query_plan.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zentu::query {

// Reads a plan object; a value that is not an object reads as the empty plan (source cloud).
// Throws JsonFormatError (shared/json_reading.h) for a semantic query without a usable term, and
// JsonTypeError for a text field holding another kind.
QueryPlan planFromJson(const nlohmann::ordered_json& value);
// Writes only the keys that hold something, in a fixed order; "decomposition_source" always.
nlohmann::ordered_json planToJson(const QueryPlan& plan);

// The filters alone, as a plan's "structured_filters" holds them: an object (anything else reads
// as no filter), read and written as in a plan; written as null when empty.
StructuredFilters filtersFromJson(const nlohmann::ordered_json& value);
nlohmann::ordered_json filtersToJson(const StructuredFilters& filters);

// The wire names of SortBy: "relevance", "blur_score", "date", "file_size".
std::string_view sortByWireName(SortBy by);
// "blur_score", "date" and "file_size" give their members; anything else, absent included,
// gives relevance.
SortBy sortByFromWire(const std::optional<std::string>& wire);

}  // namespace zentu::query
