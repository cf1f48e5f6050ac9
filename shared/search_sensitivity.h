// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How strict semantic search is, and the two cuts that turn a ranked list of embedding scores
// into a shorter one. Scores are dot products of unit vectors: their useful values are small
// and their level moves from query to query, so the strict cut is relative to the query's best
// score, bounded below by a floor, and ends the list at the first large drop.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu {

// How strict semantic search is about its score cut-off.
enum class SearchSensitivity { strongMatch, balanced, looselyRelated };

constexpr std::string_view searchSensitivityName(SearchSensitivity s) {
  switch (s) {
    case SearchSensitivity::strongMatch: return "strongMatch";
    case SearchSensitivity::balanced: return "balanced";
    case SearchSensitivity::looselyRelated: return "looselyRelated";
  }
  return "balanced";
}

constexpr std::optional<SearchSensitivity> searchSensitivityFromName(std::string_view name) {
  for (auto s : {SearchSensitivity::strongMatch, SearchSensitivity::balanced, SearchSensitivity::looselyRelated}) {
    if (searchSensitivityName(s) == name) return s;
  }
  return std::nullopt;
}

// The text form of a level: "SearchSensitivity." and its name.
inline std::string searchSensitivityText(SearchSensitivity s) {
  return std::string("SearchSensitivity.") + std::string(searchSensitivityName(s));
}

struct SearchSensitivityParams {
  double shareOfTop;  // the threshold is this share of the query's best score...
  double minFloor;    // ...but never at or below this floor
  double endingDrop;  // a fall of at least this much between neighbours ends the list
};

constexpr SearchSensitivityParams searchSensitivityParams(SearchSensitivity s) {
  switch (s) {
    case SearchSensitivity::strongMatch: return {0.85, 0.05, 0.02};
    case SearchSensitivity::balanced: return {0.75, 0.04, 0.04};
    case SearchSensitivity::looselyRelated: return {0.55, 0.02, 0.08};
  }
  return {0.75, 0.04, 0.04};
}

template <typename Id>
using ScoredIds = std::vector<std::pair<Id, double>>;

// The pairs, ordered by score highest first, that pass the level's cut, in the same order.
// A score of NaN never passes (no comparison with it holds), and a NaN best score leaves the
// threshold at the floor.
template <typename Id>
ScoredIds<Id> applyScoreFilter(const ScoredIds<Id>& ranked, SearchSensitivity sensitivity) {
  if (ranked.empty()) return {};
  const SearchSensitivityParams params = searchSensitivityParams(sensitivity);
  const double relative = ranked.front().second * params.shareOfTop;
  const double threshold = relative > params.minFloor ? relative : params.minFloor;
  ScoredIds<Id> kept;
  for (const auto& pair : ranked) {
    if (pair.second >= threshold) kept.push_back(pair);
  }
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    if (kept[i].second - kept[i + 1].second >= params.endingDrop) {
      kept.resize(i + 1);
      break;
    }
  }
  return kept;
}

// The pairs whose score is at least `floor`, in the same order.
template <typename Id>
ScoredIds<Id> applyFloorOnly(const ScoredIds<Id>& pairs, double floor) {
  ScoredIds<Id> kept;
  for (const auto& pair : pairs) {
    if (pair.second >= floor) kept.push_back(pair);
  }
  return kept;
}

}  // namespace zentu
