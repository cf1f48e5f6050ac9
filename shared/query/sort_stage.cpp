// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/sort_stage.h"

#include "shared/query/trip_stages.h"
#include "shared/query/word_lists.h"
#include "shared/query/word_stems.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {
namespace {

constexpr std::array<std::string_view, 2> kNewestWords = {"newest", "latest"};
constexpr std::array<std::string_view, 2> kOldestWords = {"oldest", "earliest"};
// Words of order that say so only before a number or an item: "first photo", not "first day".
constexpr std::string_view kFirst = "first";
constexpr std::array<std::string_view, 2> kLastWords = {"last", "final"};
// Said before a word of order only to stress it: "my very first photo".
constexpr std::string_view kVery = "very";

// The items a query counts, in the singular; their plurals are read through the stemmer.
constexpr std::array<std::string_view, 18> kItemWords = {
    "photo", "photograph", "picture", "pic",     "image", "shot", "snapshot", "video", "vid",
    "clip",  "movie",      "recording", "screenshot", "panorama", "item", "file", "one", "thing"};

// A count of items: a whole number of at most four digits, not zero.
constexpr std::int64_t kLargestCount = 9999;

// Counts people write out ("the three earliest videos"): the numbers a list of newest or oldest
// items is asked for in.
constexpr std::array<std::string_view, 20> kCountWords = {
    "one",    "two",    "three",   "four",     "five",     "six",     "seven",     "eight",    "nine",     "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

// A count of items at `at`; not one of trips ("the last 3 trips"): the plan holds one trip.
std::optional<std::int64_t> countAt(const ParseState& state, std::size_t at) {
  if (at >= state.size() || state.isConsumed(at)) return std::nullopt;
  if (at + 1 < state.size() && isOneOf(state.rawTokens()[at + 1], tripWordVocabulary())) return std::nullopt;
  const std::string& word = state.rawTokens()[at];
  if (const auto spelled = std::find(kCountWords.begin(), kCountWords.end(), word); spelled != kCountWords.end()) {
    return static_cast<std::int64_t>(spelled - kCountWords.begin()) + 1;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value < 1 || value > kLargestCount) return std::nullopt;
  return value;
}

enum class ItemNumber { none, singular, plural };

// Whether the word at `at` names items, and in which number. It may have been taken already (by
// the file type stage for "videos"): it is only read.
ItemNumber itemNumberAt(const ParseState& state, const WordStemmer& stemmer, std::size_t at) {
  if (at >= state.size()) return ItemNumber::none;
  const std::string& word = state.rawTokens()[at];
  for (const std::string_view item : kItemWords) {
    if (word == item) return ItemNumber::singular;
    if (stemmer.sameWordInAnyNumber(word, item)) return ItemNumber::plural;
  }
  return ItemNumber::none;
}

struct OrderWords {
  std::size_t start;
  std::size_t count;
  SortOrder order;
};

// Whether "first" or "last" at `at` asks for items: a count follows, or a word naming items
// after the words other stages took ("the first iPhone video", "last 3 videos").
bool countsItems(const ParseState& state, const WordStemmer& stemmer, std::size_t at) {
  if (countAt(state, at + 1)) return true;
  for (std::size_t i = at + 1; i < state.size(); ++i) {
    if (itemNumberAt(state, stemmer, i) != ItemNumber::none) return true;
    if (!state.isConsumed(i)) return false;
  }
  return false;
}

// The first expression of order among the free words, with a "very" before it.
std::optional<OrderWords> findOrderWords(const ParseState& state, const WordStemmer& stemmer) {
  const auto& tokens = state.rawTokens();
  const auto withVery = [&](OrderWords words) {
    if (words.start > 0 && !state.isConsumed(words.start - 1) && tokens[words.start - 1] == kVery) {
      --words.start;
      ++words.count;
    }
    return words;
  };
  for (std::size_t i = 0; i < state.size(); ++i) {
    if (state.isConsumed(i)) continue;
    if (tokens[i] == "most" && i + 1 < state.size() && !state.isConsumed(i + 1) && tokens[i + 1] == "recent") {
      return withVery(OrderWords{i, 2, SortOrder::desc});
    }
    if (isOneOf(tokens[i], kNewestWords)) return withVery(OrderWords{i, 1, SortOrder::desc});
    if (isOneOf(tokens[i], kOldestWords)) return withVery(OrderWords{i, 1, SortOrder::asc});
    if ((tokens[i] == kFirst || isOneOf(tokens[i], kLastWords)) && countsItems(state, stemmer, i)) {
      return withVery(OrderWords{i, 1, tokens[i] == kFirst ? SortOrder::asc : SortOrder::desc});
    }
  }
  return std::nullopt;
}

}  // namespace

void runStageSort(ParseState& state, const ParserContext& /*context*/) {
  const WordStemmer stemmer;
  const std::optional<OrderWords> words = findOrderWords(state, stemmer);
  if (!words) return;
  std::vector<int> taken;
  for (std::size_t k = 0; k < words->count; ++k) taken.push_back(static_cast<int>(words->start + k));
  const std::size_t after = words->start + words->count;
  std::optional<std::int64_t> count;
  if (words->start > 0 && (count = countAt(state, words->start - 1))) {
    taken.insert(taken.begin(), static_cast<int>(words->start - 1));
  } else if ((count = countAt(state, after))) {
    taken.push_back(static_cast<int>(after));
  } else {
    // "the latest photo", "the newest Canon shot": the first word naming items says how many, a
    // single one when it is in the singular.
    for (std::size_t i = after; i < state.size(); ++i) {
      const ItemNumber number = itemNumberAt(state, stemmer, i);
      if (number == ItemNumber::none) continue;
      if (number == ItemNumber::singular) count = 1;
      break;
    }
  }
  state.sort = {SortBy::date, words->order};
  state.limit = count;
  state.consume(taken);
  const std::string newest = words->order == SortOrder::desc ? "newest" : "oldest";
  if (!count) {
    state.addFragment(newest + " first");
  } else if (*count == 1) {
    state.addFragment("the " + newest);
  } else {
    state.addFragment("the " + std::to_string(*count) + " " + newest);
  }
}

std::vector<std::string_view> sortVocabulary() {
  std::vector<std::string_view> words{"most", "recent"};
  words.insert(words.end(), kNewestWords.begin(), kNewestWords.end());
  words.insert(words.end(), kOldestWords.begin(), kOldestWords.end());
  words.push_back(kFirst);
  words.insert(words.end(), kLastWords.begin(), kLastWords.end());
  return words;
}

}  // namespace zentu::query
