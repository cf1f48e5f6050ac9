// Membership of a word in a stage's fixed word list.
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

}  // namespace zentu::query
