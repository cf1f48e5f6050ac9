// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/date_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {
namespace {

}  // namespace

// Runs the date stage over tables of typed text with a fixed current time. A case builds a
// ParseState, marks tokens already taken, calls DateStage::match and compares the whole DateMatch:
// the range, the token indices used and the fragment. Three helpers build expected values:
// everyYear for months without a year, days for closed ranges, bound for one-sided ones. The last
// test goes through runStage1Date, which writes the match into the state. This printer stands in
// the named namespace, because GoogleTest finds printers by the argument's namespace and would not
// look into the unnamed one.
void PrintTo(const DateMatch& match, std::ostream* out) {
  *out << "{" << match.range.after.value_or("-") << " .. " << match.range.before.value_or("-") << ", months";
  // Dated and yearly matches share this type, so the word is printed even when there are no
  // months; nothing after it marks a range that rests on its two bounds alone.
  for (const int month : match.range.months) *out << " " << month;
  *out << ", [";
  // Indices are the positions of the words used, so a failure shows at once whether a word was
  // taken that should have stayed free.
  for (const int index : match.indices) *out << " " << index;
  *out << " ], \"" << match.fragment << "\"}";
}

namespace {

// The expected years depend on where this date lies in its year: spring began on March 1 and
// Valentine's Day has passed, while Easter (April 20), summer and Christmas of 2025 are still to
// come. Moving it would shift years in the tables that use it.
constexpr LocalDateTime kSaturday{2025, 3, 15, 14, 30, 0};  // 2025-03-15 was a Saturday

// The hour has no part in these results, since the ranges run over whole days. The table on clock
// changes spells out its own times.
LocalDateTime on(int year, int month, int day) { return {year, month, day, 10, 0, 0}; }

// The months of every year.
DateMatch everyYear(std::vector<int> months, std::vector<int> indices, std::string fragment) {
  // Both bounds stay empty, and the months alone say when. Winter is written {12, 1, 2}, beginning
  // with its December and not sorted by number.
  return {{std::nullopt, std::nullopt, std::move(months)}, std::move(indices), std::move(fragment)};
}

// A closed range of whole days.
DateMatch days(const std::string& first, const std::string& last, std::vector<int> indices, std::string fragment) {
  // Both days are inside the range: passing "2025-03-14" twice gives that one day, from T00:00:00
  // to T23:59:59. The months are left empty, so a row whose match carries bounds and months
  // together, such as May/June 2019, writes its DateMatch out in full.
  return {{first + "T00:00:00", last + "T23:59:59"}, std::move(indices), std::move(fragment)};
}

// One row: the text is parsed as if typed at the given time. The name becomes part of the
// GoogleTest name, so it must be unique within its table and made of letters, digits or
// underscores; the same name may return in another table, as NewYearsDay does.
struct DateCase {
  const char* name;
  // DateStage is handed this value as the present moment, so a row gives the same result on
  // whatever day the tests are run.
  LocalDateTime now;
  std::string text;
  // Empty means that the stage must find nothing, which the comparison tells apart from a match
  // with an empty range.
  std::optional<DateMatch> expected;
  // Positions count from 0 over the words of the text. The default lets a row leave the field out;
  // a row that sets it checks that a taken word is neither used nor bridged, as in "3 weeks ago"
  // with token 2 taken, which gives no match.
  std::vector<int> consumedBefore = {};  // tokens an earlier stage already took
};

// Holds no state of its own: it ties DateCase to TEST_P, and the tables below attach to it under
// prefixes that must differ from each other.
class DateStageTest : public ::testing::TestWithParam<DateCase> {};

// Compares the match, then checks dateVocabulary() against it, so a row that matches also guards
// the list of words: a word the stage learns to read but does not list fails here.
TEST_P(DateStageTest, MatchesRangeIndicesAndFragment) {
  const DateCase& c = GetParam();
  ParseState state(c.text);
  // Must come before match, which has to see which tokens are still free. With token 0 of "before
  // 2020" taken, the bound word is gone and the bare year remains.
  state.consume(c.consumedBefore);
  // The result is kept in its optional form, so that a row expecting nothing and a row expecting a
  // match go through the same comparison.
  const auto found = DateStage(c.now).match(state);
  // Compares all parts at once, so a right range with a wrong token list still fails. Taking too
  // few tokens leaves date words in the query, and taking too many swallows a search word.
  EXPECT_EQ(found, c.expected);
  // Every word the stage read is in the vocabulary it gives out; numbers are no words.
  if (!found) return;
  // Fetched after the early return, since a row without a match has no words to look up.
  const std::vector<std::string_view> vocabulary = dateVocabulary();
  // Words joined into one ("may/june", "twenty-five") are each a word.
  for (const int index : found->indices) {
    // An index in the match is a position among the state's raw tokens; the cast changes the
    // signed index to the type of the subscript. The view is cut down piece by piece while the
    // token itself stays whole in the state.
    std::string_view rest = state.rawTokens()[static_cast<std::size_t>(index)];
    while (!rest.empty()) {
      // Without a separator left, find_first_of returns npos and substr takes all that remains.
      // For "may/june" the first pass yields "may" and the second "june".
      const std::string_view token = rest.substr(0, rest.find_first_of("/-"));
      // Drops the piece and the separator after it. The last piece has no separator, so the length
      // is capped: with "june" left, 4 + 1 = 5 is held to 4, because remove_prefix past the end is
      // undefined.
      rest.remove_prefix(std::min(rest.size(), token.size() + 1));
      // A word needs a lower-case letter and no digit, so "2023", "4th" and "q1" are passed over,
      // and so is the empty piece that a leading or doubled separator leaves.
      const bool word = std::ranges::any_of(token, [](char ch) { return ch >= 'a' && ch <= 'z'; }) &&
                        std::ranges::none_of(token, [](char ch) { return ch >= '0' && ch <= '9'; });
      // EXPECT lets the loop go on, so one run names each word missing from the list.
      if (word) EXPECT_NE(std::ranges::find(vocabulary, token), vocabulary.end()) << token;
    }
  }
}

// Shared by the tables as their name generator. GoogleTest wants a std::string here and would
// number the cases if no generator were given.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

// ---- with now = 2025-03-15, matcher by matcher

INSTANTIATE_TEST_SUITE_P(
    Seasons, DateStageTest,
    ::testing::Values(
        DateCase{"Summer", kSaturday, "summer", everyYear({6, 7, 8}, {0}, "every summer")},
        DateCase{"LastSummer", kSaturday, "dogs last summer", days("2024-06-01", "2024-08-31", {1, 2}, "last summer")},
        DateCase{"ThisSummer", kSaturday, "this summer", days("2025-06-01", "2025-08-31", {0, 1}, "this summer")},
        DateCase{"SpringHasBegunThisMonth", kSaturday, "the spring", days("2025-03-01", "2025-05-31", {0, 1}, "spring 2025")},
        DateCase{"LastSpringIsLastYearsBeforeJune", kSaturday, "last spring", days("2024-03-01", "2024-05-31", {0, 1}, "last spring")},
        DateCase{"LastFall", kSaturday, "last fall", days("2024-09-01", "2024-11-30", {0, 1}, "last fall")},
        DateCase{"Autumn", kSaturday, "the autumn", days("2024-09-01", "2024-11-30", {0, 1}, "autumn 2024")},
        DateCase{"Winter", kSaturday, "winter", everyYear({12, 1, 2}, {0}, "every winter")},
        DateCase{"LastWinter", kSaturday, "last winter", days("2024-12-01", "2025-02-28", {0, 1}, "last winter")},
        DateCase{"ThisWinterIsTheOneBeginningThisDecember", kSaturday, "this winter", days("2025-12-01", "2026-02-28", {0, 1}, "this winter")},
        DateCase{"SeasonWithYear", kSaturday, "summer 2023", days("2023-06-01", "2023-08-31", {0, 1}, "summer 2023")},
        DateCase{"WinterWithYearEndsInALeapFebruary", kSaturday, "winter 2023", days("2023-12-01", "2024-02-29", {0, 1}, "winter 2023")},
        DateCase{"SeasonWithYearBeatsALaterMonth", kSaturday, "summer 2019 in march", days("2019-06-01", "2019-08-31", {0, 1}, "summer 2019")},
        DateCase{"LastBeatsAFollowingYear", kSaturday, "last summer 2023", days("2024-06-01", "2024-08-31", {0, 1}, "last summer")},
        DateCase{"YearOutsideTheRangeIsNoYear", kSaturday, "summer 1899", everyYear({6, 7, 8}, {0}, "every summer")},
        DateCase{"ConsumedThisIsNotRead", kSaturday, "this summer", everyYear({6, 7, 8}, {1}, "every summer"), {0}},
        DateCase{"ConsumedYearIsNotRead", kSaturday, "summer 2023", everyYear({6, 7, 8}, {0}, "every summer"), {1}},
        DateCase{"FirstSeasonWins", kSaturday, "fall or spring", everyYear({9, 10, 11}, {0}, "every fall")}),
    caseName);

// A month and a year side by side give that whole month, its length following the leap years:
// February 2024 ends on the 29th. The fragment keeps an abbreviation but sets its case, so "sept"
// becomes "Sept" and "MARCH" becomes "March". The pair wins over a holiday, so "july 2023 4th" is
// all of July with token 2 left free. 1899 is not accepted as a year; then "may" stands alone, as
// every May, and token 1 is not taken.
INSTANTIATE_TEST_SUITE_P(
    MonthWithYear, DateStageTest,
    ::testing::Values(
        DateCase{"Sept", kSaturday, "sept 2023", days("2023-09-01", "2023-09-30", {0, 1}, "Sept 2023")},
        DateCase{"TitleCasedFragment", kSaturday, "MARCH 2021", days("2021-03-01", "2021-03-31", {0, 1}, "March 2021")},
        DateCase{"LeapFebruary", kSaturday, "feb 2024", days("2024-02-01", "2024-02-29", {0, 1}, "Feb 2024")},
        DateCase{"BeatsAHoliday", kSaturday, "july 2023 4th", days("2023-07-01", "2023-07-31", {0, 1}, "July 2023")},
        DateCase{"BadYearFallsToTheBareMonth", kSaturday, "may 1899", everyYear({5}, {0}, "every May")}),
    caseName);

// Without a year, a holiday is the latest whose main day has come: on 2025-03-15 that is Christmas
// 2024 but Valentine's Day 2025. The range can be wider than the main day: Christmas is December
// 24 to 26, Thanksgiving runs from its Thursday to the Sunday, November 28 to December 1, and New
// Year's starts on December 31 and is named after the year it opens. "xmas" shares the label of
// "christmas", but "independence day" and "4th of july" keep separate ones. With "year" taken,
// "new" alone finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Holidays, DateStageTest,
    ::testing::Values(
        DateCase{"Christmas", kSaturday, "christmas", days("2024-12-24", "2024-12-26", {0}, "Christmas 2024")},
        DateCase{"Xmas", kSaturday, "xmas morning", days("2024-12-24", "2024-12-26", {0}, "Christmas 2024")},
        DateCase{"Thanksgiving", kSaturday, "thanksgiving", days("2024-11-28", "2024-12-01", {0}, "Thanksgiving 2024")},
        DateCase{"NewYear", kSaturday, "new year", days("2024-12-31", "2025-01-01", {0, 1}, "New Year's 2025")},
        DateCase{"NewYears", kSaturday, "new years", days("2024-12-31", "2025-01-01", {0, 1}, "New Year's 2025")},
        DateCase{"NewYearApostrophe", kSaturday, "new year's", days("2024-12-31", "2025-01-01", {0, 1}, "New Year's 2025")},
        DateCase{"IndependenceDay", kSaturday, "independence day", days("2024-07-04", "2024-07-04", {0, 1}, "Independence Day 2024")},
        DateCase{"FourthOfJuly", kSaturday, "fourth of july", days("2024-07-04", "2024-07-04", {0, 1, 2}, "4th of July 2024")},
        DateCase{"FourthOfJulyDigits", kSaturday, "4th of july", days("2024-07-04", "2024-07-04", {0, 1, 2}, "4th of July 2024")},
        DateCase{"JulyFourth", kSaturday, "july fourth", days("2024-07-04", "2024-07-04", {0, 1}, "4th of July 2024")},
        DateCase{"July4th", kSaturday, "july 4th", days("2024-07-04", "2024-07-04", {0, 1}, "4th of July 2024")},
        DateCase{"Halloween", kSaturday, "halloween", days("2024-10-31", "2024-10-31", {0}, "Halloween 2024")},
        DateCase{"ValentineLeavesDay", kSaturday, "valentine's day", days("2025-02-14", "2025-02-14", {0}, "Valentine's Day 2025")},
        DateCase{"Valentines", kSaturday, "valentines", days("2025-02-14", "2025-02-14", {0}, "Valentine's Day 2025")},
        DateCase{"AFollowingYearIsItsYear", kSaturday, "christmas 2019", days("2019-12-24", "2019-12-26", {0, 1}, "Christmas 2019")},
        DateCase{"FirstPositionWins", kSaturday, "halloween or christmas", days("2024-10-31", "2024-10-31", {0}, "Halloween 2024")},
        DateCase{"BeatsARelativeWord", kSaturday, "christmas last week", days("2024-12-24", "2024-12-26", {0}, "Christmas 2024")},
        DateCase{"NewYorkIsNoHoliday", kSaturday, "new york", std::nullopt},
        DateCase{"ConsumedYearWordBreaksTheRun", kSaturday, "new year", std::nullopt, {1}}),
    caseName);

