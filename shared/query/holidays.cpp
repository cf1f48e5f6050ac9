// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/holidays.h"

#include "shared/civil_date.h"

#include <algorithm>
#include <array>

namespace zentu::query {

// How the main day of a holiday falls in a year.
struct HolidayRule {
  enum class Kind { fixedDay, weekdayOfMonth, fromEaster };
  std::string_view name;
  Kind kind;
  int month;     // fixedDay and weekdayOfMonth
  int day;       // fixedDay: day of the month; weekdayOfMonth: Monday 1 .. Sunday 7
  int position;  // weekdayOfMonth: the how-manyth such weekday; fromEaster: days after Easter Sunday
  int firstOffset = 0;  // the holiday's first day, from its main day
  int length = 1;       // days
};

namespace {

using RuleKind = HolidayRule::Kind;

constexpr HolidayRule kNewYearsEve{"New Year's Eve", RuleKind::fixedDay, 12, 31, 0};
constexpr HolidayRule kNewYearsDay{"New Year's Day", RuleKind::fixedDay, 1, 1, 0};
// New Year's Eve and Day: the year's first day and the day before.
constexpr HolidayRule kNewYears{"New Year's", RuleKind::fixedDay, 1, 1, 0, -1, 2};
constexpr HolidayRule kValentines{"Valentine's Day", RuleKind::fixedDay, 2, 14, 0};
constexpr HolidayRule kGoodFriday{"Good Friday", RuleKind::fromEaster, 0, 0, -2};
// Good Friday to Easter Monday: the days people are away for Easter.
constexpr HolidayRule kEaster{"Easter", RuleKind::fromEaster, 0, 0, 0, -2, 4};
constexpr HolidayRule kEasterSunday{"Easter Sunday", RuleKind::fromEaster, 0, 0, 0};
constexpr HolidayRule kEasterMonday{"Easter Monday", RuleKind::fromEaster, 0, 0, 1};
constexpr HolidayRule kAscension{"Ascension Day", RuleKind::fromEaster, 0, 0, 39};
// Whitsun: its Sunday and the Monday after, the days off.
constexpr HolidayRule kPentecost{"Pentecost", RuleKind::fromEaster, 0, 0, 49, 0, 2};
constexpr HolidayRule kPentecostSunday{"Pentecost Sunday", RuleKind::fromEaster, 0, 0, 49};
constexpr HolidayRule kWhitMonday{"Whit Monday", RuleKind::fromEaster, 0, 0, 50};
// The American days: the second Sunday of May, the third Sunday of June.
constexpr HolidayRule kMothersDay{"Mother's Day", RuleKind::weekdayOfMonth, 5, 7, 2};
constexpr HolidayRule kFathersDay{"Father's Day", RuleKind::weekdayOfMonth, 6, 7, 3};
constexpr HolidayRule kIndependenceDay{"Independence Day", RuleKind::fixedDay, 7, 4, 0};
constexpr HolidayRule kFourthOfJuly{"4th of July", RuleKind::fixedDay, 7, 4, 0};
constexpr HolidayRule kHalloween{"Halloween", RuleKind::fixedDay, 10, 31, 0};
// The fourth Thursday of November and the long weekend after it.
constexpr HolidayRule kThanksgiving{"Thanksgiving", RuleKind::weekdayOfMonth, 11, 4, 4, 0, 4};
constexpr HolidayRule kChristmasEve{"Christmas Eve", RuleKind::fixedDay, 12, 24, 0};
constexpr HolidayRule kChristmasDay{"Christmas Day", RuleKind::fixedDay, 12, 25, 0};
// Christmas Eve to the day after Christmas; it has come on Christmas Day.
constexpr HolidayRule kChristmas{"Christmas", RuleKind::fixedDay, 12, 25, 0, -1, 3};

struct HolidayPhrase {
  std::array<std::string_view, 3> words;  // unused places empty
  const HolidayRule* rule;
};

// The words as the parser has them: lower case, a possessive "'s" already cut ("new year's eve"
// is "new year eve").
constexpr HolidayPhrase kHolidayPhrases[] = {
    {{"new", "year", "eve"}, &kNewYearsEve},      {{"new", "years", "eve"}, &kNewYearsEve},
    {{"new", "year", "day"}, &kNewYearsDay},      {{"new", "years", "day"}, &kNewYearsDay},
    {{"new", "year"}, &kNewYears},                {{"new", "years"}, &kNewYears},
    // A following "day" is left for the other stages.
    {{"valentine"}, &kValentines},                {{"valentines"}, &kValentines},
    {{"good", "friday"}, &kGoodFriday},           {{"easter", "sunday"}, &kEasterSunday},
    {{"easter", "day"}, &kEasterSunday},          {{"easter", "monday"}, &kEasterMonday},
    {{"easter"}, &kEaster},                       {{"ascension", "day"}, &kAscension},
    {{"ascension"}, &kAscension},                 {{"pentecost", "sunday"}, &kPentecostSunday},
    {{"whit", "sunday"}, &kPentecostSunday},      {{"whitsunday"}, &kPentecostSunday},
    {{"pentecost", "monday"}, &kWhitMonday},      {{"whit", "monday"}, &kWhitMonday},
    {{"whitmonday"}, &kWhitMonday},               {{"pentecost"}, &kPentecost},
    {{"whitsun"}, &kPentecost},                   {{"mother", "day"}, &kMothersDay},
    {{"mothers", "day"}, &kMothersDay},           {{"father", "day"}, &kFathersDay},
    {{"fathers", "day"}, &kFathersDay},           {{"independence", "day"}, &kIndependenceDay},
    {{"fourth", "of", "july"}, &kFourthOfJuly},   {{"4th", "of", "july"}, &kFourthOfJuly},
    {{"july", "fourth"}, &kFourthOfJuly},         {{"july", "4th"}, &kFourthOfJuly},
    {{"halloween"}, &kHalloween},                 {{"thanksgiving"}, &kThanksgiving},
    {{"christmas", "eve"}, &kChristmasEve},       {{"xmas", "eve"}, &kChristmasEve},
    {{"christmas", "day"}, &kChristmasDay},       {{"xmas", "day"}, &kChristmasDay},
    {{"christmas"}, &kChristmas},                 {{"xmas"}, &kChristmas},
};

std::size_t phraseLength(const HolidayPhrase& phrase) {
  return static_cast<std::size_t>(std::count_if(phrase.words.begin(), phrase.words.end(), [](std::string_view w) { return !w.empty(); }));
}

std::int64_t mainDayOf(const HolidayRule& rule, std::int64_t year) {
  switch (rule.kind) {
    case RuleKind::fixedDay:
      return daysFromCivil(year, rule.month, rule.day);
    case RuleKind::weekdayOfMonth: {
      const std::int64_t first = daysFromCivil(year, rule.month, 1);
      const int toWeekday = (rule.day - weekdayFromDays(first) + 7) % 7;
      return first + toWeekday + 7 * (rule.position - 1);
    }
    case RuleKind::fromEaster:
      return easterSunday(year) + rule.position;
  }
  return 0;
}

}  // namespace

std::optional<NamedHoliday> holidayNamedBy(std::span<const std::string_view> words) {
  std::optional<NamedHoliday> best;
  for (const HolidayPhrase& phrase : kHolidayPhrases) {
    const std::size_t count = phraseLength(phrase);
    if (count > words.size() || (best && best->wordCount >= count)) continue;
    if (std::equal(phrase.words.begin(), phrase.words.begin() + static_cast<std::ptrdiff_t>(count), words.begin())) {
      best = NamedHoliday{phrase.rule, count};
    }
  }
  return best;
}

std::string_view holidayName(const HolidayRule& rule) { return rule.name; }

HolidayDays holidayDaysIn(const HolidayRule& rule, std::int64_t year) {
  const std::int64_t day = mainDayOf(rule, year);
  return {day + rule.firstOffset, day + rule.firstOffset + rule.length - 1, day};
}

// The anonymous Gregorian computus (Meeus, Jones, Butcher): the first Sunday after the
// ecclesiastical full moon on or after March 21.
std::int64_t easterSunday(std::int64_t year) {
  const std::int64_t a = year % 19;
  const std::int64_t b = year / 100;
  const std::int64_t c = year % 100;
  const std::int64_t d = b / 4;
  const std::int64_t e = b % 4;
  const std::int64_t f = (b + 8) / 25;
  const std::int64_t g = (b - f + 1) / 3;
  const std::int64_t h = (19 * a + b - d - g + 15) % 30;
  const std::int64_t i = c / 4;
  const std::int64_t k = c % 4;
  const std::int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
  const std::int64_t m = (a + 11 * h + 22 * l) / 451;
  const std::int64_t monthAndDay = h + l - 7 * m + 114;
  return daysFromCivil(year, static_cast<int>(monthAndDay / 31), static_cast<int>(monthAndDay % 31 + 1));
}

std::vector<std::string_view> holidayWords() {
  std::vector<std::string_view> words;
  for (const HolidayPhrase& phrase : kHolidayPhrases) {
    for (const std::string_view word : phrase.words) {
      if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
  }
  return words;
}

}  // namespace zentu::query
