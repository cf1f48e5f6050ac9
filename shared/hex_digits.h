// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The value of one hexadecimal digit, for every reader of hex text in the program: escapes in
// JSON and links, colours, digests and file hashes. Header-only and constexpr, so that Qt code
// (through QChar::unicode()) and plain C++ share the one definition.

namespace zentu {

// 0 to 15 for the ASCII digits 0-9, a-f and A-F; -1 for any other character. Digits of other
// scripts and fullwidth forms are no hex digits. A `char` byte above 0x7F converts to a value far
// above the ASCII range, so it is refused like any other non-digit rather than wrapped onto one.
// A reader that accepts only one case checks that itself.
constexpr int hexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

}  // namespace zentu
