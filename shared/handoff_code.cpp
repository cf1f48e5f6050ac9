// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/handoff_code.h"

#include "shared/ascii_space.h"

#include <array>
#include <cstdint>
#include <optional>

namespace zentu {
namespace {

// Finds a handoff code in pasted text and turns it into lower-case hex prefixes. decodeHandoffCode
// takes the view that findEmbeddedCode returns, or the trimmed text when there is none, checks the
// marker, restores the padding and passes the payload to decodePaddedBase64Url. The bytes that
// come back are cut into groups of kGroupBytes and written out as hex. The decoder reports bad
// input with std::invalid_argument, which decodeHandoffCode rewraps, so a rejected text reaches
// the caller as HandoffCodeDecodeError. No state is kept between calls.
constexpr std::string_view kMarker = "ZNTU1:";
constexpr size_t kGroupBytes = 6;

// The 6-bit value of a Base64url character, or -1.
int base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The first marker that is followed by at least one Base64url character, with all the
// Base64url characters that follow it; absent when there is none.
std::optional<std::string_view> findEmbeddedCode(std::string_view text) {
  // A bare marker does not end the search: in "ZNTU1: see ZNTU1:AAAAAAAA" the first is followed by
  // a space, so the loop goes on and takes the second.
  for (size_t at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at + 1)) {
    size_t end = at + kMarker.size();
    while (end < text.size() && base64UrlValue(text[end]) >= 0) ++end;
    // The result still starts with the marker and is a view into `text`. "=" is not in the
    // alphabet, so pasted padding is left out here and the caller adds its own.
    if (end > at + kMarker.size()) return text.substr(at, end - at);
  }
  return std::nullopt;
}

// Strict decoding of padded Base64url: the length must be a multiple of 4, "=" may only end
// the text (at most two of them), and every other character must be of the alphabet.
std::string decodePaddedBase64Url(const std::string& padded) {
  // Whole blocks of 4 also keep the reads at `block + i` below inside the string.
  if (padded.size() % 4 != 0) throw std::invalid_argument("length is not a multiple of 4");
  std::string bytes;
  bytes.reserve(padded.size() / 4 * 3);
  for (size_t block = 0; block < padded.size(); block += 4) {
    const bool last = block + 4 == padded.size();
    std::array<int, 4> values{};
    int padding = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = padded[block + i];
      if (c == '=') {
        if (!last) throw std::invalid_argument("padding before the end at position " + std::to_string(block + i));
        ++padding;
        values[i] = 0;
        continue;
      }
      if (padding > 0) throw std::invalid_argument("data after padding at position " + std::to_string(block + i));
      values[i] = base64UrlValue(c);
      if (values[i] < 0) {
        throw std::invalid_argument("invalid character at position " + std::to_string(block + i));
      }
    }
    // Three "=" leave one character, 6 bits, which is less than a byte: the payload "A" is padded
    // to "A===" and refused here.
    if (padding > 2) throw std::invalid_argument("invalid padding");
    // Four 6-bit values make 24 bits, with padded places counting as 0. "AQID" gives 0, 16, 8, 3,
    // which join to 0x010203 and so to the bytes 1, 2, 3.
    const std::uint32_t triple = (static_cast<std::uint32_t>(values[0]) << 18) |
                                 (static_cast<std::uint32_t>(values[1]) << 12) |
                                 (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    bytes.push_back(static_cast<char>((triple >> 16) & 0xFF));
    if (padding < 2) bytes.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(triple & 0xFF));
  }
  return bytes;
}

}  // namespace

// The base class is initialised before the member, so the text is copied into what() before
// `message` is moved from.
HandoffCodeDecodeError::HandoffCodeDecodeError(std::string message)
    : std::runtime_error("HandoffCodeDecodeError(" + message + ")"), _message(std::move(message)) {}

std::vector<std::string> decodeHandoffCode(std::string_view text) {
  // The fallback exists for the error text: without a marker the next check names it as missing, a
  // lone marker gives "empty payload", and "ZNTU1:!" gets as far as the decoder and is reported as
  // an invalid character.
  const std::string_view candidate = findEmbeddedCode(text).value_or(trimAsciiSpace(text));
  if (!candidate.starts_with(kMarker)) throw HandoffCodeDecodeError("missing ZNTU1: marker");
  const std::string_view payload = candidate.substr(kMarker.size());
  if (payload.empty()) throw HandoffCodeDecodeError("empty payload");

  std::string padded(payload);
  // The outer % 4 turns 4 into 0 when the length already fits: 8 characters get no "=", 7 get one,
  // 6 get two.
  padded.append((4 - padded.size() % 4) % 4, '=');
  std::string bytes;
  try {
    bytes = decodePaddedBase64Url(padded);
  } catch (const std::invalid_argument& error) {
    throw HandoffCodeDecodeError(std::string("base64url decode failed: ") + error.what());
  }
  // Six bytes are exactly 8 characters, so 16 characters give 12 bytes and two prefixes, while 10
  // characters give 7 bytes and are refused.
  if (bytes.empty() || bytes.size() % kGroupBytes != 0) {
    throw HandoffCodeDecodeError("unexpected payload size " + std::to_string(bytes.size()) +
                                 " (must be a multiple of 6)");
  }

  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::vector<std::string> prefixes;
  prefixes.reserve(bytes.size() / kGroupBytes);
  for (size_t group = 0; group < bytes.size(); group += kGroupBytes) {
    std::string prefix;
    prefix.reserve(kGroupBytes * 2);
    for (size_t i = group; i < group + kGroupBytes; ++i) {
      // `char` may be signed; without the cast a byte such as 0xAB could shift to a negative index
      // into the digits.
      const auto byte = static_cast<unsigned char>(bytes[i]);
      prefix.push_back(kHexDigits[byte >> 4]);
      prefix.push_back(kHexDigits[byte & 0x0F]);
    }
    prefixes.push_back(std::move(prefix));
  }
  return prefixes;
}

}  // namespace zentu
