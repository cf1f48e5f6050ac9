// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Table cases show up by name in failure messages. GoogleTest prints a value through a PrintTo
// found beside its type, so a file whose cases live in an unnamed namespace brings this one in
// there with `using zentu::testing::PrintTo;`.

#include <ostream>
#include <type_traits>

namespace zentu::testing {

template <typename Case>
  requires std::is_same_v<decltype(Case::name), const char*>
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace zentu::testing
