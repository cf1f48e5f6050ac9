// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds what a query asks to leave out: "photos without Anna", "videos not from Berlin",
// "Paris but not 2025", "everything except screenshots", "non-Canon photos". A cue ("not",
// "without", "except", "excluding", "no", "other than", "aren't", ...) opens a clause that runs to
// the next word that starts a clause of its own ("in", "from", "with", ...), once the clause has
// said something. The stages then read each clause on its own, so whatever they understand (a
// person, a place, a date, a kind, a camera) can be left out, with no list of what may be negated.

#include "shared/query/parse_state.h"

#include <functional>
#include <vector>

namespace zentu::query {

struct QueryClauses {
  std::vector<QueryToken> kept;                   // the words that select
  std::vector<std::vector<QueryToken>> excluded;  // one list per clause to leave out, cue words cut
};

// What the stages make of a few words, asked by the split.
struct ClauseReading {
  // Whether the stages read the first of the words as part of a phrase of their own: a cue with
  // the word after it ("not blurry"), or a word of asking that names a kind ("videos").
  std::function<bool(const std::vector<QueryToken>&)> readsFirstWord;
  // Whether the stages understand anything in the words.
  std::function<bool(const std::vector<QueryToken>&)> selects;
};

QueryClauses splitNegatedClauses(const std::vector<QueryToken>& tokens, const ClauseReading& reading);

}  // namespace zentu::query
