// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Case-insensitive comparison of a query's words with the names a library holds (cities,
// people, cameras, cluster labels): both sides are folded the way the parse state folds its
// tokens, so a name matches whatever letter case either side was written in.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentu::query {

// ASCII letters lower-cased, other code points case-folded in full ("Straße" gives "strasse"),
// bytes that are not well-formed UTF-8 kept as they are.
std::string caseFolded(std::string_view text);

// How the reading of a query shows a library's name that the user said (`said`, as typed): as
// the library stores it ("Marta" for "marta"), or as typed when the library holds it only in
// lower case and the user wrote it with capitals ("Marta" for a face named "marta"). A `said`
// that is another name of it (an alias) never replaces it.
std::string shownName(std::string_view stored, std::string_view said);

// caseFolded(text) == folded, without building the folded text while `text` is ASCII: the
// stages compare every word of a query with every name of a large library.
bool foldsTo(std::string_view text, std::string_view folded);

// The folded forms of a list of names, folded once, for looking up every word of a query: the
// first name of each folded form wins, as a scan in list order would.
class FoldedNames {
 public:
  explicit FoldedNames(const std::vector<std::string>& names);
  // The position in the list of the first name whose folded form is `folded`.
  std::optional<std::size_t> find(std::string_view folded) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> _first;
};

}  // namespace zentu::query