// The year has four digits, month and day one or two, and the fragment repeats the text as typed.
// Months must be 1 to 12 and days 1 to 31, but the day is not checked against its month:
// 2023-02-30 counts two days past the 28th and becomes March 2. A date with slashes is stricter,
// as 2/30/2018 finds nothing. A form that fails is not cut down to a valid start, so "2023-01-"
// does not become January 2023.
INSTANTIATE_TEST_SUITE_P(
    IsoDates, DateStageTest,
    ::testing::Values(
        DateCase{"Day", kSaturday, "2023-07-04", days("2023-07-04", "2023-07-04", {0}, "2023-07-04")},
        DateCase{"ShortParts", kSaturday, "2024-2-9", days("2024-02-09", "2024-02-09", {0}, "2024-2-9")},
        DateCase{"Month", kSaturday, "2023-2", days("2023-02-01", "2023-02-28", {0}, "2023-2")},
        DateCase{"DayPastMonthEndRollsOver", kSaturday, "2023-02-30", days("2023-03-02", "2023-03-02", {0}, "2023-02-30")},
        DateCase{"LeapDay", kSaturday, "2024-02-29", days("2024-02-29", "2024-02-29", {0}, "2024-02-29")},
        DateCase{"Month13", kSaturday, "2023-13-01", std::nullopt},
        DateCase{"Month0", kSaturday, "2023-00", std::nullopt},
        DateCase{"Day32", kSaturday, "2023-01-32", std::nullopt},
        DateCase{"Day0", kSaturday, "2023-01-00", std::nullopt},
        DateCase{"ThreeDigitMonth", kSaturday, "2023-001", std::nullopt},
        DateCase{"TrailingHyphen", kSaturday, "2023-01-", std::nullopt},
        DateCase{"FiveDigitYear", kSaturday, "20231-01", std::nullopt},
        DateCase{"Letters", kSaturday, "2023-o1-01", std::nullopt}),
    caseName);

// These are whole calendar units, not distances from the present moment. Weeks start on Monday:
// March 15 lies in the week of March 10, and three weeks earlier is February 17 to 23. Months
// count back over the year end, so 3 months before March 2025 is December 2024. A count of 200 is
// accepted, 300 and 0 are not; "a" and "an" stand for 1, and leading zeros vanish, so "007" is
// written as 7. Without a free "ago" there is no match.
INSTANTIATE_TEST_SUITE_P(
    UnitsAgo, DateStageTest,
    ::testing::Values(
        DateCase{"ThreeWeeks", kSaturday, "3 weeks ago", days("2025-02-17", "2025-02-23", {0, 1, 2}, "3 weeks ago")},
        DateCase{"AWeekIsWrittenAsANumber", kSaturday, "a week ago", days("2025-03-03", "2025-03-09", {0, 1, 2}, "1 week ago")},
        DateCase{"AnDay", kSaturday, "beach an day ago", days("2025-03-14", "2025-03-14", {1, 2, 3}, "1 day ago")},
        DateCase{"TwoHundredDays", kSaturday, "200 days ago", days("2024-08-27", "2024-08-27", {0, 1, 2}, "200 days ago")},
        DateCase{"MonthsRollIntoLastYear", kSaturday, "3 months ago", days("2024-12-01", "2024-12-31", {0, 1, 2}, "3 months ago")},
        DateCase{"FourteenMonths", kSaturday, "14 months ago", days("2024-01-01", "2024-01-31", {0, 1, 2}, "14 months ago")},
        DateCase{"Years", kSaturday, "2 years ago", days("2023-01-01", "2023-12-31", {0, 1, 2}, "2 years ago")},
        DateCase{"LeadingZeros", kSaturday, "007 days ago", days("2025-03-08", "2025-03-08", {0, 1, 2}, "7 days ago")},
        DateCase{"HourIsNoUnit", kSaturday, "an hour ago", std::nullopt},
        DateCase{"CountAbove200", kSaturday, "300 days ago", std::nullopt},
        DateCase{"CountZero", kSaturday, "0 days ago", std::nullopt},
        DateCase{"ConsumedAgo", kSaturday, "3 weeks ago", std::nullopt, {2}}),
    caseName);

