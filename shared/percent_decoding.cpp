// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/percent_decoding.h"

#include "shared/hex_digits.h"

namespace zentu {

// Copies the text in one pass and turns each escape into one byte. That byte is not scanned again,
// so "%2541" gives "%41".
std::optional<std::string> percentDecoded(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%4" fails, as 0 + 2 reaches its size of 2.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      // Only a bare '+' can become a space; "%2B" stays a plus.
      out.push_back(c == '+' && plus == PlusSign::space ? ' ' : c);
    }
  }
  return out;
}

}  // namespace zentu
