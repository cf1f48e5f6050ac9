// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parser stage that reads whether an item has a position or camera details at all: "with
// GPS", "geotagged", "location data", "with camera info", "camera model". A negation said at the
// words ("no location", "without GPS", "missing camera data") reads as their absence. One the
// parser splits off as a clause to leave out ("without any GPS data", "no camera info") reads the
// same: the parser hands such a clause to takeAbsence. The parser runs the stage before the
// camera stage, so that the camera of "camera info" is not read as a kind of device.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

void runStagePresence(ParseState& state, const ParserContext& context);

// When the filters of a clause left out say only that an item has a position, or camera details,
// sets their absence in `kept` and gives its reading ("without a location"); nothing for any
// other clause, or when `kept` already says whether the item has them.
std::optional<std::string> takeAbsence(const StructuredFilters& leftOut, StructuredFilters& kept);

// The words of a position and "camera", lower case, for telling a misspelt word from them.
std::vector<std::string_view> presenceVocabulary();

}  // namespace zentu::query