// The ends differ from phrase to phrase. This week, this weekend and this month run to their last
// day, even past today: this week is March 10 to 16. This year stops at today. "recently" starts
// 30 days back, on February 13, and includes both ends. On a Saturday the weekend in progress is
// "this", so "last weekend" is March 8 and 9. A "this" before an unrelated word does not end the
// search, so "this photo last month" matches at tokens 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    RelativeWords, DateStageTest,
    ::testing::Values(
        DateCase{"Today", kSaturday, "today", days("2025-03-15", "2025-03-15", {0}, "today")},
        DateCase{"Yesterday", kSaturday, "yesterday", days("2025-03-14", "2025-03-14", {0}, "yesterday")},
        DateCase{"Recently", kSaturday, "recently", days("2025-02-13", "2025-03-15", {0}, "recently")},
        DateCase{"ThisWeek", kSaturday, "this week", days("2025-03-10", "2025-03-16", {0, 1}, "this week")},
        DateCase{"LastWeek", kSaturday, "last week", days("2025-03-03", "2025-03-09", {0, 1}, "last week")},
        DateCase{"ThisWeekend", kSaturday, "this weekend", days("2025-03-15", "2025-03-16", {0, 1}, "this weekend")},
        DateCase{"LastWeekend", kSaturday, "last weekend", days("2025-03-08", "2025-03-09", {0, 1}, "last weekend")},
        DateCase{"ThisMonth", kSaturday, "this month", days("2025-03-01", "2025-03-31", {0, 1}, "this month")},
        DateCase{"LastMonth", kSaturday, "last month", days("2025-02-01", "2025-02-28", {0, 1}, "last month")},
        DateCase{"ThisYearEndsToday", kSaturday, "this year", days("2025-01-01", "2025-03-15", {0, 1}, "this year")},
        DateCase{"LastYear", kSaturday, "last year", days("2024-01-01", "2024-12-31", {0, 1}, "last year")},
        DateCase{"UpperCaseTyped", kSaturday, "LAST Week", days("2025-03-03", "2025-03-09", {0, 1}, "last week")},
        DateCase{"ThisBeforeAnotherWordGoesOn", kSaturday, "this photo last month", days("2025-02-01", "2025-02-28", {2, 3}, "last month")},
        DateCase{"BeatsABareYear", kSaturday, "yesterday in 2019", days("2025-03-14", "2025-03-14", {0}, "yesterday")},
        DateCase{"ConsumedWeek", kSaturday, "last week", std::nullopt, {1}}),
    caseName);

// A span of N units ends today and counts today, so its first day is the date N units back plus
// one: 2 months before March 15 is January 15, and the range starts on January 16. "last 3 weeks"
// means the same and is written as past. The count may exceed 200 here, and a start before year 1
// is held at 0001-01-01. The largest count, 2^63 - 1 weeks, must reach that limit too, so turning
// weeks into days must not wrap; one more no longer fits a signed 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    PastN, DateStageTest,
    ::testing::Values(
        DateCase{"Months", kSaturday, "past 2 months", days("2025-01-16", "2025-03-15", {0, 1, 2}, "past 2 months")},
        DateCase{"LastIsWrittenAsPast", kSaturday, "last 3 weeks", days("2025-02-23", "2025-03-15", {0, 1, 2}, "past 3 weeks")},
        DateCase{"Days", kSaturday, "past 10 days", days("2025-03-06", "2025-03-15", {0, 1, 2}, "past 10 days")},
        DateCase{"Year", kSaturday, "past 1 year", days("2024-03-16", "2025-03-15", {0, 1, 2}, "past 1 year")},
        DateCase{"NoUpperBoundOnTheCount", kSaturday, "past 300 days", days("2024-05-20", "2025-03-15", {0, 1, 2}, "past 300 days")},
        // Before year 1 there is no date text; the range starts at the first day there is.
        DateCase{"BeforeYearOneStartsAtYearOne", kSaturday, "past 5000 years", days("0001-01-01", "2025-03-15", {0, 1, 2}, "past 5000 years")},
        DateCase{"LargestCount", kSaturday, "past 9223372036854775807 weeks",
                 days("0001-01-01", "2025-03-15", {0, 1, 2}, "past 9223372036854775807 weeks")},
        DateCase{"CountBeyond64Bits", kSaturday, "past 9223372036854775808 days", std::nullopt},
        DateCase{"Zero", kSaturday, "past 0 days", std::nullopt},
        DateCase{"Negative", kSaturday, "past -3 days", std::nullopt}),
    caseName);

// One side of the range stays empty. "since 2019" includes its year and starts on 2019-01-01,
// while "after 2019" starts on 2020-01-01. "before 2020" stores midnight of its first day as the
// upper bound, unlike the T23:59:59 that ends a closed range. 1850 is not accepted as a year, and
// a bound word without a date is no match. The rows write DateMatch out in full, because the
// helper bound is declared further down.
INSTANTIATE_TEST_SUITE_P(
    OpenRanges, DateStageTest,
    ::testing::Values(
        DateCase{"Since", kSaturday, "since 2019", DateMatch{{"2019-01-01T00:00:00", std::nullopt}, {0, 1}, "since 2019"}},
        // After the whole year, not from its first day.
        DateCase{"After", kSaturday, "after 2019", DateMatch{{"2020-01-01T00:00:00", std::nullopt}, {0, 1}, "after 2019"}},
        DateCase{"Before", kSaturday, "before 2020", DateMatch{{std::nullopt, "2020-01-01T00:00:00"}, {0, 1}, "before 2020"}},
        DateCase{"NotAYear", kSaturday, "since 1850", std::nullopt}),
    caseName);

// The article decides: "the december" is one December, the latest that has begun, and its "the" is
// counted among the tokens, while "jan" alone means every January. A year at the end of a span
// belongs to its last month, so in "november to february 2024" November falls in 2023. "past week"
// is the seven days up to today, March 9 to 15, not the Monday to Sunday of "last week". "2021 to
// 2018" runs backwards, so 2021 alone is taken, with one token. 2099 is still a year; 2100 finds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    BareMonthsAndYears, DateStageTest,
    ::testing::Values(
        DateCase{"LaterMonthIsLastYears", kSaturday, "the december", days("2024-12-01", "2024-12-31", {0, 1}, "December 2024")},
        DateCase{"CurrentMonthIsThisYears", kSaturday, "the march", days("2025-03-01", "2025-03-31", {0, 1}, "March 2025")},
        DateCase{"Abbreviation", kSaturday, "jan", everyYear({1}, {0}, "every January")},
        DateCase{"YearAfterPreposition", kSaturday, "photos from 2019", days("2019-01-01", "2019-12-31", {1, 2}, "2019")},
        DateCase{"Taken", kSaturday, "taken 2099", days("2099-01-01", "2099-12-31", {0, 1}, "2099")},
        DateCase{"YearWithoutPreposition", kSaturday, "photos 2019", days("2019-01-01", "2019-12-31", {1}, "2019")},
        DateCase{"MonthsOfAYear", kSaturday, "from March to May 2023", days("2023-03-01", "2023-05-31", {0, 1, 2, 3, 4}, "March\u2013May 2023")},
        DateCase{"MonthsAcrossNewYear", kSaturday, "november to february 2024", days("2023-11-01", "2024-02-29", {0, 1, 2, 3}, "November\u2013February 2024")},
        DateCase{"ACountInWords", kSaturday, "last two weeks", days("2025-03-02", "2025-03-15", {0, 1, 2}, "past two weeks")},
        DateCase{"MonthOfAYear", kSaturday, "june of 2023", days("2023-06-01", "2023-06-30", {0, 1, 2}, "June 2023")},
        DateCase{"YearThenMonth", kSaturday, "2023 june", days("2023-06-01", "2023-06-30", {0, 1}, "June 2023")},
        DateCase{"AShortenedYear", kSaturday, "pics from june '23", days("2023-06-01", "2023-06-30", {2, 3}, "June 2023")},
        DateCase{"SeasonOfAYear", kSaturday, "the summer of 2022", days("2022-06-01", "2022-08-31", {1, 2, 3}, "summer 2022")},
        DateCase{"PossessiveRelativeDate", kSaturday, "last month's videos", days("2025-02-01", "2025-02-28", {0, 1}, "last month")},
        DateCase{"PastWeekWithoutACount", kSaturday, "past week", days("2025-03-09", "2025-03-15", {0, 1}, "past week")},
        DateCase{"TwoYears", kSaturday, "photos from 2019 to 2020", days("2019-01-01", "2020-12-31", {1, 2, 3, 4}, "2019\u20132020")},
        DateCase{"YearsBetween", kSaturday, "between 2018 and 2021", days("2018-01-01", "2021-12-31", {0, 1, 2, 3}, "2018\u20132021")},
        DateCase{"YearsWithADash", kSaturday, "2018-2021", days("2018-01-01", "2021-12-31", {0}, "2018\u20132021")},
        DateCase{"YearsBackwardsAreNoSpan", kSaturday, "2021 to 2018", days("2021-01-01", "2021-12-31", {0}, "2021")},
        DateCase{"ChristmasEveOfAYear", kSaturday, "christmas eve 2022", days("2022-12-24", "2022-12-24", {0, 1, 2}, "Christmas Eve 2022")},
        DateCase{"HalloweenOfAYear", kSaturday, "halloween 2021 party", days("2021-10-31", "2021-10-31", {0, 1}, "Halloween 2021")},
        DateCase{"NewYearsEve", kSaturday, "new year's eve", days("2024-12-31", "2024-12-31", {0, 1, 2}, "New Year's Eve 2024")},
        DateCase{"DayMonthYear", kSaturday, "June 5th, 2023", days("2023-06-05", "2023-06-05", {0, 1, 2}, "2023-06-05")},
        DateCase{"DayOfMonthYear", kSaturday, "the 5th of June 2023", days("2023-06-05", "2023-06-05", {1, 2, 3, 4}, "2023-06-05")},
        DateCase{"YearAbove2099", kSaturday, "in 2100", std::nullopt},
        DateCase{"NoWords", kSaturday, "", std::nullopt}),
    caseName);

