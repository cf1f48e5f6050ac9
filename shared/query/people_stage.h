// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The parser stage that reads the named people of the user's library, run after the place and
// camera stages.
// It also notices a person the library does not know and records it as an unavailable
// dimension, which tells the caller that a local parse is likely to miss.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <string>
#include <vector>

namespace zentu::query {

inline constexpr const char* kUnnamedPerson = "unnamed_person";

// The named people said in the query, in the order said: by a whole name (the longest first), or
// by one of its words ("Ben" of "Ben Carter") when no other person's name has that word; a word
// that several names share names nobody and is left, and a word another stage reads ("white"
// of "Emma White") names the person only when typed with a capital. "with" is left for later stages. A
// capitalised word after "of" or "with" that no named person took flags "unnamed_person".
// "Only Anna", "Anna alone", "just Anna, nobody else": no other named person on the item.
// "My friends", "people I know", "named people": anyone the library has a name for.
void runStage2bPeople(ParseState& state, const ParserContext& context);

// The words of the library's people's names, folded, each once: what a query may call them by.
std::vector<std::string> peopleVocabulary(const ParserContext& context);

}  // namespace zentu::query
