// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/json_depth.h"

namespace zentu {

// Keeps one count for both kinds of bracket and stops at the first that exceeds the limit: with a
// limit of 1, "[[" fails at its second character.
bool jsonTextNestsWithin(std::string_view text, int maxNesting) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // Whatever follows a backslash is passed over, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxNesting) return false;
        break;
      case ']':
      case '}':
        // A closing bracket too many is the parser's to refuse.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace zentu
