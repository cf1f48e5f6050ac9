// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Two-letter country codes (ISO 3166-1 alpha-2) with their English names.

#include <optional>
#include <span>
#include <string_view>

namespace zentu {

struct CountryEntry {
  std::string_view code;  // upper case, two letters
  std::string_view name;  // English; no two entries share a name
};

// Every entry, in a fixed order (grouped by continent).
std::span<const CountryEntry> countryTable();

// The English name of a code; the code is upper-cased (ASCII) first, so "de" and "DE" both
// give "Germany". An unknown code, or one with surrounding blanks, gives nothing.
std::optional<std::string_view> countryName(std::string_view code);

// The code of an English country name, read the other way round: the name is trimmed of
// blanks and compared without regard to ASCII letter case ("  united KINGDOM " gives "GB").
// A name not in the table gives nothing.
std::optional<std::string_view> countryCode(std::string_view name);

}  // namespace zentu
