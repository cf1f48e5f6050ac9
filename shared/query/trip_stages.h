// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parser stages that read the trips of the user's library by their names: the name the user
// gave a trip ("Mom's birthday weekend") or the one the program gave it, as the program shows it
// ("Rome (Sep 14–19, 2019)") or without its dates ("the Rome trip").
//
// A trip's name is read word by word as a query is (folded, a possessive "'s" cut, any dash a
// hyphen), as consecutive words of the query; a leading "my", "our" or "the" of the name and the
// small words inside it ("weekend at the lake") may be left out.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

// First of all stages, before the date stage can read a trip's dates as a time: the trip whose
// whole name, of two words or more, stands in the query ("Rome (Sep 14–19, 2019)", "mom's
// birthday weekend"). Of several, the one that started last.
void runStageTripByShownName(ParseState& state, const ParserContext& context);

// Before the place stage, for a query that says "trip" (or "vacation", "holidays", "away from
// home"...): "the Lisbon trip" is the trip, not every photo taken in Lisbon. The trip word goes
// with it. "The trip before (after) the Lisbon trip" is the one that started right before (after)
// it. When no trip's name stands in the query, the word asks for the items of any trip. "Holiday"
// after a holiday's name ("Christmas holidays") is a day of the calendar, not a trip. A trip word
// after words of order ("my last trip") is left for runStageTripByOrder.
void runStageTripByWord(ParseState& state, const ParserContext& context);

// After the place stage: "my last trip", "the most recent vacation", "my very first trip", "the
// second trip of 2024", "my last trip to Italy": the trip picked by when it started, among those
// within the query's dates and, when the query names a place, those named after a city of it.
// When there is no such trip, the trip word asks for the items of any trip and the words of
// order are left to the sort stage.
void runStageTripByOrder(ParseState& state, const ParserContext& context);

// After the people stage: the trip whose name, with or without its bracketed dates or by another
// name of its city ("NYC" for "New York City (May 2023)"), stands in the query; of several, one
// within the query's dates, then the one that started last.
void runStage2cTrip(ParseState& state, const ParserContext& context);

// The words that say a trip is meant, lower case.
std::vector<std::string_view> tripWordVocabulary();

// The words of the library's trips' names as a query says them, each once.
std::vector<std::string> tripNameVocabulary(const ParserContext& context);

}  // namespace zentu::query
