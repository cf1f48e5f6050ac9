// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/people_stage.h"

#include "shared/query/camera_stages.h"
#include "shared/query/case_folding.h"
#include "shared/query/derived_indexes.h"
#include "shared/query/color_matching.h"
#include "shared/query/feeling_stages.h"
#include "shared/query/name_after_word.h"
#include "shared/query/sort_stage.h"
#include "shared/query/trip_stages.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentu::query {
namespace {

constexpr std::array<std::string_view, 2> kPersonPrepositions = {"of", "with"};

// Capitalised words that follow "of" or "with" without naming a person ("photos of Sunset",
// "with Dogs").
constexpr std::array<std::string_view, 15> kOrdinaryAfterPersonPreposition = {
    "me", "us", "them", "a", "an", "the", "photos", "photographs", "pictures", "pic", "sunset", "sunrise", "dogs", "cats",
    "food"};

// The longest name a query is read for in one run of words.
constexpr std::size_t kLongestName = 4;

void flagUnnamedPerson(ParseState& state) {
  if (namesSomethingAfter(state, kPersonPrepositions, kOrdinaryAfterPersonPreposition)) {
    state.addUnavailableDimension(kUnnamedPerson);
  }
}

// A word of a name that can stand for the whole name: not an initial, and not a word a query
// says anyway ("the", "me").
bool canStandForTheName(const std::string& word) {
  return codePointCount(word) >= 2 && !isStopWord(word) && !isRequestWord(word);
}

// Words other stages read ("white", "happy", "clips", "newest"): one of them stands for a
// person's name ("Emma White") only when written as a name is, with a capital.
bool isWordOfAnotherStage(std::string_view word) {
  const auto in = [word](const auto& words) { return std::find(words.begin(), words.end(), word) != words.end(); };
  return in(colorBandNames()) || in(feelingWords()) || in(kindVocabulary()) || in(shapeVocabulary()) ||
         in(qualityVocabulary()) || in(sortVocabulary()) || in(tripWordVocabulary());
}

bool typedWithACapital(std::string_view typed) { return !typed.empty() && typed.front() >= 'A' && typed.front() <= 'Z'; }

// The library's people by their whole names and by the words of their names, built once per
// parser: a long query tries every run of its words.
class PeopleNames {
 public:
  explicit PeopleNames(const ParserContext& context) : PeopleNames(context.facePeopleNames) {}
  explicit PeopleNames(const std::vector<std::string>& names) : whole_(names) {
    for (std::size_t person = 0; person < names.size(); ++person) {
      const std::string folded = caseFolded(names[person]);
      for (const std::string& word : foldedWords(names[person])) {
        if (!canStandForTheName(word)) continue;
        // Two entries of one folded name are one person; two different names make the word
        // ambiguous.
        const auto [at, added] = byWord_.try_emplace(word, Holder{person, folded});
        if (!added && at->second.person && at->second.foldedName != folded) at->second.person.reset();
      }
    }
  }

  std::optional<std::size_t> byWholeName(std::string_view folded) const { return whole_.find(folded); }

  // The one person whose name has this word; nothing when none or several have it.
  std::optional<std::size_t> byWord(const std::string& word) const {
    const auto found = byWord_.find(word);
    return found == byWord_.end() ? std::nullopt : found->second.person;
  }

