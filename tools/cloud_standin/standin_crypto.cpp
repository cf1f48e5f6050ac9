// SPDX-License-Identifier: GPL-3.0-or-later
#include "standin_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <stdexcept>

namespace zentu::standin {

// Wraps OpenSSL's random, digest, HMAC and key derivation calls, and adds hex, Base64 and UUID
// text forms. Binary data travels in std::string, so results may hold zero bytes and are not text
// until encoded. Failures split in two: the random, HMAC and PBKDF2 wrappers throw when OpenSSL
// reports an error, whereas decoders return an empty optional for malformed input. Both Base64
// decoders share one strict core that works on unpadded text, and the functions keep no state
// between calls.
std::string randomBytes(size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes reports success with exactly 1, so every other result is an error and the
  // zero-filled buffer must not be returned.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no secure random bytes available");
  }
  return bytes;
}

std::string sha256(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  // The buffer fits the largest digest OpenSSL offers; HMAC writes the actual length, 32 for
  // SHA-256, and just that many bytes are returned.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), digest.data(), &length)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t length) {
  // The output is sized beforehand because OpenSSL fills exactly the requested length in place.
  std::string key(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(length), reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return key;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths. This early return reveals a length mismatch through timing,
  // but not where the contents differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(std::string_view bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Reading each byte as unsigned keeps the shift non-negative; a signed char of 0x80 or above
  // could index before the digit table.
  for (const unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 0x0f]);
  }
  return hex;
}

std::optional<std::string> fromHex(std::string_view hex) {
  // Each byte takes two digits, so an odd length cannot be decoded. Empty input is valid and gives
  // an empty string, distinct from nullopt.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]);
    const int low = value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "4a" gives 4 * 16 + 10 = 74.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

namespace {

const char* const kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Testing i + 2 rather than subtracting from size() avoids unsigned wraparound on inputs shorter
  // than three bytes. "Man" packs into 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 spell "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    text.push_back(alphabet[(n >> 18) & 63]);
    text.push_back(alphabet[(n >> 12) & 63]);
    text.push_back(alphabet[(n >> 6) & 63]);
    text.push_back(alphabet[n & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, the second ending in four zero bits: "M" becomes "TQ",
  // or "TQ==" when padded. Two leftover bytes fill three characters with two zero bits at the end.
  if (rest == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    text.push_back(alphabet[(n >> 18) & 63]);
    text.push_back(alphabet[(n >> 12) & 63]);
    if (pad) text.append("==");
  } else if (rest == 2) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    text.push_back(alphabet[(n >> 18) & 63]);
    text.push_back(alphabet[(n >> 12) & 63]);
    text.push_back(alphabet[(n >> 6) & 63]);
    if (pad) text.push_back('=');
  }
  return text;
}

// Decodes unpadded text of the given alphabet; a length of 1 modulo 4 or stray bits are refused.
std::optional<std::string> decodeUnpadded(std::string_view text, const char* alphabet) {
  // A single leftover character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::array<int, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  std::string bytes;
  bytes.reserve(text.size() * 3 / 4);
  // Consumed bits are never cleared; they shift off the top harmlessly, as only the lowest bits
  // are read. For "TQ", 19 * 64 + 16 = 1232 holds 12 bits; shifting right by 4 yields 77, "M", and
  // leaves 4 bits.
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // The leftover bits must be zero so that each byte string has a single accepted spelling: "TQ"
  // decodes, "TR" does not.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, kUrlAlphabet, false); }

std::optional<std::string> base64UrlDecode(std::string_view text) { return decodeUnpadded(text, kUrlAlphabet); }

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decodeUnpadded(text.substr(0, text.size() - padding), kStandardAlphabet);
}

std::string randomUuid() {
  std::string bytes = randomBytes(16);
  // The high half of byte 6 becomes the version digit 4, and the top two bits of byte 8 become
  // binary 10, so the fourth group starts with 8, 9, a or b. The other 122 bits stay random.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
  const std::string hex = toHex(bytes);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20, 12);
}

}  // namespace zentu::standin
