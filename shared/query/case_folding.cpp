#include "shared/query/case_folding.h"

#include "shared/unicode_text.h"

namespace zentu::query {

std::string caseFolded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = decodeUtf8(text, at);
    if (step.length == 0) break;
    if (!step.valid) {
      out.append(text.substr(at, step.length));
    } else if (step.codePoint < 0x80) {
      const char c = static_cast<char>(step.codePoint);
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      appendCaseFolded(step.codePoint, out);
    }
    at += step.length;
  }
  return out;
}

}  // namespace zentu::query
