// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The holidays a search can name, and their days in any year by the rule that sets them: a fixed
// day of the year, a weekday of a month (Thanksgiving), or a distance from Easter Sunday, which
// the Gregorian computus gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zentu::query {

struct HolidayRule;

// A holiday as the leading words of a query named it.
struct NamedHoliday {
  const HolidayRule* rule;
  std::size_t wordCount;  // how many of the words name it
};

// The longest holiday name the leading lower-case `words` spell ("easter monday" before
// "easter"), or nothing.
std::optional<NamedHoliday> holidayNamedBy(std::span<const std::string_view> words);

// How the reading names the holiday: "Christmas Eve", "Easter".
std::string_view holidayName(const HolidayRule& rule);

// The holiday's days in a year, as days since 1970-01-01, both inclusive, and its main day: the
// day after which the year's holiday counts as having come ("Christmas" runs from the 24th to
// the 26th, but has come on the 25th).
struct HolidayDays {
  std::int64_t first;
  std::int64_t last;
  std::int64_t mainDay;
};
HolidayDays holidayDaysIn(const HolidayRule& rule, std::int64_t year);

// Easter Sunday of a Gregorian year (1583 or later), as days since 1970-01-01.
std::int64_t easterSunday(std::int64_t year);

// Every word of every holiday name, lower case, without repeats.
std::vector<std::string_view> holidayWords();

}  // namespace zentu::query
