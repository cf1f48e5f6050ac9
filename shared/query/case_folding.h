#pragma once

// Case-insensitive comparison of a query's words with the names a library holds (cities,
// people, cameras, cluster labels): both sides are folded the way the parse state folds its
// tokens, so a name matches whatever letter case either side was written in.

#include <string>
#include <string_view>

namespace zentu::query {

// ASCII letters lower-cased, other code points case-folded in full ("Straße" gives "strasse"),
// bytes that are not well-formed UTF-8 kept as they are.
std::string caseFolded(std::string_view text);

}  // namespace zentu::query
