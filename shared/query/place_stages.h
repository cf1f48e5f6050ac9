#pragma once

// The parser stages that read what the user's own library knows by name: the places its items
// were resolved to, the named people, the detected trips and the entity clusters found in
// captions. The parser runs them in this order, after the date stage. The place and people
// stages also notice a place or a person the library does not know and record it as an
// unavailable dimension, which tells the caller that a local parse is likely to miss.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string>
#include <vector>

namespace zentu::query {

inline constexpr const char* kUnrecognizedLocation = "unrecognized_location";
inline constexpr const char* kUnnamedPerson = "unnamed_person";

// At most one place: the longest run of words (4, then 3, 2, 1) that is a resolved city, a
// country of the library, a region of the library (its cities), any country or a continent of
// the library (its cities), with a "from", "in", "at" or "near" before it. A name that is only
// a part of a city's name ("gold" of "Gold Coast"), or a whole name that another stage reads as
// a word ("orange"), counts only when written as a name. When none is found, a capitalised word
// after such a preposition flags "unrecognized_location".
void runStage2Location(ParseState& state, const ParserContext& context);

// Every name the place stage reads with this library, folded as it folds the query (a region's
// name in the form the query's words take, "le-de-france"), each once and in ascending order: the library's cities and their other names, its countries, regions
// and continents, and every country of the country table with the other names people give them.
std::vector<std::string> placeVocabulary(const ParserContext& context);

// The named people said in the query, two-word names before one-word ones; "with" is left for
// later stages. A capitalised word after "of" or "with" that no named person took flags
// "unnamed_person".
void runStage2bPeople(ParseState& state, const ParserContext& context);

// The trip whose name (without its bracketed dates) stands in the query; of several, one within
// the query's dates, then the one that started last.
void runStage2cTrip(ParseState& state, const ParserContext& context);

// The same, before the place stage, for a query that says "trip" (or "vacation", "holiday"...):
// "the Lisbon trip" is the trip, not every photo taken in Lisbon. The trip word goes with it.
// When no trip's name stands in the query, the word asks for the items of any trip.
void runStageTripByWord(ParseState& state, const ParserContext& context);

// The library's entity clusters that the query's words name, directly or through a synonym
// ("puppies" names the cluster "dog"). Consumes nothing: the words still feed the semantic
// search.
void runStage2dEntityClusters(ParseState& state, const ParserContext& context);

}  // namespace zentu::query
