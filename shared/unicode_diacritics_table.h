// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The table behind withoutDiacritics (shared/unicode_text.h), generated from the Unicode database
// by tools/unicode/make_diacritic_table.py into shared/unicode_diacritics_table.cpp.

#include <cstddef>

namespace zentu::unicode_tables {

// A precomposed character and the base character it decomposes to before its accents.
struct DiacriticBase {
  char32_t from;
  char32_t base;
};

extern const DiacriticBase kDiacriticBases[];  // sorted by from
extern const std::size_t kDiacriticBaseCount;

}  // namespace zentu::unicode_tables
