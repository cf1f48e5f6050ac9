// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Links of the "zentu://" scheme, which anyone can hand to the program (a web page, another
// program, the local assistant's "show in Zentu"). The one link understood is
// "zentu://open?code=<handoff code>": the code is taken out, percent-decoded, and left to the
// handoff code decoder to validate. Everything else is refused with a reason for the log.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace zentu {

// Far above any code the assistant hands out (a few hundred photos), far below what could hurt.
inline constexpr std::size_t kMaxDeepLinkBytes = 8192;

struct DeepLinkRefusal {
  std::string reason;
  bool operator==(const DeepLinkRefusal&) const = default;
};

// The handoff code of an open link, or why the link is refused.
std::variant<std::string, DeepLinkRefusal> handoffCodeFromDeepLink(std::string_view link);

}  // namespace zentu
