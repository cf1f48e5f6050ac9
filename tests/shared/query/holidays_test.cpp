// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/holidays.h"

#include "shared/civil_date.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {
namespace {

// Checks the computed days of holidays and the lookup of holidays from words, with all dates held
// as day numbers. The expected side turns calendar dates into day numbers through this helper, so
// results compare as plain integers. Easter is checked first because several other feasts are
// counted from it. The later tests look a holiday up by its words, take the rule found and ask
// that rule for its days in a given year.
std::int64_t day(std::int64_t year, int month, int dayOfMonth) { return daysFromCivil(year, month, dayOfMonth); }

// Published dates, among them the earliest and the latest Easter can fall (March 22, April 25)
// and a year on each side of a century rule.
TEST(EasterSundayTest, FallsOnThePublishedDate) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> easters = {
      {1943, day(1943, 4, 25)}, {1954, day(1954, 4, 18)}, {2000, day(2000, 4, 23)}, {2008, day(2008, 3, 23)},
      {2011, day(2011, 4, 24)}, {2019, day(2019, 4, 21)}, {2024, day(2024, 3, 31)}, {2025, day(2025, 4, 20)},
      {2038, day(2038, 4, 25)}, {2285, day(2285, 3, 22)}};
  for (const auto& [year, sunday] : easters) {
    EXPECT_EQ(easterSunday(year), sunday) << year;
    // Weekdays run to 7 for Sunday. This also ties easterSunday to weekdayFromDays, since both
    // must read day numbers alike.
    EXPECT_EQ(weekdayFromDays(easterSunday(year)), 7) << year;
  }
}

// Goes from words to days the way a caller would: lookup first, then the rule for the year.
HolidayDays daysOf(std::vector<std::string_view> words, std::int64_t year) {
  const auto named = holidayNamedBy(words);
  // An unknown name ends the test with an exception, as reading an empty optional would be
  // undefined behaviour.
  if (!named) throw std::runtime_error("no holiday");
  return holidayDaysIn(*named->rule, year);
}

// `first` and `last` are both included, and equal for a single day. `first` may lie in the year
// before `year`: New Year's of 2025 starts on December 31, 2024.
struct FeastCase {
  std::vector<std::string_view> words;
  std::int64_t year;
  std::int64_t first;
  std::int64_t last;
  std::string name;
};

// The feasts that move with Easter, and the days set by a weekday of a month.
TEST(HolidayDaysTest, EachByItsRule) {
  // Easter 2025 is April 20. The long weekend runs from two days before it to one day after, April
  // 18 to 21; Ascension is 39 days after, May 29; Pentecost is 49 days after, June 8. Thanksgiving
  // is the fourth Thursday of November, the 27th, and runs through Sunday the 30th.
  const std::vector<FeastCase> cases = {
      {{"easter"}, 2025, day(2025, 4, 18), day(2025, 4, 21), "Easter"},
      {{"good", "friday"}, 2025, day(2025, 4, 18), day(2025, 4, 18), "Good Friday"},
      {{"easter", "monday"}, 2024, day(2024, 4, 1), day(2024, 4, 1), "Easter Monday"},
      {{"easter", "sunday"}, 2019, day(2019, 4, 21), day(2019, 4, 21), "Easter Sunday"},
      {{"ascension"}, 2025, day(2025, 5, 29), day(2025, 5, 29), "Ascension Day"},
      {{"ascension", "day"}, 2024, day(2024, 5, 9), day(2024, 5, 9), "Ascension Day"},
      {{"pentecost"}, 2025, day(2025, 6, 8), day(2025, 6, 9), "Pentecost"},
      {{"whitsun"}, 2024, day(2024, 5, 19), day(2024, 5, 20), "Pentecost"},
      {{"whit", "monday"}, 2025, day(2025, 6, 9), day(2025, 6, 9), "Whit Monday"},
      {{"mother", "day"}, 2025, day(2025, 5, 11), day(2025, 5, 11), "Mother's Day"},
      {{"fathers", "day"}, 2025, day(2025, 6, 15), day(2025, 6, 15), "Father's Day"},
      {{"thanksgiving"}, 2025, day(2025, 11, 27), day(2025, 11, 30), "Thanksgiving"},
      {{"christmas"}, 2025, day(2025, 12, 24), day(2025, 12, 26), "Christmas"},
      {{"xmas", "day"}, 2025, day(2025, 12, 25), day(2025, 12, 25), "Christmas Day"},
      {{"new", "year"}, 2025, day(2024, 12, 31), day(2025, 1, 1), "New Year's"},
      {{"new", "year", "day"}, 2025, day(2025, 1, 1), day(2025, 1, 1), "New Year's Day"},
  };
  for (const FeastCase& c : cases) {
    const HolidayDays days = daysOf(c.words, c.year);
    EXPECT_EQ(days.first, c.first) << c.name << " " << c.year;
    EXPECT_EQ(days.last, c.last) << c.name << " " << c.year;
    // The lookup can be read unchecked because daysOf has already thrown for words without a
    // holiday. The name belongs to the rule, not the words: "whitsun" reads "Pentecost".
    EXPECT_EQ(holidayName(*holidayNamedBy(c.words)->rule), c.name);
  }
}

// `wordCount` tells how many leading words belong to the name, so "picnic" and "eggs" are left
// over.
TEST(HolidayNamesTest, TheLongestNameWinsAndOtherWordsNameNone) {
  const std::vector<std::string_view> easterMonday = {"easter", "monday", "picnic"};
  EXPECT_EQ(holidayNamedBy(easterMonday)->wordCount, 2u);
  const std::vector<std::string_view> easterEggs = {"easter", "eggs"};
  EXPECT_EQ(holidayNamedBy(easterEggs)->wordCount, 1u);
  // "new" and "whit" only begin a holiday's name, which is not enough. The empty list must give no
  // result as well.
  for (const std::vector<std::string_view>& none : {std::vector<std::string_view>{"good", "photos"}, {"new", "york"}, {"whit"}, {}}) {
    EXPECT_FALSE(holidayNamedBy(none).has_value());
  }
}

}  // namespace
}  // namespace zentu::query
