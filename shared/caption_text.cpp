// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/caption_text.h"

namespace zentu {
namespace {

// Length in characters of a UTF-8 run: every byte that does not continue a sequence starts one.
size_t characterCount(std::string_view run) {
  size_t count = 0;
  for (char c : run) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

const std::wregex& captionQuotedTextPattern() {
  static const std::wregex pattern(L"\"[^\"]{2,}\"", std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

// The pattern matches exactly when two neighbouring double quotes enclose at least two
// characters. A linear scan answers that without the recursion of std::regex, which could
// exhaust the stack on a very long quoted run.
bool captionHasText(std::optional<std::string_view> caption) {
  if (!caption) return false;
  const std::string_view text = *caption;
  size_t open = text.find('"');
  while (open != std::string_view::npos) {
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    if (characterCount(text.substr(open + 1, close - open - 1)) >= 2) return true;
    open = close;
  }
  return false;
}

}  // namespace zentu
