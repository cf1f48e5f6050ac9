// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/log_text.h"

#include "shared/unicode_text.h"

namespace zentu {
namespace {

// Rewrites text one decoded code point at a time, replacing control characters, backslashes and
// malformed bytes with visible escapes and copying the rest byte for byte.
constexpr char kHex[] = "0123456789ABCDEF";

// Writes the highest digit first and pads with zeros: 0x9B in 4 digits gives "009B".
void appendHexEscape(const char* prefix, unsigned value, int digits, std::string& out) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string escapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8(text, at);
    if (!step.valid) {
      appendHexEscape("\\x", static_cast<unsigned char>(text[at]), 2, out);
    } else if (step.codePoint == U'\n') {
      out += "\\n";
    } else if (step.codePoint == U'\r') {
      out += "\\r";
    } else if (step.codePoint == U'\t') {
      out += "\\t";
    } else if (step.codePoint == U'\\') {
      out += "\\\\";
    } else if (step.codePoint < 0x20 || step.codePoint == 0x7F) {
      // Line feed, carriage return and tab were matched earlier; testing this range first would
      // turn them into hex escapes too.
      appendHexEscape("\\x", static_cast<unsigned>(step.codePoint), 2, out);
    } else if (step.codePoint >= 0x80 && step.codePoint <= 0x9F) {
      appendHexEscape("\\u", static_cast<unsigned>(step.codePoint), 4, out);
    } else {
      out.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return out;
}

}  // namespace zentu