// ---- other days

INSTANTIATE_TEST_SUITE_P(
    AroundTheYearEnd, DateStageTest,
    ::testing::Values(
        // 2025-01-01 was a Wednesday.
        DateCase{"NewYearsDayLastWeek", on(2025, 1, 1), "last week", days("2024-12-23", "2024-12-29", {0, 1}, "last week")},
        DateCase{"NewYearsDayThisWeek", on(2025, 1, 1), "this week", days("2024-12-30", "2025-01-05", {0, 1}, "this week")},
        DateCase{"NewYearsDayLastMonth", on(2025, 1, 1), "last month", days("2024-12-01", "2024-12-31", {0, 1}, "last month")},
        DateCase{"NewYearsDayMonthAgo", on(2025, 1, 1), "1 month ago", days("2024-12-01", "2024-12-31", {0, 1, 2}, "1 month ago")},
        DateCase{"NewYearsDayThisWeekend", on(2025, 1, 1), "this weekend", days("2025-01-04", "2025-01-05", {0, 1}, "this weekend")},
        DateCase{"NewYearsDayLastWinter", on(2025, 1, 1), "last winter", days("2023-12-01", "2024-02-29", {0, 1}, "last winter")},
        DateCase{"NewYearsDayWinter", on(2025, 1, 1), "the winter", days("2024-12-01", "2025-02-28", {0, 1}, "winter 2024")},
        DateCase{"NewYearsDayNewYear", on(2025, 1, 1), "new year", days("2024-12-31", "2025-01-01", {0, 1}, "New Year's 2025")},
        DateCase{"NewYearsDayYesterday", on(2025, 1, 1), "yesterday", days("2024-12-31", "2024-12-31", {0}, "yesterday")},
        DateCase{"NewYearsDayThisYear", on(2025, 1, 1), "this year", days("2025-01-01", "2025-01-01", {0, 1}, "this year")},
        DateCase{"NewYearsDayDecember", on(2025, 1, 1), "the december", days("2024-12-01", "2024-12-31", {0, 1}, "December 2024")},
        // 2024-12-31 was a Tuesday.
        DateCase{"NewYearsEveLastWeek", on(2024, 12, 31), "last week", days("2024-12-23", "2024-12-29", {0, 1}, "last week")},
        DateCase{"NewYearsEveLastMonth", on(2024, 12, 31), "last month", days("2024-11-01", "2024-11-30", {0, 1}, "last month")},
        DateCase{"NewYearsEveThisWeekendIsNextYear", on(2024, 12, 31), "this weekend", days("2025-01-04", "2025-01-05", {0, 1}, "this weekend")},
        DateCase{"NewYearsEveLastWinter", on(2024, 12, 31), "last winter", days("2023-12-01", "2024-02-29", {0, 1}, "last winter")},
        DateCase{"NewYearsEveWinterBeganThisMonth", on(2024, 12, 31), "the winter", days("2024-12-01", "2025-02-28", {0, 1}, "winter 2024")},
        DateCase{"NewYearsEveLastFall", on(2024, 12, 31), "last fall", days("2024-09-01", "2024-11-30", {0, 1}, "last fall")},
        // The anchor is January 1, so on the eve the coming New Year's is not yet "the most recent".
        DateCase{"NewYearsEveNewYear", on(2024, 12, 31), "new year", days("2023-12-31", "2024-01-01", {0, 1}, "New Year's 2024")},
        DateCase{"NewYearsEveRecently", on(2024, 12, 31), "recently", days("2024-12-01", "2024-12-31", {0}, "recently")},
        DateCase{"FebruaryLastWinter", on(2025, 2, 10), "last winter", days("2023-12-01", "2024-02-29", {0, 1}, "last winter")},
        DateCase{"DecemberWinter", on(2025, 12, 10), "the winter", days("2025-12-01", "2026-02-28", {0, 1}, "winter 2025")},
        DateCase{"SeptemberFirstLastSummer", on(2025, 9, 1), "last summer", days("2025-06-01", "2025-08-31", {0, 1}, "last summer")},
        DateCase{"AugustLastSummer", on(2025, 8, 31), "last summer", days("2024-06-01", "2024-08-31", {0, 1}, "last summer")}),
    caseName);

// The starts expected here fit a step back that stops at the end of a shorter month and then moves
// on one day. 2024-02-29 less a year stops at 2023-02-28, so the span starts on March 1;
// 2025-03-31 less a month stops at February 28 and starts on March 1 as well. Where the day
// exists, nothing is cut: February 29 less a month is January 29, so the start is January 30. "1
// year ago" is not a span up to today but all of 2023.
INSTANTIATE_TEST_SUITE_P(
    LeapDays, DateStageTest,
    ::testing::Values(
        // February 29 of last year does not exist: the day rolls over to March 1.
        DateCase{"PastYearRollsOver", on(2024, 2, 29), "past 1 year", days("2023-03-01", "2024-02-29", {0, 1, 2}, "past 1 year")},
        DateCase{"PastFourYears", on(2024, 2, 29), "past 4 years", days("2020-03-01", "2024-02-29", {0, 1, 2}, "past 4 years")},
        DateCase{"PastMonth", on(2024, 2, 29), "past 1 month", days("2024-01-30", "2024-02-29", {0, 1, 2}, "past 1 month")},
        DateCase{"ThisMonth", on(2024, 2, 29), "this month", days("2024-02-01", "2024-02-29", {0, 1}, "this month")},
        DateCase{"YearAgo", on(2024, 2, 29), "1 year ago", days("2023-01-01", "2023-12-31", {0, 1, 2}, "1 year ago")},
        // February 31 is March 3: the month before March 31 rolls into March.
        DateCase{"PastMonthFromThe31st", on(2025, 3, 31), "past 1 month", days("2025-03-01", "2025-03-31", {0, 1, 2}, "past 1 month")}),
    caseName);

// "now" as a clock reads it, with the time of day: the day the clocks change is 23 or 25 hours
// long. Subtracting 86,400 s from today's start would land, the day after a 23-hour day, at
// 23:00 on the day before yesterday (Berlin, 2025-03-31 00:00 CEST - 86,400 s = 2025-03-29 23:00
// CET), and "recently" a day too early for a month after such a day. After a 25-hour day it
// lands at 01:00 of the right day. Calendar days are right in every zone.
INSTANTIATE_TEST_SUITE_P(
    DaylightSavingChanges, DateStageTest,
    ::testing::Values(
        DateCase{"YesterdayAfterEuropeanSpringForward", {2025, 3, 31, 0, 5, 0}, "yesterday", days("2025-03-30", "2025-03-30", {0}, "yesterday")},
        DateCase{"YesterdayAfterAmericanSpringForward", {2025, 3, 10, 23, 59, 59}, "yesterday", days("2025-03-09", "2025-03-09", {0}, "yesterday")},
        DateCase{"YesterdayAfterEuropeanFallBack", {2025, 10, 27, 0, 30, 0}, "yesterday", days("2025-10-26", "2025-10-26", {0}, "yesterday")},
        DateCase{"YesterdayAfterAmericanFallBack", {2025, 11, 3, 9, 0, 0}, "yesterday", days("2025-11-02", "2025-11-02", {0}, "yesterday")},
        DateCase{"RecentlyAcrossSpringForward", {2025, 4, 1, 8, 0, 0}, "recently", days("2025-03-02", "2025-04-01", {0}, "recently")},
        DateCase{"RecentlyAcrossFallBack", {2025, 11, 3, 8, 0, 0}, "recently", days("2025-10-04", "2025-11-03", {0}, "recently")}),
    caseName);

