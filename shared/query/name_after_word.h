// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a query names something by a proper name that no stage understood: a capitalised word
// after a word that introduces one ("in Atlantis", "with Carlos"). The place and people stages
// flag such a query so that the caller knows a local parse is likely to miss.

#include "shared/query/parse_state.h"
#include "shared/query/word_lists.h"
#include "shared/unicode_text.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace zentu::query {

inline std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const std::size_t length = decodeUtf8(text, at).length;
    at += length == 0 ? 1 : length;
  }
  return count;
}

// Whether a free trigger word is followed by a free capitalised word of at least three letters
// that is not an ordinary word: the query then names something by a proper name.
template <std::size_t T, std::size_t O>
bool namesSomethingAfter(const ParseState& state, const std::array<std::string_view, T>& triggers,
                         const std::array<std::string_view, O>& ordinaryWords) {
  const auto& lower = state.rawTokens();
  const auto& typed = state.originalCaseTokens();
  for (std::size_t i = 0; i + 1 < state.size(); ++i) {
    if (state.isConsumed(i) || !isOneOf(lower[i], triggers) || state.isConsumed(i + 1)) continue;
    const std::string& next = lower[i + 1];
    const char first = typed[i + 1].empty() ? '\0' : typed[i + 1].front();
    if (codePointCount(next) >= 3 && first >= 'A' && first <= 'Z' && !isOneOf(next, ordinaryWords)) return true;
  }
  return false;
}

}  // namespace zentu::query
