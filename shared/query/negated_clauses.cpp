// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/negated_clauses.h"

#include "shared/query/word_lists.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zentu::query {
namespace {

struct Cue {
  std::array<std::string_view, 2> words;  // the second empty for a cue of one word
  // A cue that is as often a plain word ("outside" of "dinner outside"): its clause leaves out
  // only what the stages understand in it, and is read as ordinary words otherwise.
  bool plainWordToo = false;
};

// Said before a cue, they only join it to what came before ("Paris but not 2025").
constexpr std::array<std::string_view, 3> kJoiners = {"but", "and", "yet"};

// The words of negation: a closed class of the language, not a list of what may be negated.
constexpr std::array<Cue, 34> kCues = {{
    {{"other", "than"}},      {{"apart", "from"}},   {{"leaving", "out"}},  {{"not", "including"}},
    {{"none", "of"}},         {{"away", "from"}, true},
    {{"not", ""}},            {{"without", ""}},     {{"except", ""}},      {{"excepting", ""}},
    {{"excluding", ""}},      {{"exclude", ""}},     {{"no", ""}},          {{"minus", ""}},
    {{"w/o", ""}},            {{"nor", ""}},         {{"never", ""}},       {{"aren't", ""}},
    {{"arent", ""}},          {{"isn't", ""}},       {{"isnt", ""}},        {{"weren't", ""}},
    {{"werent", ""}},         {{"wasn't", ""}},      {{"wasnt", ""}},       {{"don't", ""}},
    {{"doesn't", ""}},        {{"doesnt", ""}},      {{"didn't", ""}},      {{"didnt", ""}},
    {{"outside", ""}, true},  {{"hide", ""}, true},  {{"skip", ""}, true},  {{"ignore", ""}, true},
}};

// "all but", "everything but": after a word for the whole, "but" leaves out.
constexpr std::array<std::string_view, 5> kWholeWords = {"all", "everything", "anything", "every", "any"};

// Words that open a clause of their own: once a left-out clause has said something, one of these
// ends it ("without Anna in Berlin" leaves out Anna, in Berlin).
constexpr std::array<std::string_view, 20> kClauseStarts = {
    "in",   "from",  "at",    "on",    "during", "since", "before", "after", "until", "till",
    "with", "taken", "shot",  "but",   "while",  "near",  "around", "where", "which", "between"};

// "non-" before a word leaves that word out ("non-Canon photos").
constexpr std::string_view kNonPrefix = "non-";

struct Found {
  std::size_t length = 0;  // the cue's words, a joiner before it included; 0 when none starts here
  bool plainWordToo = false;
  bool oneWord = false;  // a cue of one word ("not"), not of two ("away from")
};

Found cueAt(const std::vector<QueryToken>& tokens, std::size_t at) {
  if (tokens[at].lower == "but" && at > 0 && isOneOf(tokens[at - 1].lower, kWholeWords)) return {1, false, true};
  std::size_t joiner = 0;
  if (isOneOf(tokens[at].lower, kJoiners) && at + 1 < tokens.size()) joiner = 1;
  for (std::size_t skip : {joiner, std::size_t{0}}) {
    const std::size_t start = at + skip;
    for (const Cue& cue : kCues) {
      if (tokens[start].lower != cue.words[0]) continue;
      if (cue.words[1].empty()) return {skip + 1, cue.plainWordToo, true};
      if (start + 1 < tokens.size() && tokens[start + 1].lower == cue.words[1]) return {skip + 2, cue.plainWordToo, false};
    }
  }
  return {};
}

// The word after "non-", or nothing for a word without the prefix.
std::optional<QueryToken> afterNonPrefix(const QueryToken& token) {
  if (token.lower.size() <= kNonPrefix.size() || !token.lower.starts_with(kNonPrefix)) return std::nullopt;
  return QueryToken{token.typed.substr(kNonPrefix.size()), token.lower.substr(kNonPrefix.size())};
}

}  // namespace

QueryClauses splitNegatedClauses(const std::vector<QueryToken>& tokens, const ClauseReading& reading) {
  // A stop word says nothing; a word of asking says something only when it names a kind
  // ("videos"), not when it only asks ("taken", "my").
  const auto saysSomething = [&](const QueryToken& token) {
    return !isStopWord(token.lower) && (!isRequestWord(token.lower) || reading.readsFirstWord({token}));
  };
  QueryClauses clauses;
  std::size_t at = 0;
  while (at < tokens.size()) {
    if (std::optional<QueryToken> word = afterNonPrefix(tokens[at]); word && reading.selects({*word})) {
      clauses.excluded.push_back({std::move(*word)});
      ++at;
      continue;
    }
    const Found cue = cueAt(tokens, at);
    const std::size_t first = at + cue.length;
    // A word of one word's cue that the stages read with the next ("no. 5") is that thing; the
    // second word of a two words' cue ("from" of "away from") is the cue's own.
    if (cue.length == 0 || first >= tokens.size() ||
        (cue.oneWord && reading.readsFirstWord({tokens[first - 1], tokens[first]}))) {
      clauses.kept.push_back(tokens[at]);
      ++at;
      continue;
    }
    std::vector<QueryToken> clause;
    bool said = false;
    std::size_t end = first;
    for (; end < tokens.size(); ++end) {
      if (said && (isOneOf(tokens[end].lower, kClauseStarts) || cueAt(tokens, end).length > 0)) break;
      said = said || saysSomething(tokens[end]);
      clause.push_back(tokens[end]);
    }
    if (!said || (cue.plainWordToo && !reading.selects(clause))) {
      // "no" with nothing after it to leave out, or "outside" of "dinner outside the house", is a
      // word like any other.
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
