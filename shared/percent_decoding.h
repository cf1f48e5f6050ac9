// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// What a '+' stands for: a space in a query value (as forms write it), itself in a path.
enum class PlusSign { space, literal };

// Undoes %XX escapes; nothing on a bad or cut escape.
std::optional<std::string> percentDecoded(std::string_view text, PlusSign plus);

}  // namespace zentu
