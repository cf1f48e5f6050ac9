#pragma once

// The parser stages that read the places the user's library knows by name: the places its items
// were resolved to and the entity clusters found in captions. The place stage also notices a
// place the library does not know and records it as an unavailable dimension, which tells the
// caller that a local parse is likely to miss. The people and trip stages are in their own files.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

namespace zentu::query {

inline constexpr const char* kUnrecognizedLocation = "unrecognized_location";

// At most one place: the longest run of words (3, then 2, then 1) that is a resolved city, a
// country of the library or any country, with a "from", "in", "at" or "near" before it. When
// none is found, a capitalised word after such a preposition flags "unrecognized_location".
void runStage2Location(ParseState& state, const ParserContext& context);

// The library's entity clusters that the query's words name, directly or through a synonym
// ("puppies" names the cluster "dog"). Consumes nothing: the words still feed the semantic
// search.
void runStage2dEntityClusters(ParseState& state, const ParserContext& context);

}  // namespace zentu::query
