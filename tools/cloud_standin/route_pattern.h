// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The path patterns of the stand-in's routes, matched segment by segment: "/api/v1/devices/*"
// style patterns need no general pattern matching, and request paths of any length are then
// matched in one pass without recursion.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::standin {

class RoutePattern {
 public:
  // `pattern` is a path whose segments are each either literal text or "([^/]+)", a capture of
  // one whole non-empty segment. Anything else in a segment (parentheses, brackets, "*", ...)
  // throws std::invalid_argument: a route is then written wrongly.
  explicit RoutePattern(std::string_view pattern);

  // The captured segments, in order, when the whole path matches; absent otherwise.
  std::optional<std::vector<std::string>> match(std::string_view path) const;

 private:
  // A literal segment, or absent for a capture.
  std::vector<std::optional<std::string>> _segments;
};

}  // namespace zentu::standin