// A holiday asked on its own day is this year's; the day before, it is still last year's.
INSTANTIATE_TEST_SUITE_P(
    HolidaysOnTheirDay, DateStageTest,
    ::testing::Values(
        DateCase{"ChristmasDay", on(2025, 12, 25), "christmas", days("2025-12-24", "2025-12-26", {0}, "Christmas 2025")},
        DateCase{"ChristmasEve", on(2025, 12, 24), "christmas", days("2024-12-24", "2024-12-26", {0}, "Christmas 2024")},
        DateCase{"HalloweenDay", on(2025, 10, 31), "halloween", days("2025-10-31", "2025-10-31", {0}, "Halloween 2025")},
        DateCase{"HalloweenEve", on(2025, 10, 30), "halloween", days("2024-10-31", "2024-10-31", {0}, "Halloween 2024")},
        DateCase{"ValentinesDay", on(2025, 2, 14), "valentine", days("2025-02-14", "2025-02-14", {0}, "Valentine's Day 2025")},
        DateCase{"ValentinesEve", on(2025, 2, 13), "valentine", days("2024-02-14", "2024-02-14", {0}, "Valentine's Day 2024")},
        DateCase{"JulyFourth", on(2025, 7, 4), "july 4th", days("2025-07-04", "2025-07-04", {0, 1}, "4th of July 2025")},
        DateCase{"JulyThird", on(2025, 7, 3), "independence day", days("2024-07-04", "2024-07-04", {0, 1}, "Independence Day 2024")},
        DateCase{"ThanksgivingDay", on(2025, 11, 27), "thanksgiving", days("2025-11-27", "2025-11-30", {0}, "Thanksgiving 2025")},
        DateCase{"ThanksgivingEve", on(2025, 11, 26), "thanksgiving", days("2024-11-28", "2024-12-01", {0}, "Thanksgiving 2024")},
        DateCase{"NewYearsDay", on(2026, 1, 1), "new year", days("2025-12-31", "2026-01-01", {0, 1}, "New Year's 2026")}),
    caseName);

// A bound: before a date's first day, after its last, since its first, until its last.
DateMatch bound(std::optional<std::string> after, std::optional<std::string> before, std::vector<int> indices, std::string fragment) {
  // The caller gives full timestamps, because the time depends on the kind of bound: "until 2020"
  // ends at 2020-12-31T23:59:59, while "before 2020" ends at 2020-01-01T00:00:00. The open side is
  // passed as std::nullopt.
  return {{std::move(after), std::move(before)}, std::move(indices), std::move(fragment)};
}

// What users asked for and got the wrong dates: each a month, season or holiday of a year said
// with it, in any order, or a bound, or a week before last.
INSTANTIATE_TEST_SUITE_P(
    NamedOfAYear, DateStageTest,
    ::testing::Values(
        DateCase{"SeasonInAYear", kSaturday, "summer in 2019", days("2019-06-01", "2019-08-31", {0, 1, 2}, "summer 2019")},
        DateCase{"MonthInAYear", kSaturday, "march in 2019", days("2019-03-01", "2019-03-31", {0, 1, 2}, "March 2019")},
        DateCase{"HolidayInAYear", kSaturday, "christmas in 2023", days("2023-12-24", "2023-12-26", {0, 1, 2}, "Christmas 2023")},
        DateCase{"HolidayOfAYear", kSaturday, "halloween of 2020", days("2020-10-31", "2020-10-31", {0, 1, 2}, "Halloween 2020")},
        DateCase{"YearThenSeason", kSaturday, "2023 summer", days("2023-06-01", "2023-08-31", {0, 1}, "summer 2023")},
        DateCase{"YearThenHoliday", kSaturday, "dogs 2022 christmas eve", days("2022-12-24", "2022-12-24", {1, 2, 3}, "Christmas Eve 2022")},
        DateCase{"EasterOfAYear", kSaturday, "Easter 2025", days("2025-04-18", "2025-04-21", {0, 1}, "Easter 2025")},
        DateCase{"EasterInAYear", kSaturday, "easter in 2019", days("2019-04-19", "2019-04-22", {0, 1, 2}, "Easter 2019")},
        DateCase{"EasterSundayOf2038", kSaturday, "easter sunday 2038", days("2038-04-25", "2038-04-25", {0, 1, 2}, "Easter Sunday 2038")},
        DateCase{"GoodFridayOf2024", kSaturday, "good friday 2024", days("2024-03-29", "2024-03-29", {0, 1, 2}, "Good Friday 2024")},
        DateCase{"PentecostOfAYear", kSaturday, "whitsun 2025", days("2025-06-08", "2025-06-09", {0, 1}, "Pentecost 2025")},
        DateCase{"MonthLastYear", kSaturday, "march last year", days("2024-03-01", "2024-03-31", {0, 1, 2}, "March 2024")},
        DateCase{"SeasonLastYear", kSaturday, "summer last year", days("2024-06-01", "2024-08-31", {0, 1, 2}, "summer 2024")},
        DateCase{"LastYearsSeason", kSaturday, "last year's summer", days("2024-06-01", "2024-08-31", {0, 1, 2}, "summer 2024")},
        DateCase{"HolidayThisYearNotYetCome", kSaturday, "christmas this year", days("2025-12-24", "2025-12-26", {0, 1, 2}, "Christmas 2025")},
        DateCase{"MonthNextYear", kSaturday, "june next year", days("2026-06-01", "2026-06-30", {0, 1, 2}, "June 2026")},
        DateCase{"WinterOfAYearEndsInALeapFebruary", kSaturday, "winter in 2023", days("2023-12-01", "2024-02-29", {0, 1, 2}, "winter 2023")},
        DateCase{"LeapFebruaryInAYear", kSaturday, "february in 2024", days("2024-02-01", "2024-02-29", {0, 1, 2}, "February 2024")},
        // Without a year: the latest that has ended.
        DateCase{"LastMonthByName", kSaturday, "last march", days("2024-03-01", "2024-03-31", {0, 1}, "last March")},
        DateCase{"LastFebruaryHasJustEnded", kSaturday, "last february", days("2025-02-01", "2025-02-28", {0, 1}, "last February")},
        DateCase{"LastEaster", kSaturday, "last easter", days("2024-03-29", "2024-04-01", {0, 1}, "last Easter")},
        DateCase{"ThisEaster", kSaturday, "this easter", days("2025-04-18", "2025-04-21", {0, 1}, "this Easter")},
        DateCase{"ConsumedInIsNoLink", kSaturday, "march in 2019", days("2019-01-01", "2019-12-31", {1, 2}, "2019"), {0}}),
    caseName);

// The holidays that move, without a year: the latest that has come, by its main day.
INSTANTIATE_TEST_SUITE_P(
    MovingHolidays, DateStageTest,
    ::testing::Values(
        DateCase{"EasterBeforeItIsLastYears", kSaturday, "easter", days("2024-03-29", "2024-04-01", {0}, "Easter 2024")},
        DateCase{"EasterOnGoodFridayIsLastYears", on(2025, 4, 18), "easter", days("2024-03-29", "2024-04-01", {0}, "Easter 2024")},
        DateCase{"EasterOnItsSunday", on(2025, 4, 20), "easter", days("2025-04-18", "2025-04-21", {0}, "Easter 2025")},
        DateCase{"GoodFridayOnItsDay", on(2025, 4, 18), "good friday", days("2025-04-18", "2025-04-18", {0, 1}, "Good Friday 2025")},
        DateCase{"EasterMonday", on(2025, 5, 1), "easter monday", days("2025-04-21", "2025-04-21", {0, 1}, "Easter Monday 2025")},
        DateCase{"Ascension", on(2025, 5, 1), "ascension day", days("2024-05-09", "2024-05-09", {0, 1}, "Ascension Day 2024")},
        DateCase{"Pentecost", kSaturday, "pentecost", days("2024-05-19", "2024-05-20", {0}, "Pentecost 2024")},
        DateCase{"MothersDay", on(2025, 6, 1), "mother's day", days("2025-05-11", "2025-05-11", {0, 1}, "Mother's Day 2025")},
        DateCase{"FathersDay", on(2025, 6, 1), "fathers day", days("2024-06-16", "2024-06-16", {0, 1}, "Father's Day 2024")},
        DateCase{"ChristmasDay", kSaturday, "christmas day", days("2024-12-25", "2024-12-25", {0, 1}, "Christmas Day 2024")},
        DateCase{"ChristmasEveOnItsDay", on(2025, 12, 24), "christmas eve", days("2025-12-24", "2025-12-24", {0, 1}, "Christmas Eve 2025")},
        DateCase{"NewYearsDay", kSaturday, "new year's day", days("2025-01-01", "2025-01-01", {0, 1, 2}, "New Year's Day 2025")},
        // "last": the latest that has ended; Christmas ends on the 26th.
        DateCase{"LastChristmasOnItsLastDay", on(2025, 12, 26), "last christmas", days("2024-12-24", "2024-12-26", {0, 1}, "last Christmas")},
        DateCase{"LastChristmasTheDayAfter", on(2025, 12, 27), "last christmas", days("2025-12-24", "2025-12-26", {0, 1}, "last Christmas")},
        DateCase{"EasterEggsLeavesEggs", kSaturday, "easter eggs", days("2024-03-29", "2024-04-01", {0}, "Easter 2024")}),
    caseName);

