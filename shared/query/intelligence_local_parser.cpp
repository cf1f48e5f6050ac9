// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/intelligence_local_parser.h"

#include "shared/query/case_folding.h"
#include "shared/query/derived_indexes.h"
#include "shared/query/joined_alternatives.h"
#include "shared/query/negated_clauses.h"
#include "shared/query/parse_state.h"
#include "shared/query/presence_stage.h"
#include "shared/query/parser_vocabulary.h"
#include "shared/query/spelling_tolerance.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace zentu::query {
namespace {

// Filters that select more than a kind of item (still pictures, videos, screenshots, formats),
// with what the kind itself leaves out (a photo's screenshots) counted as the kind.
bool selectsMoreThanAKind(StructuredFilters filters) {
  const auto kindOnly = [](const StructuredFilters& f) {
    StructuredFilters kind;
    kind.file = f.file;
    return f == kind;
  };
  std::erase_if(filters.exclusions, kindOnly);
  filters.file = {};
  return filters != StructuredFilters{};
}

// The names a word no stage read may be a slip for, and the same names folded: a word that is
// itself a name is no slip.
struct SlipVocabulary {
  explicit SlipVocabulary(const ParserContext& context) : vocabulary(parserVocabulary(context)) {
    for (const auto* names : {&vocabulary.names, &vocabulary.otherNames}) {
      for (const std::string& name : *names) known.insert(caseFolded(name));
    }
    for (const std::string& name : context.facePeopleNames) {
      for (QueryToken& word : tokenizeWithOriginalCase(name)) peopleWords.push_back(std::move(word.typed));
    }
  }
  ParserVocabulary vocabulary;
  std::set<std::string> known;
  std::vector<std::string> peopleWords;  // the words of people's names, as the library writes them
};

// The positions `at` with the stop words at either end cut and those between kept ("dogs at the
// beach" reads differently from "dogs beach").
std::vector<std::size_t> contentWords(const ParseState& state, std::vector<std::size_t> at) {
  const auto isStop = [&](std::size_t i) { return isStopWord(state.rawTokens()[i]); };
  const auto first = std::find_if_not(at.begin(), at.end(), isStop);
  const auto last = std::find_if_not(at.rbegin(), at.rend(), isStop);
  if (first == at.end()) return {};
  return std::vector<std::size_t>(first, last.base());
}

// The positions of the unclaimed words that carry content.
std::vector<std::size_t> contentWords(const ParseState& state) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (!state.isConsumed(i) && !isRequestWord(state.rawTokens()[i])) at.push_back(i);
  }
  return contentWords(state, std::move(at));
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

// The words of a clause between the joining words ("or", "and") that no stage read; one part
// when there are none.
std::vector<std::vector<QueryToken>> freeJoinedParts(const ParseState& state) {
  // "including" adds what it names as "and" does ("images including screenshots").
  const auto joins = [&](std::size_t i) {
    return !state.isConsumed(i) && isOneOf(state.rawTokens()[i], {"or", "and", "including"});
  };
  // Commas part a list only beside a word that joins ("Canon, Nikon and Fuji"); alone they may
  // narrow a name ("Rome, Italy").
  bool joined = false;
  for (std::size_t i = 0; i < state.size(); ++i) joined = joined || joins(i);
  std::vector<std::vector<QueryToken>> parts(1);
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (joins(i)) {
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    parts.back().push_back({state.originalCaseTokens()[i], state.rawTokens()[i]});
    if (joined && state.listBreakAfter(i)) parts.emplace_back();
  }
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// The parts of a clause between the words that join things ("Nikon or Fuji", "Anna and Ben").
std::vector<std::vector<QueryToken>> joinedParts(const std::vector<QueryToken>& clause) {
  std::vector<std::vector<QueryToken>> parts(1);
  for (const QueryToken& token : clause) {
    if (isOneOf(token.lower, {"or", "and", "nor"})) {
      if (!parts.back().empty()) parts.emplace_back();
      continue;
    }
    parts.back().push_back(token);
  }
  if (parts.back().empty()) parts.pop_back();
  return parts;
}

// A text of symbols only (an emoji) gives the stages nothing, but the picture search may read it;
// a text of ASCII punctuation alone says nothing at all.
QueryPlan planOfNoWords(std::string_view text) {
  QueryPlan plan;
  const bool symbols = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!symbols) return plan;
  const std::string term(text);
  plan.semanticQueries.push_back({term, SemanticMode::required});
  plan.interpretation = "Searching for: " + term;
  return plan;
}

