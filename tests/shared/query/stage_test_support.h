// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the stage tables share: a stage as the parser calls it, a library with one change, running
// stages in the parser's order, and which tokens a run consumed.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace zentu::query {

using Stage = void (*)(ParseState&, const ParserContext&);

// A copy of a test's library with one change, for the cases that need it slightly different.
inline ParserContext changed(ParserContext library, const std::function<void(ParserContext&)>& change) {
  change(library);
  return library;
}

// The stages run in the order given, as the parser runs them: each sees what the earlier ones left.
inline void runStages(ParseState& state, const std::vector<Stage>& stages, const ParserContext& context) {
  for (Stage stage : stages) stage(state, context);
}

inline std::vector<int> consumedIndices(const ParseState& state) {
  std::vector<int> out;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace zentu::query
