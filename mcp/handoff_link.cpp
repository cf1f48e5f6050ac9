// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/handoff_link.h"

#include "shared/hex_digits.h"

#include <array>
#include <cstdint>

namespace zentu::mcp {
namespace {

// Packs the start of each file hash into a short text code and wraps such a code in a link. The
// prefixes are gathered into one run of bytes first, then each 3 bytes become 4 characters, so a
// hash adds 8.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string encodeHandoffCode(const std::vector<std::string>& fileHashes) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(fileHashes.size() * 6);
  for (const std::string& hash : fileHashes) {
    if (hash.size() < 12) continue;
    std::array<std::uint8_t, 6> prefix{};
    bool valid = true;
    for (std::size_t i = 0; i < 6 && valid; ++i) {
      const int high = hexDigitValue(hash[2 * i]);
      const int low = hexDigitValue(hash[2 * i + 1]);
      valid = high >= 0 && low >= 0;
      prefix[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    // One bad digit drops the whole hash; a partial prefix would let the loop below read past the
    // end.
    if (valid) bytes.insert(bytes.end(), prefix.begin(), prefix.end());
  }
  std::string code = "ZNTU1:";
  // Groups of 6 bytes are whole groups of 3, so no padding is ever needed.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes ff 00 01 split into 63, 48, 0 and 1, giving "_wAB".
    const std::uint32_t triple = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) code.push_back(kAlphabet[(triple >> shift) & 0x3f]);
  }
  return code;
}

std::string handoffLink(const std::string& code) { return "zentu://open?code=" + code; }

}  // namespace zentu::mcp
