// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Outside text (file names, links, server messages) on its way into a log line.

#include <string>
#include <string_view>

namespace zentu {

// The text as it may stand in one log line: line feed, carriage return and tab become "\n", "\r"
// and "\t", every other control character (C0, DEL) "\xHH", the C1 controls (U+0080 to U+009F)
// "\u0080" to "\u009F", a byte that is not part of well-formed UTF-8 "\xHH", and the backslash
// itself "\\", so that an escape in the log always means one of these. A name can then neither
// start a line of its own nor reach the terminal as a command. Everything else, non-ASCII
// letters included, stays as it is.
std::string escapeForLog(std::string_view text);

}  // namespace zentu
