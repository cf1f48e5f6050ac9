// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/displayed_results.h"

namespace zentu {

// Copies out the base results that pass both filters; a null `within` drops nothing, an empty set
// drops everything.
std::vector<SearchResult> DisplayedResults::narrowed() const {
  if (!base) return {};
  if (!narrows()) return *base;
  std::vector<SearchResult> shown;
  for (const SearchResult& result : *base) {
    if (within && !within->contains(result.mediaId)) continue;
    // With `wantVideos` false, an id in the set gives true != false and is skipped.
    if (videoIds && videoIds->contains(result.mediaId) != wantVideos) continue;
    shown.push_back(result);
  }
  return shown;
}

}  // namespace zentu
