// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns one plain-language query ("dogs at the beach last summer", "sharpest photos from my
// iphone") into a search plan without any network: a fixed sequence of rule stages reads the
// query's words, each claims the words it understands and fills one part of the plan, and the
// words nobody claimed become the semantic search text. Clauses that leave something out
// ("without Anna") are read by the same stages on their own; words no stage reads are tried
// against the library's names with a tolerance for spelling, and those still unread are named in
// the plan.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"
#include "shared/query/parser_stage.h"
#include "shared/query/query_plan.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

class IntelligenceLocalParser {
 public:
  // The library the parser knows names from, and the stages it runs (the fixed order unless a
  // test hands in its own).
  explicit IntelligenceLocalParser(ParserContext context, std::vector<ParserStage> stages = defaultParserStages());

  // Never throws for any text: a text without words gives the empty plan (symbols beyond ASCII,
  // such as an emoji, are left to the picture search). `now` is the local wall-clock time of the
  // query; relative dates count from its calendar day. The plan is always of local source.
  // `wordsInPhotos`: the text's words (folded) that are written in the library's photos (text in
  // photos): such a word is what the user looks for, never a slip for a name near it ("receipt"
  // is not "recent" in a library of receipts).
  QueryPlan parse(std::string_view text, LocalDateTime now, const std::set<std::string>& wordsInPhotos = {}) const;

 private:
  // The plan of the text, its source aside.
  QueryPlan readText(std::string_view text, LocalDateTime now, const std::set<std::string>& wordsInPhotos) const;
  // One reading of the words: the plan, and the words with content that no stage read, in the
  // clauses that select and in those that leave out.
  struct Reading {
    QueryPlan plan;
    std::vector<QueryToken> leftovers;
    std::vector<QueryToken> excludedLeftovers;
  };
  // What the stages understood in a clause that leaves out.
  struct ExcludedReading {
    StructuredFilters filters;
    std::vector<QueryToken> leftovers;
    std::string fragment;
  };
  // `slips`: folded words taken for slips of the pen, which rank nothing where the rest selects.
  Reading read(const std::vector<QueryToken>& tokens, LocalDateTime now, const std::set<std::string>& slips) const;

  ParserContext context_;
  std::vector<ParserStage> stages_;
};

}  // namespace zentu::query