// The date behind the bound word is resolved first, and the bound is then taken from its first or
// last day. Easter 2024 runs from March 29 to April 1, so "after" starts on April 2; New Year's
// 2025 begins on 2024-12-31, and "since" starts there. Synonyms share one wording: "older than"
// and "prior to" are written as before. A bound also ties a bare season to one year, so "since
// summer" means 2024. On 2025-12-28, "between christmas and new year" ends at the first New Year's
// after its start, 2026-01-01.
INSTANTIATE_TEST_SUITE_P(
    Bounds, DateStageTest,
    ::testing::Values(
        DateCase{"OlderThanAYear", kSaturday, "older than 2020", bound(std::nullopt, "2020-01-01T00:00:00", {0, 1, 2}, "before 2020")},
        DateCase{"AfterAYearIsAfterAllOfIt", kSaturday, "after 2020", bound("2021-01-01T00:00:00", std::nullopt, {0, 1}, "after 2020")},
        DateCase{"NewerThan", kSaturday, "newer than 2020", bound("2021-01-01T00:00:00", std::nullopt, {0, 1, 2}, "after 2020")},
        DateCase{"SinceAYear", kSaturday, "photos since 2020", bound("2020-01-01T00:00:00", std::nullopt, {1, 2}, "since 2020")},
        DateCase{"UntilAYearIsThroughItsEnd", kSaturday, "until 2020", bound(std::nullopt, "2020-12-31T23:59:59", {0, 1}, "until 2020")},
        DateCase{"Till", kSaturday, "till 2020", bound(std::nullopt, "2020-12-31T23:59:59", {0, 1}, "until 2020")},
        DateCase{"UpTo", kSaturday, "up to 2020", bound(std::nullopt, "2020-12-31T23:59:59", {0, 1, 2}, "until 2020")},
        DateCase{"EarlierThanAMonth", kSaturday, "earlier than march 2019", bound(std::nullopt, "2019-03-01T00:00:00", {0, 1, 2, 3}, "before March 2019")},
        DateCase{"LaterThanAMonth", kSaturday, "later than june 2019", bound("2019-07-01T00:00:00", std::nullopt, {0, 1, 2, 3}, "after June 2019")},
        DateCase{"AfterDecemberIsNextYear", kSaturday, "after december 2024", bound("2025-01-01T00:00:00", std::nullopt, {0, 1, 2}, "after December 2024")},
        DateCase{"UntilALeapFebruary", kSaturday, "until feb 2024", bound(std::nullopt, "2024-02-29T23:59:59", {0, 1, 2}, "until Feb 2024")},
        DateCase{"PriorToAHoliday", kSaturday, "prior to christmas 2023", bound(std::nullopt, "2023-12-24T00:00:00", {0, 1, 2, 3}, "before Christmas 2023")},
        DateCase{"AfterEaster", kSaturday, "after easter 2024", bound("2024-04-02T00:00:00", std::nullopt, {0, 1, 2}, "after Easter 2024")},
        DateCase{"SinceNewYearAcrossTheYearEnd", kSaturday, "since new year 2025", bound("2024-12-31T00:00:00", std::nullopt, {0, 1, 2, 3}, "since New Year's 2025")},
        DateCase{"SinceASeasonWithoutYear", kSaturday, "since summer", bound("2024-06-01T00:00:00", std::nullopt, {0, 1}, "since summer 2024")},
        DateCase{"BeforeASeasonOfAYear", kSaturday, "before summer 2019", bound(std::nullopt, "2019-06-01T00:00:00", {0, 1, 2}, "before summer 2019")},
        DateCase{"SinceLastWeek", kSaturday, "since last week", bound("2025-03-03T00:00:00", std::nullopt, {0, 1, 2}, "since last week")},
        DateCase{"BeforeLastYear", kSaturday, "before last year", bound(std::nullopt, "2024-01-01T00:00:00", {0, 1, 2}, "before last year")},
        DateCase{"BeforeADay", kSaturday, "before june 5th 2023", bound(std::nullopt, "2023-06-05T00:00:00", {0, 1, 2, 3}, "before 2023-06-05")},
        DateCase{"AfterAnIsoDay", kSaturday, "after 2023-12-31", bound("2024-01-01T00:00:00", std::nullopt, {0, 1}, "after 2023-12-31")},
        DateCase{"BetweenMonthsOfYears", kSaturday, "between march 2019 and june 2020",
                 days("2019-03-01", "2020-06-30", {0, 1, 2, 3, 4, 5}, "March 2019 \u2013 June 2020")},
        DateCase{"FromHolidayToHoliday", kSaturday, "from christmas 2022 to easter 2023",
                 days("2022-12-24", "2023-04-10", {0, 1, 2, 3, 4, 5}, "Christmas 2022 \u2013 Easter 2023")},
        DateCase{"FromYearToYear", kSaturday, "from 2019 to 2021", days("2019-01-01", "2021-12-31", {0, 1, 2, 3}, "2019\u20132021")},
        // A month or holiday without a year ends a range at its first occurrence after the start.
        DateCase{"BetweenMonthsWithoutYear", on(2025, 7, 10), "between june and august",
                 days("2025-06-01", "2025-08-31", {0, 1, 2, 3}, "June 2025 \u2013 August 2025")},
        DateCase{"BetweenHolidaysAcrossTheYearEnd", on(2025, 12, 28), "between christmas and new year",
                 days("2025-12-24", "2026-01-01", {0, 1, 2, 3, 4}, "Christmas 2025 \u2013 New Year's 2026")},
        DateCase{"BetweenBackwardsIsNoRange", kSaturday, "between 2021 and 2019", days("2021-01-01", "2021-12-31", {0, 1}, "2021")},
        DateCase{"BeforeNoDate", kSaturday, "before sunset", std::nullopt},
        DateCase{"AfterNoYear", kSaturday, "after 1850", std::nullopt},
        DateCase{"ConsumedBoundWord", kSaturday, "before 2020", days("2020-01-01", "2020-12-31", {1}, "2020"), {0}}),
    caseName);

// "before last" is one unit earlier than "last", so it shifts with what counts as last: on
// Saturday March 15 the last weekend is March 8 and 9, giving March 1 and 2, but on Monday March
// 17 the weekend just over is the last one, giving March 8 and 9. The fragment says "the" even
// when it was not typed. "earlier this" stops at today, so "earlier this week" ends on March 15
// where "this week" ends on March 16.
INSTANTIATE_TEST_SUITE_P(
    RelativeSpans, DateStageTest,
    ::testing::Values(
        DateCase{"WeekendBeforeLast", kSaturday, "the weekend before last", days("2025-03-01", "2025-03-02", {0, 1, 2, 3}, "the weekend before last")},
        DateCase{"WeekendBeforeLastOnAMonday", on(2025, 3, 17), "weekend before last", days("2025-03-08", "2025-03-09", {0, 1, 2}, "the weekend before last")},
        DateCase{"WeekBeforeLastAcrossTheYearEnd", on(2025, 1, 1), "the week before last", days("2024-12-16", "2024-12-22", {0, 1, 2, 3}, "the week before last")},
        DateCase{"MonthBeforeLastAcrossTheYearEnd", on(2025, 2, 10), "the month before last", days("2024-12-01", "2024-12-31", {0, 1, 2, 3}, "the month before last")},
        DateCase{"YearBeforeLast", kSaturday, "the year before last", days("2023-01-01", "2023-12-31", {0, 1, 2, 3}, "the year before last")},
        DateCase{"EarlierThisYear", kSaturday, "earlier this year", days("2025-01-01", "2025-03-15", {0, 1, 2}, "earlier this year")},
        DateCase{"EarlierThisMonth", kSaturday, "earlier this month", days("2025-03-01", "2025-03-15", {0, 1, 2}, "earlier this month")},
        DateCase{"EarlierThisWeek", kSaturday, "earlier this week", days("2025-03-10", "2025-03-15", {0, 1, 2}, "earlier this week")}),
    caseName);

