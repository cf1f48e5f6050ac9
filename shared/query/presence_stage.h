#pragma once

// The parser stage that reads whether an item has a position or camera details at all: "with
// GPS", "geotagged", "location data", "with camera info", "camera model". A negation said at the
// words ("no location", "without GPS", "missing camera data") reads as their absence; one said
// apart from them ("without any GPS data") is left to the clauses the parser leaves out, which
// leave out what has them: the same items. The parser runs it before the camera stage, so that
// the camera of "camera info" is not read as a kind of device.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string_view>
#include <vector>

namespace zentu::query {

void runStagePresence(ParseState& state, const ParserContext& context);

// The words of a position and "camera", lower case, for telling a misspelt word from them.
std::vector<std::string_view> presenceVocabulary();

}  // namespace zentu::query
