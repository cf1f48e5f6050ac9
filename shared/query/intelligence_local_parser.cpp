#include "shared/query/intelligence_local_parser.h"

#include "shared/query/parse_state.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace zentu::query {
namespace {

// Words that say nothing on their own: leftovers made only of these are no search text.
bool isStopWord(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kStopWords{"and", "or", "with", "of", "the", "a",
                                                               "an",  "in", "at",   "on", "plus", "together"};
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += separator;
    out += words[i];
  }
  return out;
}

std::string interpretationOf(const std::vector<std::string>& fragments, const std::string& leftovers) {
  if (fragments.empty()) return leftovers.empty() ? std::string() : "Searching for: " + leftovers;
  std::vector<std::string> parts = fragments;
  if (!leftovers.empty()) parts.push_back(leftovers);
  return joined(parts, ", ");
}

}  // namespace

IntelligenceLocalParser::IntelligenceLocalParser(ParserContext context, std::vector<ParserStage> stages)
    : context_(std::move(context)), stages_(std::move(stages)) {}

QueryPlan IntelligenceLocalParser::parse(std::string_view text, LocalDateTime now) const {
  ParseState state(text);
  if (state.size() == 0) return QueryPlan{};

  for (const ParserStage& stage : stages_) stage(state, context_, now);

  std::vector<std::string> leftovers = state.unconsumedTokens();
  if (std::all_of(leftovers.begin(), leftovers.end(), isStopWord)) leftovers.clear();

  QueryPlan plan;
  plan.structuredFilters = state.toStructuredFilters();
  const std::string leftoverText = joined(leftovers, " ");
  if (!leftovers.empty()) {
    // Stop words stay in the semantic text: "dogs at the beach" reads differently from "dogs beach".
    plan.semanticQueries.push_back({leftoverText, SemanticMode::required});
    // Bytes count as characters here: a token's first and last characters are ASCII, so a token
    // with any other character is at least three characters long either way.
    for (const std::string& word : leftovers) {
      if (word.size() >= 3) plan.captionSearchTerms.push_back(word);
    }
  }
  plan.sort = state.sort;
  plan.interpretation = interpretationOf(state.fragments(), leftoverText);
  plan.unavailableDimensions = state.unavailableDimensions();
  return plan;
}

}  // namespace zentu::query