// Numbers that are no dates.
INSTANTIATE_TEST_SUITE_P(
    NoDates, DateStageTest,
    ::testing::Values(
        DateCase{"MostRecent", kSaturday, "10 most recent", std::nullopt},
        DateCase{"CameraModel", kSaturday, "5D Mark IV", std::nullopt},
        DateCase{"FilmSpeed", kSaturday, "iso 3200", std::nullopt},
        DateCase{"FilmSpeedInTheYearRange", kSaturday, "iso 2000", std::nullopt},
        DateCase{"FocalLengthAndAperture", kSaturday, "50mm f 1.8", std::nullopt},
        DateCase{"GoodIsNoHoliday", kSaturday, "good photos", std::nullopt},
        DateCase{"AYearBesideANumber", kSaturday, "10 best from 2019", days("2019-01-01", "2019-12-31", {2, 3}, "2019")}),
    caseName);

// The parameterised test above looks words up in this list. This test adds what single rows cannot
// show: words of several kinds are present, and no entry is upper case or repeated.
TEST(DateVocabularyTest, HoldsMonthsSeasonsHolidaysAndKeywordsOnceInLowerCase) {
  const std::vector<std::string_view> vocabulary = dateVocabulary();
  // A sample over months, their short forms, seasons, holidays with their other names, and the
  // words that set bounds or relative dates.
  for (const std::string_view word : {"january", "february", "feb", "sept", "autumn", "christmas", "xmas", "easter", "whitsun",
                                      "thanksgiving", "halloween", "since", "older", "than", "ago", "weekend", "yesterday"}) {
    EXPECT_NE(std::ranges::find(vocabulary, word), vocabulary.end()) << word;
  }
  for (std::size_t i = 0; i < vocabulary.size(); ++i) {
    // The lookup in the parameterised test compares exactly, so an entry with a capital could not
    // be found by a lower-case token.
    EXPECT_TRUE(std::ranges::none_of(vocabulary[i], [](char ch) { return ch >= 'A' && ch <= 'Z'; })) << vocabulary[i];
    // Searches just the entries after this one, so a repeated word is reported at its earlier
    // place. For the last entry the search range is empty and find returns the end, which passes.
    EXPECT_EQ(std::find(vocabulary.begin() + static_cast<std::ptrdiff_t>(i) + 1, vocabulary.end(), vocabulary[i]), vocabulary.end())
        << vocabulary[i];
  }
}

// A month or season no word ties to one year is every year's; a word that ties it keeps it one.
INSTANTIATE_TEST_SUITE_P(
    EveryYear, DateStageTest,
    ::testing::Values(
        DateCase{"EverySummer", kSaturday, "every summer", everyYear({6, 7, 8}, {0, 1}, "every summer")},
        DateCase{"Plural", kSaturday, "summers at the lake", everyYear({6, 7, 8}, {0}, "every summer")},
        DateCase{"PluralMonth", kSaturday, "Decembers", everyYear({12}, {0}, "every December")},
        DateCase{"InASeason", kSaturday, "in winter", everyYear({12, 1, 2}, {0, 1}, "every winter")},
        DateCase{"BeforeAnotherWord", kSaturday, "summer trips", everyYear({6, 7, 8}, {0}, "every summer")},
        DateCase{"MonthsOfAllYears", kSaturday, "winter months of all years", everyYear({12, 1, 2}, {0, 1, 2, 3, 4}, "every winter")},
        DateCase{"FallsAreWaterfalls", kSaturday, "falls", std::nullopt},
        DateCase{"AllSummers", kSaturday, "all summers", everyYear({6, 7, 8}, {0, 1}, "every summer")},
        DateCase{"AllSummerIsOne", kSaturday, "all summer", days("2024-06-01", "2024-08-31", {1}, "summer 2024")},
        DateCase{"TheTiesItToOne", kSaturday, "dogs in the winter", days("2024-12-01", "2025-02-28", {1, 2, 3}, "winter 2024")},
        DateCase{"OverTheWinter", kSaturday, "over the winter", days("2024-12-01", "2025-02-28", {0, 1, 2}, "winter 2024")},
        DateCase{"ThisPastWinter", kSaturday, "this past winter", days("2024-12-01", "2025-02-28", {0, 1, 2}, "last winter")},
        DateCase{"ShortYear", kSaturday, "summer '23", days("2023-06-01", "2023-08-31", {0, 1}, "summer 2023")},
        DateCase{"LastYearsSummer", kSaturday, "last year's summer", days("2024-06-01", "2024-08-31", {0, 1, 2}, "summer 2024")},
        DateCase{"MonthLastYear", kSaturday, "December last year", days("2024-12-01", "2024-12-31", {0, 1, 2}, "December 2024")},
        DateCase{"LastYearInAMonth", kSaturday, "last year in march", days("2024-03-01", "2024-03-31", {0, 1, 2, 3}, "March 2024")},
        DateCase{"MonthsInOneWord", kSaturday, "may/june 2019",
                 DateMatch{{"2019-05-01T00:00:00", "2019-06-30T23:59:59", {5, 6}}, {0, 1}, "May/June 2019"}},
        DateCase{"MonthsInOneWordOfEveryYear", kSaturday, "june/july", everyYear({6, 7}, {0}, "every June/July")}),
    caseName);

// Halves and quarters of a year said, or the latest that has begun.
INSTANTIATE_TEST_SUITE_P(
    PartsOfAYear, DateStageTest,
    ::testing::Values(
        DateCase{"FirstHalf", kSaturday, "first half of 2022", days("2022-01-01", "2022-06-30", {0, 1, 2, 3}, "H1 2022")},
        DateCase{"H2", kSaturday, "H2 2025", days("2025-07-01", "2025-12-31", {0, 1}, "H2 2025")},
        DateCase{"Q1", kSaturday, "Q1 2024", days("2024-01-01", "2024-03-31", {0, 1}, "Q1 2024")},
        DateCase{"LastQuarterOfAYear", kSaturday, "the last quarter of 2024", days("2024-10-01", "2024-12-31", {0, 1, 2, 3, 4}, "Q4 2024")},
        DateCase{"SecondHalfOfLastYear", kSaturday, "second half of last year", days("2024-07-01", "2024-12-31", {0, 1, 2, 3, 4}, "H2 2024")},
        DateCase{"QuarterThisYear", kSaturday, "Q2 this year", days("2025-04-01", "2025-06-30", {0, 1, 2}, "Q2 2025")},
        DateCase{"NotYetBegunIsLastYears", kSaturday, "the third quarter", days("2024-07-01", "2024-09-30", {0, 1, 2}, "Q3 2024")},
        DateCase{"BegunIsThisYears", kSaturday, "the first quarter", days("2025-01-01", "2025-03-31", {0, 1, 2}, "Q1 2025")},
        DateCase{"OfSomethingElse", kSaturday, "second half of the game", std::nullopt},
        DateCase{"NoSuchQuarter", kSaturday, "q5 2024", days("2024-01-01", "2024-12-31", {1}, "2024")}),
    caseName);

// Dates in numbers: an order that could be either is day first with dots, month first with slashes.
INSTANTIATE_TEST_SUITE_P(
    NumericDates, DateStageTest,
    ::testing::Values(
        DateCase{"MonthFirst", kSaturday, "3/14/2018", days("2018-03-14", "2018-03-14", {0}, "2018-03-14")},
        DateCase{"DayFirst", kSaturday, "14/3/2018", days("2018-03-14", "2018-03-14", {0}, "2018-03-14")},
        DateCase{"Dots", kSaturday, "on 21.05.2018", days("2018-05-21", "2018-05-21", {0, 1}, "2018-05-21")},
        DateCase{"ShortYear", kSaturday, "14.3.18", days("2018-03-14", "2018-03-14", {0}, "2018-03-14")},
        DateCase{"EitherWithSlashes", kSaturday, "4/5/2018", days("2018-04-05", "2018-04-05", {0}, "2018-04-05")},
        DateCase{"EitherWithDots", kSaturday, "4.5.2018", days("2018-05-04", "2018-05-04", {0}, "2018-05-04")},
        DateCase{"YearFirst", kSaturday, "2018/03/14", days("2018-03-14", "2018-03-14", {0}, "2018-03-14")},
        DateCase{"NoSuchDay", kSaturday, "2/30/2018", std::nullopt},
        DateCase{"NeitherIsAMonth", kSaturday, "13/14/2018", std::nullopt},
        DateCase{"AnAperture", kSaturday, "f/2.8", std::nullopt}),
    caseName);

