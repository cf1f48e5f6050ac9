// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Unicode text handling for values compared with those computed on other devices: UTF-8
// decoding, the White_Space property, letters, full case folding and accents, as the Unicode
// database defines them. The database is utf8proc's (Debian's libutf8proc), so that a newer
// Unicode version comes with the library instead of tables kept here.

#include <cstddef>
#include <string>
#include <string_view>

namespace zentu {

// One step through UTF-8 text: the code point found and how many bytes it took. A byte that
// does not start a well-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short) is a step of one invalid byte.
struct Utf8Step {
  char32_t codePoint = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The step at byte `at` (less than text.size()).
Utf8Step decodeUtf8(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void appendUtf8(char32_t codePoint, std::string& out);

// True for the code points of the White_Space property: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isUnicodeWhiteSpace(char32_t codePoint);

// The version of the Unicode database behind these functions ("15.0.0").
std::string_view unicodeDatabaseVersion();

// Whether a code point is a letter of any script: the general categories Lu, Ll, Lt, Lm and Lo.
bool isUnicodeLetter(char32_t codePoint);

// Appends the full case folding of a code point (the mappings of status C and F: "ß" gives
// "ss", "Σ" and "ς" give "σ", "İ" gives "i" and a combining dot above) in UTF-8.
void appendCaseFolded(char32_t codePoint, std::string& out);

// True for the accents of the Combining Diacritical Marks block (U+0300 to U+036F).
bool isCombiningDiacritic(char32_t codePoint);

// The text without accents: each character made of a base and such accents ("é", "ñ", "Ǖ") gives
// its base, and such an accent written apart (after a base) is dropped. Other marks (those of
// Indic scripts, of kana) are parts of their letters and stay; bytes that are not well-formed
// UTF-8 are kept as they are. Compare names with it where people leave accents out ("Espana").
std::string withoutDiacritics(std::string_view text);

}  // namespace zentu
