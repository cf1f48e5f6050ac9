// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/unicode_text.h"

#include <utf8proc.h>

#include <array>

namespace zentu {
namespace {

// The longest full case folding is three code points, the longest canonical decomposition four.
constexpr std::size_t kMappingCapacity = 8;

// The code points a single code point maps to under `options` (UTF8PROC_CASEFOLD or
// UTF8PROC_DECOMPOSE), or none when utf8proc refuses it (a surrogate, a value out of range).
struct Mapping {
  std::array<utf8proc_int32_t, kMappingCapacity> codePoints{};
  std::size_t length = 0;
};

Mapping mapped(char32_t codePoint, utf8proc_option_t options) {
  Mapping mapping;
  int boundClass = 0;
  const utf8proc_ssize_t length =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint), mapping.codePoints.data(),
                              static_cast<utf8proc_ssize_t>(mapping.codePoints.size()), options, &boundClass);
  if (length > 0 && static_cast<std::size_t>(length) <= mapping.codePoints.size())
    mapping.length = static_cast<std::size_t>(length);
  return mapping;
}

}  // namespace

Utf8Step decodeUtf8(std::string_view text, std::size_t at) {
  // utf8proc refuses what is not well-formed: stray continuation bytes, overlong forms,
  // surrogates, values above U+10FFFF and sequences cut short.
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                       static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
  if (length <= 0 || codePoint < 0) return {};
  return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length), true};
}

void appendUtf8(char32_t codePoint, std::string& out) {
  std::array<utf8proc_uint8_t, 4> bytes{};
  const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), bytes.data());
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

bool isUnicodeWhiteSpace(char32_t c) {
  // utf8proc has no White_Space property (its categories leave out tab, line feed and the like).
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view unicodeDatabaseVersion() { return utf8proc_unicode_version(); }

bool isUnicodeLetter(char32_t codePoint) {
  if (codePoint > 0x10FFFF) return false;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

void appendCaseFolded(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint);
    return;
  }
  const Mapping folded = mapped(codePoint, UTF8PROC_CASEFOLD);
  if (folded.length == 0) {
    appendUtf8(codePoint, out);
    return;
  }
  for (std::size_t i = 0; i < folded.length; ++i) appendUtf8(static_cast<char32_t>(folded.codePoints[i]), out);
}

bool isCombiningDiacritic(char32_t codePoint) { return codePoint >= 0x300 && codePoint <= 0x36F; }

std::string withoutDiacritics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      out += text[at++];
      continue;
    }
    const Utf8Step step = decodeUtf8(text, at);
    if (!step.valid) {
      out.append(text.substr(at, step.length));
    } else if (!isCombiningDiacritic(step.codePoint)) {
      // A character whose canonical decomposition is a base followed only by such accents gives
      // the base; any other (a single code point, a Hangul syllable, a letter with an Indic
      // nukta) stays as it is.
      const Mapping parts = mapped(step.codePoint, UTF8PROC_DECOMPOSE);
      bool accentsOnly = parts.length > 1;
      for (std::size_t i = 1; i < parts.length && accentsOnly; ++i)
        accentsOnly = isCombiningDiacritic(static_cast<char32_t>(parts.codePoints[i]));
      appendUtf8(accentsOnly ? static_cast<char32_t>(parts.codePoints[0]) : step.codePoint, out);
    }
    at += step.length;
  }
  return out;
}

}  // namespace zentu