// Counts in words and more units; a span of N units ends today.
INSTANTIATE_TEST_SUITE_P(
    SpokenCounts, DateStageTest,
    ::testing::Values(
        DateCase{"PastTwoDays", kSaturday, "past 2 days", days("2025-03-14", "2025-03-15", {0, 1, 2}, "past 2 days")},
        DateCase{"PastFortnight", kSaturday, "past fortnight", days("2025-03-02", "2025-03-15", {0, 1}, "past fortnight")},
        DateCase{"PastThirtyDays", kSaturday, "the past thirty days", days("2025-02-14", "2025-03-15", {0, 1, 2, 3}, "past thirty days")},
        DateCase{"PastNinetyDays", kSaturday, "past ninety days", days("2024-12-16", "2025-03-15", {0, 1, 2}, "past ninety days")},
        DateCase{"YearsBack", kSaturday, "3 years back", days("2022-01-01", "2022-12-31", {0, 1, 2}, "3 years ago")},
        DateCase{"YearsAgoInWords", kSaturday, "two years ago", days("2023-01-01", "2023-12-31", {0, 1, 2}, "2 years ago")},
        DateCase{"ACoupleOfWeeksAgo", kSaturday, "a couple of weeks ago", days("2025-02-24", "2025-03-02", {0, 1, 2, 3, 4}, "2 weeks ago")},
        DateCase{"TensAndOnes", kSaturday, "twenty five days ago", days("2025-02-18", "2025-02-18", {0, 1, 2, 3}, "25 days ago")},
        DateCase{"Hyphened", kSaturday, "twenty-five days ago", days("2025-02-18", "2025-02-18", {0, 1, 2}, "25 days ago")},
        DateCase{"AFewHasNoNumber", kSaturday, "a few weeks ago", std::nullopt}),
    caseName);

// A weekday or weekend: the latest not after today; "last" and "this past" the latest before it.
INSTANTIATE_TEST_SUITE_P(
    Weekdays, DateStageTest,
    ::testing::Values(
        DateCase{"OnTodaysWeekday", kSaturday, "on saturday", days("2025-03-15", "2025-03-15", {0, 1}, "Saturday")},
        DateCase{"LastTodaysWeekday", kSaturday, "last saturday", days("2025-03-08", "2025-03-08", {0, 1}, "last Saturday")},
        DateCase{"ThisMonday", kSaturday, "this monday", days("2025-03-10", "2025-03-10", {0, 1}, "Monday")},
        DateCase{"ThisPastSunday", kSaturday, "this past sunday", days("2025-03-09", "2025-03-09", {0, 1, 2}, "last Sunday")},
        DateCase{"NextIsNoPast", kSaturday, "next saturday", std::nullopt},
        DateCase{"ThisPastWeekendOnASaturday", kSaturday, "this past weekend", days("2025-03-08", "2025-03-09", {0, 1, 2}, "last weekend")},
        DateCase{"LastWeekendOnASunday", on(2025, 3, 16), "last weekend", days("2025-03-15", "2025-03-16", {0, 1}, "last weekend")},
        DateCase{"LastWeekendOnAMonday", on(2025, 3, 17), "last weekend", days("2025-03-15", "2025-03-16", {0, 1}, "last weekend")}),
    caseName);

// Winters across two years, holiday weekends, and a range to now.
INSTANTIATE_TEST_SUITE_P(
    AcrossYearsAndWeekends, DateStageTest,
    ::testing::Values(
        DateCase{"WinterOfTwoYears", kSaturday, "winter 2020/21", days("2020-12-01", "2021-02-28", {0, 1}, "winter 2020")},
        DateCase{"WinterOfTwoFullYears", kSaturday, "the winter of 2020-2021", days("2020-12-01", "2021-02-28", {1, 2, 3}, "winter 2020")},
        DateCase{"YearsApartAreNoWinter", kSaturday, "winter 2020/22", everyYear({12, 1, 2}, {0}, "every winter")},
        DateCase{"HolidayWeekend", kSaturday, "easter weekend 2019", days("2019-04-19", "2019-04-22", {0, 1, 2}, "Easter weekend 2019")},
        DateCase{"LongHolidayWeekend", kSaturday, "the long easter weekend in 2019",
                 days("2019-04-19", "2019-04-22", {1, 2, 3, 4, 5}, "Easter weekend 2019")},
        DateCase{"SinceANumericDate", kSaturday, "since 3/14/2018", bound("2018-03-14T00:00:00", std::nullopt, {0, 1}, "since 2018-03-14")},
        DateCase{"BeforeAQuarter", kSaturday, "before Q2 2024", bound(std::nullopt, "2024-04-01T00:00:00", {0, 1, 2}, "before Q2 2024")},
        DateCase{"SinceAWeekday", kSaturday, "since monday", bound("2025-03-10T00:00:00", std::nullopt, {0, 1}, "since Monday")},
        DateCase{"FromAMonthUntilNow", kSaturday, "from february until now",
                 DateMatch{{"2025-02-01T00:00:00", "2025-03-15T23:59:59"}, {0, 1, 2, 3}, "February 2025 \u2013 now"}}),
    caseName);

// The fourth Thursday of November, from the calendar of each year.
TEST(DateStageThanksgivingTest, FourthThursdayOfNovember) {
  // A fourth Thursday can fall on the 22nd to the 28th, and both ends are here, in 2018 and 2019.
  // The years 2000, a leap year, and 2100, not one, test the century rules of the calendar behind
  // the weekday.
  const std::pair<int, int> thursdays[] = {{1999, 25}, {2000, 23}, {2018, 22}, {2019, 28}, {2020, 26}, {2021, 25}, {2022, 24},
                                           {2023, 23}, {2024, 28}, {2025, 27}, {2026, 26}, {2027, 25}, {2028, 23}, {2100, 25}};
  for (const auto& [year, day] : thursdays) {
    // A fresh state for each year, so that nothing from one round can reach the next.
    ParseState state("thanksgiving");
    // On December 31 the holiday of the same year has passed, so the text needs no year. That also
    // makes 2100 usable here, which the stage would not read as a year from the text.
    const auto found = DateStage(on(year, 12, 31)).match(state);
    // Ends the test at the first year without a match, before the result is dereferenced below.
    ASSERT_TRUE(found.has_value()) << year;
    char expected[32];
    // Writes the form the range holds, such as 1999-11-25T00:00:00: 19 characters and the
    // terminating null, within the 32 bytes.
    std::snprintf(expected, sizeof expected, "%04d-11-%02dT00:00:00", year, day);
    // Just the Thursday is checked; the end of the range on the Sunday is covered by the holiday
    // tables.
    EXPECT_EQ(found->range.after, std::string(expected)) << year;
    // The year in the fragment has to come from the current date, since the text names none.
    EXPECT_EQ(found->fragment, "Thanksgiving " + std::to_string(year));
  }
}

// Covers the step after matching: runStage1Date has to leave three traces in the state, namely the
// range in the filters, the tokens marked as taken, and the fragment. A date word left unconsumed
// would stay open to whatever reads the tokens next.
TEST(DateStageRunTest, StoresTheRangeConsumesTheTokensAndAddsTheFragment) {
  ParseState state("dogs last summer");
  runStage1Date(state, ParserContext{}, kSaturday);
  // Summer 2025 has not begun by March 15, so the last one is that of 2024, stored as whole days
  // from June 1 to August 31.
  EXPECT_EQ(state.filters.dateRange, (DateRangeFilter{"2024-06-01T00:00:00", "2024-08-31T23:59:59"}));
  // Tokens 1 and 2 are taken and "dogs" stays free, so the unrelated word survives for the rest of
  // the query.
  EXPECT_EQ(state.unconsumedTokens(), std::vector<std::string>{"dogs"});
  // The fragment is the stage's own wording, which here equals what was typed; for "last 3 weeks"
  // the match carries "past 3 weeks" instead.
  EXPECT_EQ(state.fragments(), std::vector<std::string>{"last summer"});

  ParseState nothing("dogs");
  runStage1Date(nothing, ParserContext{}, kSaturday);
  // Without a date in the text the filters must equal freshly made ones, so a failed match may not
  // leave a half-filled range behind.
  EXPECT_EQ(nothing.filters, StructuredFilters{});
  EXPECT_TRUE(nothing.fragments().empty());
}

}  // namespace
}  // namespace zentu::query
