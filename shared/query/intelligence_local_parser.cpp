#include "shared/query/intelligence_local_parser.h"

#include "shared/query/parse_state.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zentu::query {
namespace {

// The positions of the unclaimed words that carry content, with the stop words between them
// kept ("dogs at the beach" reads differently from "dogs beach") and those at either end cut.
std::vector<std::size_t> contentWords(const ParseState& state) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!state.isConsumed(i) && !isRequestWord(state.rawTokens()[i])) at.push_back(i);
  }
  const auto isStop = [&](std::size_t i) { return isStopWord(state.rawTokens()[i]); };
  const auto first = std::find_if_not(at.begin(), at.end(), isStop);
  const auto last = std::find_if_not(at.rbegin(), at.rend(), isStop);
  if (first == at.end()) return {};
  return std::vector<std::size_t>(first, last.base());
}

std::vector<std::string> wordsAt(const std::vector<std::string>& words, const std::vector<std::size_t>& at) {
  std::vector<std::string> out;
  for (const std::size_t i : at) out.push_back(words[i]);
  return out;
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

  const std::vector<std::size_t> content = contentWords(state);
  const std::vector<std::string> leftovers = wordsAt(state.rawTokens(), content);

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
  // The reading shows the words as the user wrote them ("with Marta in Atlantis").
  plan.interpretation = interpretationOf(state.fragments(), joined(wordsAt(state.originalCaseTokens(), content), " "));
  plan.unavailableDimensions = state.unavailableDimensions();
  return plan;
}

}  // namespace zentu::query