 private:
  struct Holder {
    std::optional<std::size_t> person;
    std::string foldedName;
  };
  FoldedNames whole_;
  std::unordered_map<std::string, Holder> byWord_;
};

struct Mention {
  std::size_t person;
  std::size_t start;
  std::size_t count;
};

// The person a whole name names from `start`, the longest name first.
std::optional<Mention> wholeNameAt(const ParseState& state, const PeopleNames& names, std::size_t start) {
  for (std::size_t count = std::min(kLongestName, state.size() - start); count >= 1; --count) {
    if (!state.isRunFree(start, count)) continue;
    if (const std::optional<std::size_t> person = names.byWholeName(state.joinedRun(start, count))) {
      return Mention{*person, start, count};
    }
  }
  return std::nullopt;
}

// The person one word of a name names from `start`, with the free words right after it that are
// words of the same name ("ben carter" said in another order than stored is one mention).
std::optional<Mention> nameWordAt(const ParseState& state, const PeopleNames& names, std::size_t start) {
  const std::string& word = state.rawTokens()[start];
  const std::optional<std::size_t> person = names.byWord(word);
  if (!person) return std::nullopt;
  if (isWordOfAnotherStage(word) && !typedWithACapital(state.originalCaseTokens()[start])) return std::nullopt;
  std::size_t count = 1;
  while (start + count < state.size() && !state.isConsumed(start + count) &&
         names.byWord(state.rawTokens()[start + count]) == person) {
    ++count;
  }
  return Mention{*person, start, count};
}

// Words for the library's named people as a group: anyone the library has a name for.
constexpr std::array<std::array<std::string_view, 3>, 5> kGroupPhrases = {{
    {"people", "i", "know"},
    {"people", "we", "know"},
    {"named", "people"},
    {"known", "people"},
    {"friends"},
}};

// The indices of the first phrase for the named people as a group, or nothing.
std::optional<std::vector<int>> groupPhrase(const ParseState& state) {
  for (const auto& phrase : kGroupPhrases) {
    std::vector<std::string> words;
    for (const std::string_view word : phrase) {
      if (!word.empty()) words.emplace_back(word);
    }
    if (std::optional<std::vector<int>> found = state.findAllTokens(words)) return found;
  }
  return std::nullopt;
}

// Words that say the people named are the only ones on the item: "only Anna", "just Anna and
// Ben", "Anna alone", "Anna by herself", "Anna, nobody else". Their indices, none when there are
// none.
std::vector<int> onlyWords(const ParseState& state, std::size_t firstName, std::size_t afterLastName) {
  const auto& words = state.rawTokens();
  const auto freeIs = [&](std::size_t k, std::initializer_list<std::string_view> any) {
    return k < state.size() && !state.isConsumed(k) && isOneOf(words[k], any);
  };
  std::vector<int> taken;
  // "only Anna", "only with Anna", "with only Anna".
  if (firstName >= 1 && freeIs(firstName - 1, {"only", "just", "solely"})) {
    taken.push_back(static_cast<int>(firstName - 1));
  } else if (firstName >= 2 && freeIs(firstName - 1, {"with", "of"}) && freeIs(firstName - 2, {"only", "just", "solely"})) {
    taken.push_back(static_cast<int>(firstName - 2));
  }
  const int after = static_cast<int>(afterLastName);
  if (freeIs(afterLastName, {"alone"})) {
    taken.push_back(after);
  } else if (freeIs(afterLastName, {"by"}) && freeIs(afterLastName + 1, {"herself", "himself", "themselves", "themself"})) {
    taken.insert(taken.end(), {after, after + 1});
  } else if (freeIs(afterLastName, {"on"}) && freeIs(afterLastName + 1, {"her", "his", "their"}) &&
             freeIs(afterLastName + 2, {"own"})) {
    taken.insert(taken.end(), {after, after + 1, after + 2});
  }
  for (const std::string_view nobody : {"nobody", "noone", "no-one"}) {
    if (std::optional<std::vector<int>> found = state.findAllTokens({std::string(nobody), "else"})) {
      taken.insert(taken.end(), found->begin(), found->end());
      break;
    }
  }
  return taken;
}

}  // namespace

void runStage2bPeople(ParseState& state, const ParserContext& context) {
  if (!context.facePeopleNames.empty()) {
    // "my friends", "people I know": any item with a named person.
    const std::optional<std::vector<int>> group = groupPhrase(state);
    if (group) {
      state.consume(*group);
      state.filters.people.clusterNames = context.facePeopleNames;
      state.filters.people.anyName = true;
      state.addFragment("with people you named");
    }
    const std::shared_ptr<const PeopleNames> keptPeopleNames = derivedIndex<PeopleNames>(context);
    const PeopleNames& names = *keptPeopleNames;
    std::vector<std::string> said;
    std::vector<std::string> shown;
    std::optional<std::size_t> firstName;
    std::size_t afterLastName = 0;
    for (std::size_t i = 0; i < state.size(); ++i) {
      if (state.isConsumed(i)) continue;
      std::optional<Mention> mention = wholeNameAt(state, names, i);
      if (!mention) mention = nameWordAt(state, names, i);
      if (!mention) continue;
      const std::string& name = context.facePeopleNames[mention->person];
      shown.push_back(shownName(name, state.typedRun(mention->start, mention->count)));
      said.push_back(name);
      std::vector<int> indices;
      for (std::size_t k = 0; k < mention->count; ++k) indices.push_back(static_cast<int>(mention->start + k));
      state.consume(indices);
      if (!firstName) firstName = mention->start;
      afterLastName = mention->start + mention->count;
      i += mention->count - 1;
    }
    // Among anyone named, a name said is one of them already.
    if (!said.empty() && !group) {
      const std::vector<int> only = onlyWords(state, *firstName, afterLastName);
      if (!only.empty()) {
        state.consume(only);
        state.filters.people.only = true;
      }
      state.addFragment(std::string(only.empty() ? "with " : "with only ") + humanList(shown));
      state.filters.people.clusterNames = std::move(said);
    }
  }
  flagUnnamedPerson(state);
}

std::vector<std::string> peopleVocabulary(const ParserContext& context) {
  // Each word once, found through a set: a library names thousands of people.
  std::vector<std::string> words;
  std::set<std::string> seen;
  for (const std::string& name : context.facePeopleNames) {
    for (std::string& word : foldedWords(name)) {
      if (seen.insert(word).second) words.push_back(std::move(word));
    }
  }
  return words;
}

}  // namespace zentu::query
