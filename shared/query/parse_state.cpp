// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/parse_state.h"

#include "shared/query/case_folding.h"
#include "shared/unicode_text.h"

#include <algorithm>

namespace zentu::query {
namespace {

// The length of the white-space character at `at`, or 0. Every White_Space code point counts, not
// only ASCII: a no-break space pasted from a web page or the ideographic space of an input method
// separates words as a plain space does.
std::size_t spaceLengthAt(std::string_view text, std::size_t at) {
  const Utf8Step step = decodeUtf8(text, at);
  return step.valid && isUnicodeWhiteSpace(step.codePoint) ? step.length : 0;
}

bool keepsAtEdge(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '-';
}

// Whether the character at `at` may stand at a word's edge: as keepsAtEdge for ASCII, and any
// letter of another script or an accent that combines with one ("Österreich", "Perú", "日本"),
// so that a word in another language or script reaches the stages whole.
bool keepsAtEdge(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return keepsAtEdge(text[at]);
  const Utf8Step step = decodeUtf8(text, at);
  return step.valid && (isUnicodeLetter(step.codePoint) || isCombiningDiacritic(step.codePoint));
}

// The byte where the character that ends just before `end` starts (UTF-8 continuation bytes are
// 10xxxxxx); a stray continuation byte counts as a character of its own.
std::size_t startOfCharacterBefore(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t at = end - 1;
  for (int back = 0; back < 3 && at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back) --at;
  return decodeUtf8(text, at).length == end - at ? at : end - 1;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The run [start, start + count) of `words` joined with single spaces.
std::string joinedRunOf(const std::vector<std::string>& words, std::size_t start, std::size_t count) {
  std::string out;
  for (std::size_t i = start; i < start + count; ++i) {
    if (i > start) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> foldedWords(std::string_view name) {
  std::vector<std::string> words;
  for (QueryToken& token : tokenizeWithOriginalCase(name)) words.push_back(std::move(token.lower));
  return words;
}

std::vector<QueryToken> tokenizeWithOriginalCase(std::string_view text) {
  std::vector<QueryToken> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size()) {
      const std::size_t space = spaceLengthAt(text, at);
      if (space == 0) break;
      at += space;
    }
    std::size_t end = at;
    while (end < text.size() && spaceLengthAt(text, end) == 0) end += decodeUtf8(text, end).length;
    std::size_t first = at;
    std::size_t last = end;
    while (first < last && !keepsAtEdge(text, first)) first += decodeUtf8(text, first).length;
    while (last > first) {
      const std::size_t start = startOfCharacterBefore(text, first, last);
      if (keepsAtEdge(text, start)) break;
      last = start;
    }
    if (last > first) {
      std::string typed(text.substr(first, last - first));
      const std::string_view cut = text.substr(last, end - last);
      const bool listBreak = cut.find_first_of(",;") != std::string_view::npos;
      tokens.push_back({typed, caseFolded(typed), listBreak});
    }
    at = end;
  }
  return tokens;
}

std::string titleCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out.push_back(i == 0 ? asciiUpper(text[i]) : asciiLower(text[i]));
  return out;
}

std::string humanList(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items[0];
  if (items.size() == 2) return items[0] + " and " + items[1];
  std::string out;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + ", and " + items.back();
}

namespace {

// "Anna's" is said of Anna, "last month's" of last month: the possessive ending names nothing.
void dropPossessive(std::string& word) {
  for (const std::string_view ending : {std::string_view("'s"), std::string_view("\u2019s")}) {
    if (word.size() > ending.size() && word.ends_with(ending)) {
      word.resize(word.size() - ending.size());
      return;
    }
  }
}

}  // namespace

std::vector<QueryToken> queryTokens(std::string_view text) {
  std::vector<QueryToken> tokens = tokenizeWithOriginalCase(text);
  for (QueryToken& token : tokens) {
    dropPossessive(token.lower);
    dropPossessive(token.typed);
  }
  return tokens;
}

ParseState::ParseState(std::string_view text) : ParseState(queryTokens(text)) {}

ParseState::ParseState(const std::vector<QueryToken>& tokens) {
  for (const QueryToken& token : tokens) {
    rawTokens_.push_back(token.lower);
    originalCaseTokens_.push_back(token.typed);
    listBreaks_.push_back(token.listBreak);
  }
  consumed_.assign(rawTokens_.size(), false);
}

void ParseState::consume(const std::vector<int>& indices) {
  for (int index : indices) {
    if (index >= 0 && static_cast<std::size_t>(index) < consumed_.size()) consumed_[static_cast<std::size_t>(index)] = true;
  }
}

std::vector<std::string> ParseState::unconsumedTokens() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rawTokens_.size(); ++i) {
    if (!consumed_[i]) out.push_back(rawTokens_[i]);
  }
  return out;
}

bool ParseState::isRunFree(std::size_t start, std::size_t count) const {
  for (std::size_t i = start; i < start + count; ++i) {
    if (consumed_[i]) return false;
  }
  return true;
}

std::string ParseState::joinedRun(std::size_t start, std::size_t count) const {
  return joinedRunOf(rawTokens_, start, count);
}

std::string ParseState::typedRun(std::size_t start, std::size_t count) const {
  return joinedRunOf(originalCaseTokens_, start, count);
}

std::vector<int> ParseState::runWithLeadWord(std::size_t start, std::size_t count,
                                             const std::vector<std::string_view>& leadWords) const {
  std::vector<int> indices;
  if (start > 0 && !consumed_[start - 1] &&
      std::find(leadWords.begin(), leadWords.end(), rawTokens_[start - 1]) != leadWords.end()) {
    indices.push_back(static_cast<int>(start - 1));
  }
  for (std::size_t i = start; i < start + count; ++i) indices.push_back(static_cast<int>(i));
  return indices;
}

std::optional<std::vector<int>> ParseState::findAllTokens(const std::vector<std::string>& words) const {
  if (words.empty() || words.size() > rawTokens_.size()) return std::nullopt;
  for (std::size_t start = 0; start + words.size() <= rawTokens_.size(); ++start) {
    bool fits = true;
    for (std::size_t k = 0; k < words.size() && fits; ++k) {
      fits = !consumed_[start + k] && rawTokens_[start + k] == words[k];
    }
    if (fits) {
      std::vector<int> indices;
      for (std::size_t k = 0; k < words.size(); ++k) indices.push_back(static_cast<int>(start + k));
      return indices;
    }
  }
  return std::nullopt;
}

void ParseState::addUnavailableDimension(const std::string& dimension) {
  if (std::find(unavailableDimensions_.begin(), unavailableDimensions_.end(), dimension) == unavailableDimensions_.end()) {
    unavailableDimensions_.push_back(dimension);
  }
}

StructuredFilters ParseState::toStructuredFilters() const {
  StructuredFilters out = filters;
  out.exposure = {};
  return out;
}

}  // namespace zentu::query
