// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/hex_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace zentu {
namespace {

// Readers of colours and escapes check digits while parsing constant text.
static_assert(hexDigitValue(U'f') == 15);

TEST(HexDigitsTest, EveryAsciiCharacterHasItsValueOrNone) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  for (char32_t c = 0; c < 0x80; ++c) {
    int expected = -1;
    if (const std::size_t at = kLower.find(static_cast<char>(c)); at != std::string_view::npos) expected = int(at);
    if (const std::size_t at = kUpper.find(static_cast<char>(c)); at != std::string_view::npos) expected = int(at);
    EXPECT_EQ(hexDigitValue(c), expected) << "U+" << std::hex << std::uint32_t(c);
  }
}

// Characters beyond ASCII are never digits, also those whose low bits spell one: a reader that
// narrowed its character would take U+0130 or U+D830 for '0'.
TEST(HexDigitsTest, NoCharacterBeyondAsciiIsADigit) {
  for (const char32_t c : {
           U'\u0660',      // ARABIC-INDIC DIGIT ZERO
           U'\u0966',      // DEVANAGARI DIGIT ZERO
           U'\uFF10',      // FULLWIDTH DIGIT ZERO
           U'\uFF21',      // FULLWIDTH LATIN CAPITAL LETTER A
           U'\uFF41',      // FULLWIDTH LATIN SMALL LETTER A
           U'\U0001D7CE',  // MATHEMATICAL BOLD DIGIT ZERO
           U'\u0130',      // '0' + 0x100
           U'\u0161',      // 'a' + 0x100
           U'\u00B9',      // SUPERSCRIPT ONE
           U'\U00010030',  // '0' + 0x10000
           U'\U00010041',  // 'A' + 0x10000
       }) {
    EXPECT_EQ(hexDigitValue(c), -1) << "U+" << std::hex << std::uint32_t(c);
  }
  // A lone surrogate as a QChar gives it, and a `char` byte above 0x7F, which is negative where
  // char is signed.
  EXPECT_EQ(hexDigitValue(char16_t{0xD830}), -1);
  for (int byte = 0x80; byte <= 0xFF; ++byte) EXPECT_EQ(hexDigitValue(static_cast<char>(byte)), -1) << byte;
}

}  // namespace
}  // namespace zentu
