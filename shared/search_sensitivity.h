#pragma once

#include <optional>
#include <string_view>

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

}  // namespace zentu
