#pragma once

// Turns one plain-language query ("dogs at the beach last summer", "sharpest photos from my
// iphone") into a search plan without any network: a fixed sequence of rule stages reads the
// query's words, each claims the words it understands and fills one part of the plan, and the
// words nobody claimed become the semantic search text.

#include "shared/query/parser_context.h"
#include "shared/query/parser_stage.h"
#include "shared/query/query_plan.h"

#include <string_view>
#include <vector>

namespace zentu::query {

class IntelligenceLocalParser {
 public:
  // The library the parser knows names from, and the stages it runs (the fixed order unless a
  // test hands in its own).
  explicit IntelligenceLocalParser(ParserContext context, std::vector<ParserStage> stages = defaultParserStages());

  // Never throws for any text: a text without words gives the empty plan. `now` is the local
  // wall-clock time of the query; relative dates count from its calendar day.
  QueryPlan parse(std::string_view text, LocalDateTime now) const;

 private:
  ParserContext context_;
  std::vector<ParserStage> stages_;
};

}  // namespace zentu::query
