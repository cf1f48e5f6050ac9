// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as pasted text that may hold a handoff code. The reader either refuses the
// text with HandoffCodeDecodeError or names one or more 12-digit lower-case hex prefixes; the
// code written anew from those prefixes, alone or inside other text, names the same ones.

#include "fuzz_entries.h"

#include "shared/handoff_code.h"

#include <string>

namespace zentu::fuzz {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hexValue(char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; }

bool isPrefix(const std::string& prefix) {
  if (prefix.size() != 12) return false;
  for (const char c : prefix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The unpadded Base64url code of the prefixes' bytes.
std::string codeOf(const std::vector<std::string>& prefixes) {
  std::string bytes;
  for (const std::string& prefix : prefixes) {
    for (std::size_t i = 0; i < prefix.size(); i += 2) {
      bytes.push_back(static_cast<char>(hexValue(prefix[i]) * 16 + hexValue(prefix[i + 1])));
    }
  }
  std::string code = "ZNTU1:";
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t triple = 0;
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    for (std::size_t i = 0; i < 3; ++i) {
      triple = (triple << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < count + 1; ++i) code.push_back(kAlphabet[(triple >> (18 - 6 * i)) & 63]);
  }
  return code;
}

}  // namespace

int handoffCode(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> prefixes;
  try {
    prefixes = decodeHandoffCode(text);
  } catch (const HandoffCodeDecodeError&) {
    return 0;
  }
  if (prefixes.empty()) brokenPromise("a code that names nothing");
  for (const std::string& prefix : prefixes) {
    if (!isPrefix(prefix)) brokenPromise("a prefix that is not 12 lower-case hex digits");
  }
  const std::string code = codeOf(prefixes);
  try {
    if (decodeHandoffCode(code) != prefixes) brokenPromise("a code that reads back to other prefixes");
    if (decodeHandoffCode("Open these: " + code + ". Thanks!") != prefixes) {
      brokenPromise("a code inside text that reads to other prefixes");
    }
  } catch (const HandoffCodeDecodeError&) {
    brokenPromise("a code written anew that is refused");
  }
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::handoffCode(data, size);
}
#endif
