// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A folder of the tree that is also reached through a link inside the tree, with names that
// sort either way and made in either order (file systems list in different orders). Shared by
// the walk tests and the library tests, which must agree on where such files are stored.

#include <ostream>
#include <string>
#include <vector>

namespace zentu::testing {

struct AliasCase {
  const char* name;
  const char* real;
  const char* alias;
  bool aliasMadeFirst;
};
inline void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<AliasCase> aliasCases() {
  return {AliasCase{"alias_sorts_first", "z_real", "a_alias", false},
          AliasCase{"alias_sorts_first_made_first", "z_real", "a_alias", true},
          AliasCase{"alias_sorts_last", "a_real", "z_alias", false},
          AliasCase{"alias_sorts_last_made_first", "a_real", "z_alias", true}};
}

}  // namespace zentu::testing
