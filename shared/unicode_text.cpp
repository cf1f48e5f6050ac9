// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/unicode_text.h"

#include "shared/unicode_case_folding_table.h"
#include "shared/unicode_diacritics_table.h"
#include "shared/utf8_lead.h"

#include <algorithm>

namespace zentu {
namespace {

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Step decodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  // The well-formed sequences: the second byte's range depends on the lead so that overlong
  // forms, surrogates and values above U+10FFFF are refused.
  const Utf8Lead form = utf8Lead(lead);
  const std::size_t length = form.length;
  if (length == 0) return {};
  if (left < length || !isContinuation(byte(1), form.low, form.high)) return {};
  // The lead's own bits: five of a two-byte lead, four of a three-byte one, three of a four-byte one.
  char32_t value = lead & (0x7Fu >> length);
  value = (value << 6) | (byte(1) & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length, true};
}

void appendUtf8(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void appendCaseFolded(char32_t codePoint, std::string& out) {
  using namespace unicode_tables;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint);
    return;
  }
  const CaseFoldExpansion* expansionsEnd = kCaseFoldExpansions + kCaseFoldExpansionCount;
  const CaseFoldExpansion* expansion = std::lower_bound(
      kCaseFoldExpansions, expansionsEnd, codePoint,
      [](const CaseFoldExpansion& entry, char32_t wanted) { return entry.from < wanted; });
  if (expansion != expansionsEnd && expansion->from == codePoint) {
    for (const char32_t folded : expansion->to) {
      if (folded != 0) appendUtf8(folded, out);
    }
    return;
  }
  // The last run that starts at or before the code point is the only one whose span can hold it.
  const CaseFoldRun* runsEnd = kCaseFoldRuns + kCaseFoldRunCount;
  const CaseFoldRun* after = std::upper_bound(
      kCaseFoldRuns, runsEnd, codePoint, [](char32_t wanted, const CaseFoldRun& run) { return wanted < run.first; });
  if (after != kCaseFoldRuns) {
    const CaseFoldRun& run = *(after - 1);
    const char32_t offset = codePoint - run.first;
    if (offset % run.step == 0 && offset / run.step < run.count) {
      appendUtf8(static_cast<char32_t>(static_cast<std::int64_t>(codePoint) + run.delta), out);
      return;
    }
  }
  appendUtf8(codePoint, out);
}

bool isCombiningDiacritic(char32_t codePoint) { return codePoint >= 0x300 && codePoint <= 0x36F; }

std::string withoutDiacritics(std::string_view text) {
  using namespace unicode_tables;
  std::string out;
  out.reserve(text.size());
  const DiacriticBase* end = kDiacriticBases + kDiacriticBaseCount;
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      out += text[at++];
      continue;
    }
    const Utf8Step step = decodeUtf8(text, at);
    if (!step.valid) {
      out.append(text.substr(at, step.length));
    } else if (!isCombiningDiacritic(step.codePoint)) {
      const DiacriticBase* found =
          std::lower_bound(kDiacriticBases, end, step.codePoint,
                           [](const DiacriticBase& entry, char32_t wanted) { return entry.from < wanted; });
      appendUtf8(found != end && found->from == step.codePoint ? found->base : step.codePoint, out);
    }
    at += step.length;
  }
  return out;
}

}  // namespace zentu
