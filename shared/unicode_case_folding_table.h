// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tables behind foldCase (shared/unicode_text.h), generated from the Unicode database by
// tools/unicode/make_case_folding.py into shared/unicode_case_folding_table.cpp.

#include <cstddef>
#include <cstdint>

namespace zentu::unicode_tables {

// One-to-one foldings of equal offset: the code points first, first + step, ... (count of them)
// fold to themselves plus delta. The runs are sorted by first and their spans are disjoint.
struct CaseFoldRun {
  char32_t first;
  std::uint16_t count;
  std::uint8_t step;
  std::int32_t delta;
};

// A code point that folds to two or three (padded with 0).
struct CaseFoldExpansion {
  char32_t from;
  char32_t to[3];
};

extern const char* const kCaseFoldingUnicodeVersion;
extern const CaseFoldRun kCaseFoldRuns[];
extern const std::size_t kCaseFoldRunCount;
extern const CaseFoldExpansion kCaseFoldExpansions[];  // sorted by from
extern const std::size_t kCaseFoldExpansionCount;

}  // namespace zentu::unicode_tables
