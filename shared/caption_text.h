// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <regex>
#include <string_view>

namespace zentu {

// A quoted run of text in a caption: a double quote, two or more characters that are not
// double quotes, a double quote. Case-sensitive, single-line. Built once, on first use.
// Works on wide text so that a character counts once whatever its UTF-8 length.
const std::wregex& captionQuotedTextPattern();

// True when the caption (UTF-8) quotes visible text somewhere; absent gives false.
bool captionHasText(std::optional<std::string_view> caption);

}  // namespace zentu
