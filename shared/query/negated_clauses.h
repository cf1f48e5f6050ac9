#pragma once

// Finds what a query asks to leave out: "photos without Anna", "videos not from Berlin",
// "Paris but not 2025", "everything except screenshots". A cue word ("not", "without",
// "except", "excluding", "no", "other than", ...) opens a clause that runs to the next word that
// starts a clause of its own ("in", "from", "with", ...), once the clause has said something.
// The stages then read each clause on its own, so whatever they understand (a person, a place, a
// date, a kind, a camera) can be left out, with no list of what may be negated.

#include "shared/query/parse_state.h"

#include <functional>
#include <vector>

namespace zentu::query {

struct QueryClauses {
  std::vector<QueryToken> kept;                    // the words that select
  std::vector<std::vector<QueryToken>> excluded;   // one list per clause to leave out, cue words cut
};

// Whether the stages read a cue together with the words after it as one phrase of their own
// ("not blurry"): such a cue is left to them. Handed the cue and the word after it.
using ReadsAsPhrase = std::function<bool(const std::vector<QueryToken>&)>;

QueryClauses splitNegatedClauses(const std::vector<QueryToken>& tokens, const ReadsAsPhrase& readsAsPhrase);

}  // namespace zentu::query
