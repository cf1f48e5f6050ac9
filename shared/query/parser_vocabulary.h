#pragma once

// Every name the parser can read in a query of this library: the library's own names (people,
// places, cameras, trips) and their single words, and the words the stages know. The spelling
// tolerance reads a query's unread words against it.

#include "shared/query/parser_context.h"

#include <string>
#include <vector>

namespace zentu::query {

std::vector<std::string> parserVocabulary(const ParserContext& context);

}  // namespace zentu::query
