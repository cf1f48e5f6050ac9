#include "shared/query/intelligence_local_parser.h"

#include "shared/query/parse_state.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zentu::query {
namespace {

// The unclaimed words that carry content, with the stop words between them kept ("dogs at the
// beach" reads differently from "dogs beach") and those at either end cut.
std::vector<std::string> contentWords(std::vector<std::string> words) {
  std::erase_if(words, [](const std::string& word) { return isRequestWord(word); });
  const auto first = std::find_if_not(words.begin(), words.end(), [](const std::string& w) { return isStopWord(w); });
  const auto last = std::find_if_not(words.rbegin(), words.rend(), [](const std::string& w) { return isStopWord(w); });
  if (first == words.end()) return {};
  return std::vector<std::string>(first, last.base());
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

  const std::vector<std::string> leftovers = contentWords(state.unconsumedTokens());

  QueryPlan plan;
  plan.structuredFilters = state.toStructuredFilters();
  const std::string leftoverText = joined(leftovers, " ");
  if (!leftovers.empty()) {
    // What the words the stages understood select is the answer; the other words rank inside it
    // ("sunset in Rome": Rome's photos, sunsets first) and never empty it. Alone they are the
    // whole query and must match.
    const bool selected = plan.structuredFilters != StructuredFilters{};
    plan.semanticQueries.push_back({leftoverText, selected ? SemanticMode::optional : SemanticMode::required});
    // Bytes count as characters here: a token's first and last characters are ASCII, so a token
    // with any other character is at least three characters long either way.
    for (const std::string& word : leftovers) {
      if (word.size() >= 3 && !isStopWord(word)) plan.captionSearchTerms.push_back(word);
    }
  }
  plan.sort = state.sort;
  plan.interpretation = interpretationOf(state.fragments(), leftoverText);
  plan.unavailableDimensions = state.unavailableDimensions();
  return plan;
}

}  // namespace zentu::query
