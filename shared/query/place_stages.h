// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parser stages that read the places the user's library knows by name: the places its items
// were resolved to and the entity clusters found in captions. The place stage also notices a
// place the library does not know and records it as an unavailable dimension, which tells the
// caller that a local parse is likely to miss. The people and trip stages are in their own files.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string>
#include <vector>

namespace zentu::query {

inline constexpr const char* kUnrecognizedLocation = "unrecognized_location";

// At most one place: the longest run of words (4, then 3, 2, 1) that is a resolved city, a
// country of the library, a region of the library (its cities), any country, or a continent or
// a part of the world ("Southern Europe") of the library (its cities), with a "from", "in",
// "at" or "near" before it. Countries, regions, continents and parts of the world are also read
// by their names in other languages and scripts ("Italien", "日本", "Cataluña"), with or
// without accents. A name that is only a part of a city's name ("gold" of "Gold Coast"), or a
// whole name that another stage reads as a word ("orange"), counts only when written as a name.
// When none is found, a capitalised word after such a preposition flags "unrecognized_location".
void runStage2Location(ParseState& state, const ParserContext& context);

// Every name the place stage reads with this library, folded as it folds the query (a region's
// name in the form the query's words take, "washington d.c"), each once and in ascending order:
// the library's cities and their other names, its countries, regions, continents and parts of
// the world with their names in other languages, and every country of the country table with
// the other names people give them (in other languages for the library's countries only).
std::vector<std::string> placeVocabulary(const ParserContext& context);

// The library's entity clusters that the query's words name, directly or through a synonym
// ("puppies" names the cluster "dog"). Consumes nothing: the words still feed the semantic
// search.
void runStage2dEntityClusters(ParseState& state, const ParserContext& context);

}  // namespace zentu::query