// The words with the names they were read as put in their place, a name of several words as
// several words.
std::vector<QueryToken> withCorrections(const std::vector<QueryToken>& tokens,
                                        const std::map<std::string, std::string>& corrected) {
  std::vector<QueryToken> out;
  for (const QueryToken& token : tokens) {
    const auto found = corrected.find(token.lower);
    if (found == corrected.end()) {
      out.push_back(token);
      continue;
    }
    for (QueryToken& word : tokenizeWithOriginalCase(found->second)) out.push_back(std::move(word));
  }
  return out;
}

}  // namespace

IntelligenceLocalParser::IntelligenceLocalParser(ParserContext context, std::vector<ParserStage> stages)
    : context_(std::move(context)), stages_(std::move(stages)) {
  context_.derived = std::make_shared<DerivedIndexes>();
}

IntelligenceLocalParser::Reading IntelligenceLocalParser::read(const std::vector<QueryToken>& tokens, LocalDateTime now,
                                                               const std::set<std::string>& slips) const {
  const auto runStages = [&](ParseState& state) {
    for (const ParserStage& stage : stages_) stage(state, context_, now);
  };
  const ClauseReading clauseReading{
      .readsFirstWord =
          [&](const std::vector<QueryToken>& words) {
            ParseState state(words);
            runStages(state);
            return state.isConsumed(0);
          },
      .selects =
          [&](const std::vector<QueryToken>& words) {
            ParseState state(words);
            runStages(state);
            return state.toStructuredFilters() != StructuredFilters{};
          },
  };
  const QueryClauses clauses = splitNegatedClauses(tokens, clauseReading);

  ParseState state(clauses.kept);
  runStages(state);
  Reading reading;
  QueryPlan& plan = reading.plan;
  plan.structuredFilters = state.toStructuredFilters();
  // "Anna or Ben": one of them is enough. The stages read each name; the word between them says
  // how they combine.
  const auto& people = plan.structuredFilters.people.clusterNames;
  if (people && people->size() > 1) {
    for (std::size_t i = 0; i < state.size(); ++i) {
      if (!state.isConsumed(i) && state.rawTokens()[i] == "or") plan.structuredFilters.people.anyName = true;
    }
  }
  std::vector<std::size_t> content = contentWords(state);
  std::vector<std::string> fragments = state.fragments();
  // Things of one kind joined by a word no stage read ("Canon or Nikon"): each part is read on
  // its own, and when every word of every part is read, the parts are alternatives.
  if (const std::vector<std::vector<QueryToken>> parts = freeJoinedParts(state); parts.size() > 1) {
    std::vector<StructuredFilters> partFilters;
    std::vector<std::string> partFragments;
    bool everyWordRead = true;
    for (const std::vector<QueryToken>& part : parts) {
      ParseState alone(part);
      runStages(alone);
      everyWordRead = everyWordRead && contentWords(alone).empty();
      partFilters.push_back(alone.toStructuredFilters());
      partFragments.push_back(joined(alone.fragments(), ", "));
    }
    if (std::optional<StructuredFilters> alternatives = joinedAlternatives(partFilters); alternatives && everyWordRead) {
      plan.structuredFilters = std::move(*alternatives);
      fragments = {joined(partFragments, " or ")};
      content.clear();
    }
  }
  for (const std::size_t i : content) {
    if (!isStopWord(state.rawTokens()[i])) reading.leftovers.push_back({state.originalCaseTokens()[i], state.rawTokens()[i]});
  }
  // A likely slip of the pen neither ranks nor selects when the rest of the query selects: it is
  // named instead, with the name it was likely meant as.
  if (!slips.empty() && plan.structuredFilters != StructuredFilters{}) {
    std::erase_if(content, [&](std::size_t i) { return slips.contains(state.rawTokens()[i]); });
    content = contentWords(state, content);
  }
  const std::vector<std::string> leftovers = wordsAt(state.rawTokens(), content);
  const std::string leftoverText = joined(leftovers, " ");
  if (!leftovers.empty()) {
    // What the words the stages understood select is the answer; the other words rank inside it
    // ("sunset in Rome": Rome's photos, sunsets first) and never empty it. Alone they are the
    // whole query and must match; what is left out selects nothing, and neither does a kind
    // alone: "pictures of dogs" asks for dogs among the pictures, not for every picture.
    const bool selected = selectsMoreThanAKind(plan.structuredFilters);
    plan.semanticQueries.push_back({leftoverText, selected ? SemanticMode::optional : SemanticMode::required});
    // Bytes count as characters here: a token's first and last characters are ASCII, so a token
    // with any other character is at least three characters long either way.
    for (const std::string& word : leftovers) {
      if (word.size() >= 3 && !isStopWord(word)) plan.captionSearchTerms.push_back(word);
    }
  }
  plan.sort = state.sort;
  if (state.limit) plan.limit = *state.limit;

  // Each clause to leave out is read on its own; whatever the stages understand in it is left out
  // whole, and anyone it names is left out alone ("without Anna and Ben": neither). A clause of
  // several things joined by "or" or "and" that the stages cannot read at once ("not Nikon or
  // Fuji": one camera a plan) leaves out each of them: not one and not the other.
  const auto readExcluded = [&](const std::vector<QueryToken>& clause) {
    ExcludedReading out;
    ParseState excluded(clause);
    runStages(excluded);
    out.filters = excluded.toStructuredFilters();
    if (out.filters.people.clusterNames) out.filters.people.anyName = true;
    for (const std::size_t i : contentWords(excluded)) {
      if (!isStopWord(excluded.rawTokens()[i])) out.leftovers.push_back({excluded.originalCaseTokens()[i], excluded.rawTokens()[i]});
    }
    out.fragment = joined(excluded.fragments(), ", ");
    return out;
  };
  for (const std::vector<QueryToken>& clause : clauses.excluded) {
    std::vector<ExcludedReading> readings{readExcluded(clause)};
    const std::vector<std::vector<QueryToken>> parts = joinedParts(clause);
    if (!readings.front().leftovers.empty() && parts.size() > 1) {
      std::vector<ExcludedReading> apart;
      std::size_t unread = 0;
      for (const std::vector<QueryToken>& part : parts) {
        apart.push_back(readExcluded(part));
        unread += apart.back().leftovers.size();
      }
      if (unread < readings.front().leftovers.size()) readings = std::move(apart);
    }
    std::vector<std::string> said;
    for (ExcludedReading& one : readings) {
      for (QueryToken& word : one.leftovers) reading.excludedLeftovers.push_back(std::move(word));
      if (one.filters == StructuredFilters{}) continue;
      // "No camera info" split off as a clause reads as "without camera info" does.
      if (std::optional<std::string> absence = takeAbsence(one.filters, plan.structuredFilters)) {
        fragments.push_back(std::move(*absence));
        continue;
      }
      // Leaving out what is one thing or another leaves out each ("not the 5D": of either Mark).
      for (StructuredFilters& each : eachAlternative(one.filters)) plan.structuredFilters.exclusions.push_back(std::move(each));
      said.push_back(std::move(one.fragment));
    }
    if (!said.empty()) fragments.push_back("not " + joined(said, " or "));
  }
  // The reading shows the words as the user wrote them ("with Marta in Atlantis").
  plan.interpretation = interpretationOf(fragments, joined(wordsAt(state.originalCaseTokens(), content), " "));
  plan.unavailableDimensions = state.unavailableDimensions();
  return reading;
}

