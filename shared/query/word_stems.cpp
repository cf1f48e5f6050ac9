// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/word_stems.h"

#include <algorithm>

#include <libstemmer.h>

#include <new>

namespace zentu::query {

WordStemmer::WordStemmer() : stemmer_(sb_stemmer_new("english", "UTF_8")) {
  // The English stemmer is built into the library: only a failed allocation leaves it absent.
  if (!stemmer_) throw std::bad_alloc();
}

WordStemmer::~WordStemmer() = default;

void WordStemmer::Release::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

std::string WordStemmer::stem(std::string_view word) const {
  const sb_symbol* stemmed =
      sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  if (stemmed == nullptr) throw std::bad_alloc();
  return {reinterpret_cast<const char*>(stemmed), static_cast<std::size_t>(sb_stemmer_length(stemmer_.get()))};
}

bool WordStemmer::sameWordInAnyNumber(std::string_view a, std::string_view b) const {
  if (a == b) return true;
  const std::string_view singular = a.size() < b.size() ? a : b;
  const std::string_view plural = a.size() < b.size() ? b : a;
  if (plural.size() > singular.size() + 2 || plural.size() == singular.size() || !plural.ends_with('s')) return false;
  const std::string pluralStem = stem(plural);
  if (pluralStem == stem(singular)) return true;
  // An abbreviation the stemmer leaves as it is ("mp4s"): its singular with an "s".
  return pluralStem == plural && plural.size() == singular.size() + 1 && plural.starts_with(singular);
}

bool WordStemmer::isFormOfOneOf(std::string_view word, std::span<const std::string_view> words) const {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return sameWordInAnyNumber(word, w); });
}

}  // namespace zentu::query
