// SPDX-License-Identifier: GPL-3.0-or-later
// Membership of a word in a stage's fixed word list, and the lists every stage shares.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace zentu::query {

// Whether `word` is one of `words` (a list of a stage, such as an array of string views).
template <typename Words>
bool isOneOf(std::string_view word, const Words& words) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// The same for a few words written in place: isOneOf(word, {"since", "after"}).
inline bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that say nothing on their own ("the", "from", "at"): a query's leftovers made only of
// these are no search text.
bool isStopWord(std::string_view word);

// Words that only say what to show, or ask for it ("show me my photos taken ..."): they never
// narrow a result and never name anything.
bool isRequestWord(std::string_view word);

}  // namespace zentu::query
