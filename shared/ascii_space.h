// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII white space, for formats that allow only it around a value: space, tab, line feed,
// vertical tab, form feed and carriage return (what isspace means in the "C" locale).
#pragma once

#include <string_view>

namespace zentu {

constexpr bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without the ASCII white space at either end.
constexpr std::string_view trimAsciiSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace zentu
