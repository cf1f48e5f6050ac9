// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How deeply the arrays and objects of JSON text from outside may nest, checked on the text
// before any document is built. nlohmann-json parses without recursion but copies, compares and
// dumps a document recursively, one stack frame per level: a line of a few hundred kilobytes
// nested a hundred thousand levels deep would exhaust the stack in the first such walk.

#include <string_view>

namespace zentu {

// The documents the programs read nest a handful of levels.
inline constexpr int kMaxJsonNesting = 64;

// Whether the brackets of `text` nest no deeper than `maxNesting` ("5": 0, "[]" and "{"a":1}": 1),
// brackets inside strings not counted. Linear in the text; says nothing of whether it is JSON.
bool jsonTextNestsWithin(std::string_view text, int maxNesting = kMaxJsonNesting);

}  // namespace zentu
