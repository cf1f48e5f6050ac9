// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every name the parser can read in a query of this library: the library's own names (people,
// places, cameras, trips) and their single words, and the words the stages know; then the other
// names of its places. The spelling tolerance reads a query's unread words against the first, and
// against the second only when the first has no name near enough: a place's other names are
// many, in many languages, and a slip is nearer one of them as often as not ("berln" is one
// letter from both "Berlin" and "Berlyn").

#include "shared/query/parser_context.h"

#include <string>
#include <vector>

namespace zentu::query {

struct ParserVocabulary {
  std::vector<std::string> names;
  std::vector<std::string> otherNames;
};

ParserVocabulary parserVocabulary(const ParserContext& context);

}  // namespace zentu::query
