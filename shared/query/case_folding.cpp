// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/case_folding.h"

#include "shared/unicode_text.h"

namespace zentu::query {

// Folds text one code point at a time, lowering ASCII directly and leaving the rest to the Unicode
// helpers. The other functions build on that result: the comparison falls back to it past ASCII,
// and the lookup table uses it for its keys. An argument named folded must therefore already have
// been through the same folding.
std::string caseFolded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decodeUtf8(text, at);
    // A zero-length step would never advance the loop.
    if (step.length == 0) break;
    if (!step.valid) {
      out.append(text.substr(at, step.length));
    } else if (step.codePoint < 0x80) {
      const char c = static_cast<char>(step.codePoint);
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      appendCaseFolded(step.codePoint, out);
    }
    at += step.length;
  }
  return out;
}

bool foldsTo(std::string_view text, std::string_view folded) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Each earlier byte matched one for one, so i is at most folded.size() and both substr calls
    // below stay in range.
    if (static_cast<unsigned char>(c) >= 0x80) break;
    if (i >= folded.size()) return false;
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != folded[i]) return false;
  }
  if (i == text.size()) return i == folded.size();
  // From the first non-ASCII byte on, fold for real: a folded code point may change length.
  return caseFolded(text.substr(i)) == folded.substr(i);
}

std::string shownName(std::string_view stored, std::string_view said) {
  const std::string folded = caseFolded(stored);
  // "straße" folds to "strasse", so it fails this test despite having no capitals and is returned
  // as stored.
  const bool storedWithoutCapitals = folded == stored;
  if (storedWithoutCapitals && said != stored && caseFolded(said) == folded) return std::string(said);
  return std::string(stored);
}

FoldedNames::FoldedNames(const std::vector<std::string>& names) {
  _first.reserve(names.size());
  // try_emplace leaves an existing key alone: "Paris" at 0 and "PARIS" at 2 both give 0.
  for (std::size_t i = 0; i < names.size(); ++i) _first.try_emplace(caseFolded(names[i]), i);
}

std::optional<std::size_t> FoldedNames::find(std::string_view folded) const {
  const auto found = _first.find(folded);
  if (found == _first.end()) return std::nullopt;
  return found->second;
}

}  // namespace zentu::query
