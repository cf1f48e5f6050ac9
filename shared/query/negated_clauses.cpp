#include "shared/query/negated_clauses.h"

#include "shared/query/word_lists.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace zentu::query {
namespace {

struct Cue {
  std::array<std::string_view, 2> words;  // the second empty for a cue of one word
};

// Said before a cue, they only join it to what came before ("Paris but not 2025").
constexpr std::array<std::string_view, 3> kJoiners = {"but", "and", "yet"};

constexpr std::array<Cue, 13> kCues = {{
    {{"other", "than"}},
    {{"apart", "from"}},
    {{"leaving", "out"}},
    {{"not", "including"}},
    {{"not", ""}},
    {{"without", ""}},
    {{"except", ""}},
    {{"excepting", ""}},
    {{"excluding", ""}},
    {{"exclude", ""}},
    {{"no", ""}},
    {{"minus", ""}},
    {{"w/o", ""}},
}};

// Words that open a clause of their own: once a left-out clause has said something, one of these
// ends it ("without Anna in Berlin" leaves out Anna, in Berlin).
constexpr std::array<std::string_view, 20> kClauseStarts = {
    "in",   "from",  "at",    "on",    "during", "since", "before", "after", "until", "till",
    "with", "taken", "shot",  "but",   "while",  "near",  "around", "where", "which", "between"};

// The number of words of the cue at `at`, with a joiner before it; 0 when none starts there.
std::size_t cueLength(const std::vector<QueryToken>& tokens, std::size_t at) {
  std::size_t joiner = 0;
  if (isOneOf(tokens[at].lower, kJoiners) && at + 1 < tokens.size()) joiner = 1;
  for (std::size_t skip : {joiner, std::size_t{0}}) {
    const std::size_t start = at + skip;
    for (const Cue& cue : kCues) {
      if (tokens[start].lower != cue.words[0]) continue;
      if (cue.words[1].empty()) return skip + 1;
      if (start + 1 < tokens.size() && tokens[start + 1].lower == cue.words[1]) return skip + 2;
    }
  }
  return 0;
}

// Words such as "videos" or "trip" ask for a kind as much as they only ask: any word but a stop
// word may be what is left out.
bool saysSomething(const QueryToken& token) { return !isStopWord(token.lower); }

}  // namespace

QueryClauses splitNegatedClauses(const std::vector<QueryToken>& tokens, const ReadsAsPhrase& readsAsPhrase) {
  QueryClauses clauses;
  std::size_t at = 0;
  while (at < tokens.size()) {
    const std::size_t cue = cueLength(tokens, at);
    const std::size_t first = at + cue;
    if (cue == 0 || first >= tokens.size() || readsAsPhrase({tokens[first - 1], tokens[first]})) {
      clauses.kept.push_back(tokens[at]);
      ++at;
      continue;
    }
    std::vector<QueryToken> clause;
    bool said = false;
    std::size_t end = first;
    for (; end < tokens.size(); ++end) {
      if (said && (isOneOf(tokens[end].lower, kClauseStarts) || cueLength(tokens, end) > 0)) break;
      said = said || saysSomething(tokens[end]);
      clause.push_back(tokens[end]);
    }
    if (!said) {
      // "no" or "not" with nothing after it to leave out is a word like any other.
      clauses.kept.push_back(tokens[at]);
      ++at;
      continue;
    }
    clauses.excluded.push_back(std::move(clause));
    at = end;
  }
  return clauses;
}

}  // namespace zentu::query
