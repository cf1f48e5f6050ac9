// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The last stage of the local parser: the order of the results and how many of them the query
// asks for ("newest", "the 10 most recent", "the first photo of 2020").

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string_view>
#include <vector>

namespace zentu::query {

// The first of "most recent", "newest", "latest", "oldest", "earliest" sets the sort by date;
// so do "first", "last" and "final" before a number or a word for items, with only words other
// stages took between ("the first photo", "last 10 videos", "the first iPhone video"). A "very"
// before them stresses them ("my very first photo"). A number just before or after the words is
// how many items are asked for ("10 most recent", "the 5 latest", "first 3"); without one, the
// first item word after them, in the singular, asks for one ("the latest video", "the newest
// thing").
void runStageSort(ParseState& state, const ParserContext& context);

// The words the sort stage reads, lower case.
std::vector<std::string_view> sortVocabulary();

}  // namespace zentu::query
