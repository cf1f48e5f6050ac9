// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Spelling tolerance for a query's words against the names a search can read: the library's own
// names and the words the parser's stages know. How far a word may be from a name grows with its
// length, since a short word one letter off is as often another word ("park" and "Paris" are
// not one typo apart, "lisbn" and "Lisbon" are).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

struct SpellingMatch {
  std::string name;  // the vocabulary's entry, as it was given
  // Close enough to read the word as the name; otherwise only close enough to suggest it.
  bool confident = false;
};

// The vocabulary's entry nearest to `word` (both compared folded), when one lies within the
// tolerance: a correction when it is the only nearest and the word is long enough to tell, a
// suggestion otherwise. Nothing for a word that is itself an entry, or that is near none.
std::optional<SpellingMatch> nearestName(std::string_view word, const std::vector<std::string>& vocabulary);

// A person's name of the library (`names`: the words of their names) typed with a slip that
// short names get too: two neighbours swapped ("bne" for "Ben"), the last letter doubled ("Benn")
// or left off ("Ann" for "Anna"), the word keeping three letters at least. A correction when one
// name alone is so near, a suggestion when several are.
std::optional<SpellingMatch> nearestPersonName(std::string_view word, const std::vector<std::string>& names);

// The same for the word and, when it ends in "s", for its singular: the stages keep their words
// in the singular and read the plural themselves.
std::optional<SpellingMatch> nearestNameInAnyNumber(std::string_view word, const std::vector<std::string>& vocabulary);

// The optimal string alignment distance of two texts, byte by byte: insertions, deletions,
// substitutions and swaps of neighbours each count one.
std::size_t editDistance(std::string_view a, std::string_view b);

}  // namespace zentu::query
