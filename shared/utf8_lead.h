// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The lead bytes of UTF-8 as the table of well-formed byte sequences in the Unicode standard gives
// them. Header-only, so that the host, which links nothing of shared/, checks its arguments by
// the same table.

#include <cstddef>

namespace zentu {

// The well-formed sequence a byte starts: its length in bytes (1 for ASCII; 0 for a byte that
// starts none: a continuation byte, the overlong leads C0 and C1, F5 to FF) and the range its
// second byte must fall in. The range narrows for E0, ED, F0 and F4 so that overlong forms,
// surrogates and values above U+10FFFF are refused; any later byte is 80 to BF.
struct Utf8Lead {
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

constexpr Utf8Lead utf8Lead(unsigned char lead) {
  Utf8Lead form;
  if (lead < 0x80) {
    form.length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    form.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    form.length = 3;
    if (lead == 0xE0) form.low = 0xA0;
    if (lead == 0xED) form.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    form.length = 4;
    if (lead == 0xF0) form.low = 0x90;
    if (lead == 0xF4) form.high = 0x8F;
  }
  return form;
}

}  // namespace zentu
