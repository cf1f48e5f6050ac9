// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parser stage that reads a kind of device: a phone ("phone photos", "taken on my phone"),
// or a camera that is none ("DSLR", "mirrorless camera", "proper camera shots"), as the phone
// table (shared/phone_devices.h) tells them. A word is read only when the library holds such a
// device; after a camera the query named ("Samsung phone", "Canon camera") it is only the noun
// for it. The parser runs it right after the camera stage.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string>
#include <vector>

namespace zentu::query {

void runStageDeviceKind(ParseState& state, const ParserContext& context);

// The words for the kinds of device the library holds, lower case, for telling a misspelt word
// from them.
std::vector<std::string> deviceKindVocabulary(const ParserContext& context);

}  // namespace zentu::query
