// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One step of the local parser's fixed stage order, and that order itself.
//
// A stage reads the tokens no earlier stage consumed, consumes the ones it understands, fills its
// slot of the filters and adds its fragment. Most stages need only the parse state and the
// library context; the date stage also needs the moment of the query, so a stage may take `now`
// as a third argument. The list is written as plain function names either way.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"

#include <concepts>
#include <functional>
#include <utility>
#include <vector>

namespace zentu::query {

// Made implicitly from a function or lambda of either shape, so the stage list reads as a plain
// list of stage functions.
class ParserStage {
 public:
  template <typename Stage>
    requires std::invocable<const Stage&, ParseState&, const ParserContext&>
  ParserStage(Stage stage)
      : run_([stage = std::move(stage)](ParseState& state, const ParserContext& context, LocalDateTime) { stage(state, context); }) {}

  template <typename Stage>
    requires(!std::same_as<Stage, ParserStage> && std::invocable<const Stage&, ParseState&, const ParserContext&, LocalDateTime>)
  ParserStage(Stage stage)
      : run_(std::move(stage)) {}

  void operator()(ParseState& state, const ParserContext& context, LocalDateTime now) const { run_(state, context, now); }

 private:
  std::function<void(ParseState&, const ParserContext&, LocalDateTime)> run_;
};

// The stages in the order the parser runs them: a trip by its whole shown name first (its dates
// are the trip's, not a time of their own), then dates, then places, presence (a position, camera
// details), camera, kind of device, people, trips, entity clusters, quality, file type, aspect
// ratio, feelings, speech, colour and sort. Each stage sees only what the ones before it left.
std::vector<ParserStage> defaultParserStages();

}  // namespace zentu::query