QueryPlan IntelligenceLocalParser::parse(std::string_view text, LocalDateTime now,
                                         const std::set<std::string>& wordsInPhotos) const {
  QueryPlan plan = readText(text, now, wordsInPhotos);
  plan.decompositionSource = DecompositionSource::local;
  return plan;
}

QueryPlan IntelligenceLocalParser::readText(std::string_view text, LocalDateTime now,
                                            const std::set<std::string>& wordsInPhotos) const {
  const std::vector<QueryToken> tokens = queryTokens(text);
  if (tokens.empty()) return planOfNoWords(text);

  Reading reading = read(tokens, now, {});
  if (reading.leftovers.empty() && reading.excludedLeftovers.empty()) return std::move(reading.plan);

  // Words no stage read may be names of the library or words of a stage mistyped ("lisbn",
  // "febuary"): a word near one name is read as it, when the stages then read it.
  const std::shared_ptr<const SlipVocabulary> slipVocabulary = derivedIndex<SlipVocabulary>(context_);
  const ParserVocabulary& vocabulary = slipVocabulary->vocabulary;
  const std::set<std::string>& known = slipVocabulary->known;
  const std::vector<std::string>& peopleWords = slipVocabulary->peopleWords;
  const auto nearestOf = [&](const std::string& word) -> std::optional<SpellingMatch> {
    // A word that is itself a name, or is written in the library's photos, is no slip,
    // whatever stands near it.
    if (known.contains(word) || wordsInPhotos.contains(word)) return std::nullopt;
    std::optional<SpellingMatch> own = nearestNameInAnyNumber(word, vocabulary.names);
    if (own && own->confident) return own;
    std::optional<SpellingMatch> other = nearestNameInAnyNumber(word, vocabulary.otherNames);
    if (other && other->confident) return other;
    // Short names get the slips short words otherwise do not ("Benn" for "Ben").
    if (std::optional<SpellingMatch> person = nearestPersonName(word, peopleWords); person && person->confident) return person;
    return other && !own ? other : own;
  };
  std::map<std::string, SpellingMatch> near;
  for (const auto* words : {&reading.leftovers, &reading.excludedLeftovers}) {
    for (const QueryToken& word : *words) {
      if (near.contains(word.lower)) continue;
      if (std::optional<SpellingMatch> match = nearestOf(word.lower)) near.emplace(word.lower, std::move(*match));
    }
  }
  std::map<std::string, std::string> corrected;
  for (const auto& [word, match] : near) {
    if (match.confident) corrected.emplace(word, match.name);
  }
  while (!corrected.empty()) {
    Reading again = read(withCorrections(tokens, corrected), now, {});
    // A correction the stages still do not read was no name after all: it is only suggested.
    std::vector<std::string> unread;
    for (const auto* words : {&again.leftovers, &again.excludedLeftovers}) {
      for (const QueryToken& word : *words) {
        for (const auto& [typed, name] : corrected) {
          if (caseFolded(name) == word.lower || caseFolded(word.typed) == caseFolded(name)) unread.push_back(typed);
        }
      }
    }
    if (unread.empty()) {
      reading = std::move(again);
      break;
    }
    for (const std::string& typed : unread) {
      corrected.erase(typed);
      near.at(typed).confident = false;
    }
  }

  std::set<std::string> slips;
  for (const QueryToken& word : reading.leftovers) {
    if (near.contains(word.lower) && !corrected.contains(word.lower)) slips.insert(word.lower);
  }
  if (!slips.empty()) reading = read(withCorrections(tokens, corrected), now, slips);

  QueryPlan& plan = reading.plan;
  for (const auto& [typed, name] : corrected) {
    const auto said = std::find_if(tokens.begin(), tokens.end(), [&](const QueryToken& t) { return t.lower == typed; });
    // Shown in the letter case the user began the word with, where the stage's word has none of
    // its own ("Febuary" read as "February").
    std::string shown = name;
    if (!said->typed.empty() && said->typed[0] >= 'A' && said->typed[0] <= 'Z' && shown[0] >= 'a' && shown[0] <= 'z') {
      shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
    }
    plan.corrections.push_back({said->typed, shown});
  }
  // Every word left unread is named, with the name it was likely meant as where one is near.
  const auto suggestionFor = [&](const QueryToken& word) -> std::optional<std::string> {
    const auto found = near.find(word.lower);
    if (found == near.end()) return std::nullopt;
    return found->second.name;
  };
  for (const QueryToken& word : reading.leftovers) {
    if (slips.contains(word.lower)) plan.unreadWords.push_back({word.typed, suggestionFor(word)});
  }
  for (const QueryToken& word : reading.excludedLeftovers) plan.unreadWords.push_back({word.typed, suggestionFor(word)});
  return std::move(plan);
}

}  // namespace zentu::query
