// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/deep_link.h"

#include "shared/percent_decoding.h"

#include <optional>

namespace zentu {
namespace {

constexpr std::string_view kOpenPrefix = "zentu://open?";

}  // namespace

std::variant<std::string, DeepLinkRefusal> handoffCodeFromDeepLink(std::string_view link) {
  if (link.size() > kMaxDeepLinkBytes) return DeepLinkRefusal{"link too long"};
  if (!link.starts_with("zentu://")) return DeepLinkRefusal{"not a zentu link"};
  if (!link.starts_with(kOpenPrefix)) return DeepLinkRefusal{"unknown link (only zentu://open is understood)"};
  std::string_view query = link.substr(kOpenPrefix.size());
  // Cut before the split at '&', so "code=ab#x&code=cd" yields "ab" and the second code is never
  // seen.
  if (const std::size_t fragment = query.find('#'); fragment != std::string_view::npos) {
    query = query.substr(0, fragment);
  }
  std::optional<std::string> code;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (!pair.starts_with("code=")) continue;
    // Two codes would leave it to chance which photos open.
    if (code) return DeepLinkRefusal{"more than one code"};
    // Decoding comes after the split, so an escaped "%26" stays inside the code instead of ending
    // it. An empty "code=" also sets the optional, so a second code after it is still refused.
    code = percentDecoded(pair.substr(5), PlusSign::space);
    if (!code) return DeepLinkRefusal{"bad escape in the code"};
  }
  if (!code || code->empty()) return DeepLinkRefusal{"no code in the link"};
  return *code;
}

}  // namespace zentu
