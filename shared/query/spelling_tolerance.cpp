// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/spelling_tolerance.h"

#include "shared/query/case_folding.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zentu::query {
namespace {

// How many positions of two texts of one length differ.
std::size_t differingPositions(std::string_view a, std::string_view b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i] ? 1 : 0;
  return count;
}

// Tolerance by length (in bytes of the folded word): words of three letters are read only with two
// neighbours swapped (see nearestName), shorter ones as typed; up to six a letter missing, doubled
// or swapped is read, and another letter only suggested ("parks" may be meant as "paris", or be
// parks; "roem" is "rome"); from seven any one slip is read and two suggested, from ten two read.
struct Reach {
  std::size_t confident = 0;
  std::size_t suggested = 0;
};

Reach reachFor(std::size_t length) {
  if (length <= 3) return {0, 0};
  if (length == 4) return {1, 1};
  if (length <= 6) return {1, 1};
  if (length <= 9) return {1, 2};
  return {2, 3};
}

// A single substitution in a word of five or six letters is only a suggestion.
bool substitutionOnly(std::string_view a, std::string_view b) {
  return a.size() == b.size() && differingPositions(a, b) == 1;
}

// Whether the texts differ only by two neighbours swapped ("nwe" and "new").
bool neighboursSwapped(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t at = 0;
  while (at < a.size() && a[at] == b[at]) ++at;
  return at + 1 < a.size() && a[at] == b[at + 1] && a[at + 1] == b[at] && a.substr(at + 2) == b.substr(at + 2);
}

// The one entry of the vocabulary, folded, that `folded` is by a slip `isSlip` allows: a
// correction when only one folded entry is, a suggestion when several are. Nothing for a word
// that is itself an entry.
template <typename Slip>
std::optional<SpellingMatch> onlyEntryBySlip(const std::string& folded, const std::vector<std::string>& vocabulary, Slip isSlip) {
  std::optional<std::size_t> found;
  std::string foundFolded;
  bool several = false;
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    // Folding changes the length of a name beyond ASCII by a few bytes at most.
    if (vocabulary[i].size() > folded.size() + 4 || vocabulary[i].size() + 4 < folded.size()) continue;
    const std::string name = caseFolded(vocabulary[i]);
    if (name == folded) return std::nullopt;
    if (!isSlip(name)) continue;
    if (!found) {
      found = i;
      foundFolded = name;
    } else if (name != foundFolded) {
      several = true;
    }
  }
  if (!found) return std::nullopt;
  return SpellingMatch{vocabulary[*found], !several};
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::size_t> before(m + 1), previous(m + 1), current(m + 1);
  for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) current[j] = std::min(current[j], before[j - 2] + 1);
    }
    before.swap(previous);
    previous.swap(current);
  }
  return previous[m];
}

std::optional<SpellingMatch> nearestName(std::string_view word, const std::vector<std::string>& vocabulary) {
  const std::string folded = caseFolded(word);
  // A word of three letters is read only with two neighbours swapped ("nwe" for "new"): any
  // other slip of so short a word is as often another word.
  if (folded.size() == 3) {
    return onlyEntryBySlip(folded, vocabulary, [&](const std::string& name) { return neighboursSwapped(folded, name); });
  }
  const Reach reach = reachFor(folded.size());
  if (reach.suggested == 0) return std::nullopt;
  std::optional<std::size_t> best;
  std::size_t bestDistance = reach.suggested + 1;
  bool tie = false;
  std::string bestFolded;
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    // Most names are far in length from the word: they are passed over before being folded, with
    // room for folding to change the length of a name beyond ASCII.
    const std::size_t rawGap =
        vocabulary[i].size() > folded.size() ? vocabulary[i].size() - folded.size() : folded.size() - vocabulary[i].size();
    if (rawGap > reach.suggested + 4) continue;
    const std::string name = caseFolded(vocabulary[i]);
    if (name == folded) return std::nullopt;
    // A name of three letters or fewer is one slip from too many words ("many" and "may").
    if (name.size() < 4) continue;
    const std::size_t gap = name.size() > folded.size() ? name.size() - folded.size() : folded.size() - name.size();
    if (gap > reach.suggested || name.empty()) continue;
    // Slips rarely touch a word's first letter; a swap of the first two is the exception.
    if (name[0] != folded[0] && !(name.size() > 1 && folded.size() > 1 && name[0] == folded[1] && name[1] == folded[0])) {
      continue;
    }
    const std::size_t distance = editDistance(folded, name);
    if (distance > reach.suggested) continue;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
      bestFolded = name;
      tie = false;
    } else if (distance == bestDistance && name != bestFolded) {
      tie = true;
    }
  }
  if (!best) return std::nullopt;
  bool confident = !tie && bestDistance <= reach.confident;
  if (confident && folded.size() <= 6 && substitutionOnly(folded, bestFolded)) confident = false;
  return SpellingMatch{vocabulary[*best], confident};
}

std::optional<SpellingMatch> nearestPersonName(std::string_view word, const std::vector<std::string>& names) {
  const std::string folded = caseFolded(word);
  if (folded.size() < 3) return std::nullopt;
  const auto isSlip = [&](const std::string& name) {
    if (name.empty()) return false;
    return neighboursSwapped(folded, name) || folded == name + name.back() ||
           (name.size() == folded.size() + 1 && name.starts_with(folded));
  };
  return onlyEntryBySlip(folded, names, isSlip);
}

std::optional<SpellingMatch> nearestNameInAnyNumber(std::string_view word, const std::vector<std::string>& vocabulary) {
  std::optional<SpellingMatch> found = nearestName(word, vocabulary);
  if (found && found->confident) return found;
  // The stages' words are kept in the singular, and a slip in a plural is a slip in its singular
  // and an "s" ("vidoes": "video").
  if (word.size() > 4 && word.back() == 's') {
    std::optional<SpellingMatch> singular = nearestName(word.substr(0, word.size() - 1), vocabulary);
    if (singular && (singular->confident || !found)) return singular;
  }
  return found;
}

}  // namespace zentu::query
