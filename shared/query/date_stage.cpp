// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/date_stage.h"

#include "shared/civil_date.h"
#include "shared/query/holidays.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zentu::query {
namespace {

// ---- calendar arithmetic on day numbers (days since 1970-01-01, proleptic Gregorian)

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// The date of year, month and day with out-of-range parts rolled over: month 0 is December of
// the year before, day 0 the last day of the month before, day 31 of a 30-day month the 1st of
// the next.
std::int64_t dateOf(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t monthIndex = month - 1;
  const std::int64_t firstOfMonth = daysFromCivil(year + floorDiv(monthIndex, 12), static_cast<int>(floorMod(monthIndex, 12) + 1), 1);
  return firstOfMonth + day - 1;
}

std::int64_t lastDayOfMonth(std::int64_t year, std::int64_t month) { return dateOf(year, month + 1, 0); }

std::int64_t mondayOfWeek(std::int64_t days) { return days + (1 - weekdayFromDays(days)); }

std::string isoDate(std::int64_t days, const char* timeOfDay) {
  const CivilDate civil = civilFromDays(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%s", static_cast<long long>(civil.year), civil.month, civil.day, timeOfDay);
  return text;
}
std::string isoStart(std::int64_t days) { return isoDate(days, "00:00:00"); }
std::string isoEnd(std::int64_t days) { return isoDate(days, "23:59:59"); }

// ---- words and numbers

// ASCII digits only, at most the largest 64-bit value; anything else does not read as a number.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::array<std::string_view, 21> kCountWords{"zero",    "one",     "two",       "three",    "four",     "five",    "six",
                                                       "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
                                                       "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
// Twenty to ninety, by tens.
constexpr std::array<std::string_view, 8> kTensWords{"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
// The words of a count besides the numbers: "a hundred", "a couple of".
constexpr std::string_view kCountOtherWords[] = {"hundred", "couple"};

// A number said in one word, or written: "seven", "nineteen", "forty", "12".
std::optional<std::int64_t> numberWord(std::string_view word) {
  for (std::size_t n = 0; n < kCountWords.size(); ++n) {
    if (kCountWords[n] == word) return static_cast<std::int64_t>(n);
  }
  for (std::size_t k = 0; k < kTensWords.size(); ++k) {
    if (kTensWords[k] == word) return static_cast<std::int64_t>(20 + 10 * k);
  }
  return wholeNumber(word);
}

// One to nine said as a word: what may follow a ten ("twenty five").
std::optional<std::int64_t> onesWord(std::string_view word) {
  for (std::size_t n = 1; n <= 9; ++n) {
    if (kCountWords[n] == word) return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

// A ten and a one joined by a hyphen ("twenty-five"), or a number of one word.
std::optional<std::int64_t> hyphenedNumber(std::string_view word) {
  const std::size_t dash = word.find('-');
  if (dash == std::string_view::npos) return numberWord(word);
  const auto tens = numberWord(word.substr(0, dash));
  const auto ones = onesWord(word.substr(dash + 1));
  if (!tens || !ones || *tens < 20 || *tens > 90 || *tens % 10 != 0) return std::nullopt;
  return *tens + *ones;
}

// A two-digit year as people shorten it: up to 69 of this century, from 70 of the last.
int fullYear(std::int64_t twoDigits) { return static_cast<int>(twoDigits <= 69 ? 2000 + twoDigits : 1900 + twoDigits); }

// "2023", or "'23" as people shorten it.
std::optional<int> yearToken(std::string_view text) {
  if (text.size() == 3 && (text[0] == '\'')) {
    const auto value = wholeNumber(text.substr(1));
    if (!value) return std::nullopt;
    return fullYear(*value);
  }
  if (text.size() != 4) return std::nullopt;
  const auto value = wholeNumber(text);
  if (!value || *value < 1900 || *value > 2099) return std::nullopt;
  return static_cast<int>(*value);
}

constexpr std::array<std::pair<std::string_view, int>, 24> kMonths{{
    {"january", 1}, {"jan", 1}, {"february", 2}, {"feb", 2}, {"march", 3}, {"mar", 3},
    {"april", 4}, {"apr", 4}, {"may", 5}, {"june", 6}, {"jun", 6}, {"july", 7},
    {"jul", 7}, {"august", 8}, {"aug", 8}, {"september", 9}, {"sept", 9}, {"sep", 9},
    {"october", 10}, {"oct", 10}, {"november", 11}, {"nov", 11}, {"december", 12}, {"dec", 12},
}};

// "January" for 1: the full name, as the first of each month's words is.
std::string monthName(int month) {
  for (const auto& [name, number] : kMonths) {
    if (number == month) return titleCase(name);
  }
  return {};
}

std::optional<int> monthWord(std::string_view word) {
  for (const auto& [name, month] : kMonths) {
    if (name == word) return month;
  }
  return std::nullopt;
}

struct Season {
  int startMonth;
  int endMonth;  // below the start month when the season runs into the next year
};

constexpr std::array<std::pair<std::string_view, Season>, 5> kSeasons{{
    {"spring", {3, 5}}, {"summer", {6, 8}}, {"fall", {9, 11}}, {"autumn", {9, 11}}, {"winter", {12, 2}},
}};

std::optional<Season> seasonWord(std::string_view word) {
  for (const auto& [name, season] : kSeasons) {
    if (name == word) return season;
  }
  return std::nullopt;
}

enum class Unit { day, week, fortnight, month, year };

constexpr std::array<std::pair<std::string_view, Unit>, 10> kUnits{{
    {"day", Unit::day}, {"days", Unit::day}, {"week", Unit::week}, {"weeks", Unit::week},
    {"fortnight", Unit::fortnight}, {"fortnights", Unit::fortnight}, {"month", Unit::month}, {"months", Unit::month},
    {"year", Unit::year}, {"years", Unit::year},
}};

std::optional<Unit> unitWord(std::string_view word) {
  for (const auto& [name, unit] : kUnits) {
    if (name == word) return unit;
  }
  return std::nullopt;
}

// The months a season spans, in calendar order from its start: winter is 12, 1, 2.
std::vector<int> monthsOf(Season season) {
  std::vector<int> months;
  for (int month = season.startMonth;; month = month % 12 + 1) {
    months.push_back(month);
    if (month == season.endMonth) return months;
  }
}

// The months of any year a word names: a month or a season, or several of them ("summers",
// "Decembers"; not "falls", which are waterfalls).
std::optional<std::vector<int>> monthsNamedBy(std::string_view word) {
  if (const auto month = monthWord(word)) return std::vector<int>{*month};
  if (const auto season = seasonWord(word)) return monthsOf(*season);
  if (!word.ends_with('s') || word == "falls") return std::nullopt;
  const std::string_view one = word.substr(0, word.size() - 1);
  if (const auto season = seasonWord(one)) return monthsOf(*season);
  if (const auto month = monthWord(one); month && one.size() > 3) return std::vector<int>{*month};
  return std::nullopt;
}

constexpr std::array<std::string_view, 7> kWeekdays{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Monday 1 to Sunday 7, as weekdayFromDays counts.
std::optional<int> weekdayWord(std::string_view word) {
  for (std::size_t k = 0; k < kWeekdays.size(); ++k) {
    if (kWeekdays[k] == word) return static_cast<int>(k + 1);
  }
  return std::nullopt;
}

// A day of the month as written in dates: "5", "05", "5th", "1st", "22nd", "3rd".
std::optional<int> dayToken(std::string_view text) {
  for (const std::string_view suffix : {"st", "nd", "rd", "th"}) {
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      break;
    }
  }
  if (text.empty() || text.size() > 2) return std::nullopt;
  const auto value = wholeNumber(text);
  if (!value || *value < 1 || *value > 31) return std::nullopt;
  return static_cast<int>(*value);
}

// How a bound reads its date: before its first day, after its last, from its first day, or
// through its last. The words that say each.
enum class Bound { before, after, since, until };

struct BoundWords {
  std::array<std::string_view, 2> words;  // the second empty for one word
  Bound bound;
};

constexpr std::array<BoundWords, 12> kBoundWords{{
    {{"before"}, Bound::before},       {{"older", "than"}, Bound::before}, {{"earlier", "than"}, Bound::before},
    {{"prior", "to"}, Bound::before},  {{"after"}, Bound::after},          {{"newer", "than"}, Bound::after},
    {{"later", "than"}, Bound::after}, {{"since"}, Bound::since},          {{"until"}, Bound::until},
    {{"till"}, Bound::until},          {{"til"}, Bound::until},            {{"up", "to"}, Bound::until},
}};

std::string_view boundName(Bound bound) {
  switch (bound) {
    case Bound::before: return "before";
    case Bound::after: return "after";
    case Bound::since: return "since";
    case Bound::until: return "until";
  }
  return "";
}

// The words of a range between two dates: "between X and Y", "from X to Y".
constexpr std::string_view kRangeOpeners[] = {"between", "from"};
constexpr std::string_view kRangeJoiners[] = {"and", "to", "through", "until", "till"};

// Words that lead into a year ("in 2019") or a span of years ("between 2019 and 2021").
constexpr std::string_view kYearLeadWords[] = {"in", "from", "during", "around", "taken", "of", "between"};

// The rest of what the matchers read; dateVocabulary() lists these with the tables above.
constexpr std::string_view kOtherWords[] = {"ago",  "past",    "last",   "this",  "next", "the",       "earlier",
                                            "today", "yesterday", "recently", "weekend", "before", "through", "or",
                                            "a",     "an",        "previous", "morning", "afternoon", "evening", "day",
                                            "every", "each",      "all",      "back",    "now",       "long",    "on",
                                            "half",  "quarter",   "first",    "second",  "third",     "fourth",  "over",
                                            "that"};

// "past N" has no upper bound on N, but any count above this reaches before year 1 in every unit;
// capping keeps the arithmetic far from overflow and the range is clamped to year 1 anyway.
constexpr std::int64_t kLongestPastCount = 4'000'000;

// ---- what the matchers read

// A closed range of whole days, the tokens that said it, and how the reading names it; or, when
// `anyYear`, only the months of every year.
struct Span {
  std::int64_t first;
  std::int64_t last;
  std::vector<int> used;  // consecutive, ascending
  std::string fragment;
  std::vector<int> months = {};  // within the range, or of any year
  bool anyYear = false;
  std::size_t end() const { return static_cast<std::size_t>(used.back()) + 1; }
};

// A count and how many words said it.
struct Count {
  std::int64_t value;
  std::size_t words;
};

// A year and how many words said it.
struct SaidYear {
  std::int64_t year;
  std::size_t words;
};

// A period that comes back every year: a month, a season or a holiday, as the query names it.
struct Named {
  std::size_t wordCount;
  std::string name;  // as the reading shows it: "March", "summer", "Christmas Eve"
  std::optional<int> month;
  std::optional<Season> season;
  const HolidayRule* holiday = nullptr;

  std::pair<std::int64_t, std::int64_t> daysIn(std::int64_t year) const {
    if (holiday) {
      const HolidayDays days = holidayDaysIn(*holiday, year);
      return {days.first, days.last};
    }
    if (season) {
      const std::int64_t endYear = season->endMonth < season->startMonth ? year + 1 : year;
      return {dateOf(year, season->startMonth, 1), lastDayOfMonth(endYear, season->endMonth)};
    }
    return {dateOf(year, *month, 1), lastDayOfMonth(year, *month)};
  }
  // The day from which the year's occurrence counts as having come: a month or season from its
  // first day, a holiday from its main day (Christmas on the 25th, not on Christmas Eve).
  std::int64_t comesOn(std::int64_t year) const { return holiday ? holidayDaysIn(*holiday, year).mainDay : daysIn(year).first; }
};

class Matchers {
 public:
  Matchers(const ParseState& state, std::int64_t today)
      : tokens_(state.rawTokens()), state_(state), today_(today), now_(civilFromDays(today)) {}

  using Reader = std::optional<Span> (Matchers::*)(std::size_t) const;

  // The first position where `read` finds its expression.
  std::optional<Span> first(Reader read) const {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (auto found = (this->*read)(i)) return found;
    }
    return std::nullopt;
  }
  std::optional<DateMatch> bounded() const;

  // Each reads an expression at position i (a word that only leads into it may stand before).
  std::optional<Span> weekBeforeLastAt(std::size_t i) const;
  std::optional<Span> yearPartAt(std::size_t i) const;
  std::optional<Span> numericDateAt(std::size_t i) const;
  std::optional<Span> weekdayAt(std::size_t i) const;
  std::optional<Span> dayOfWeekAt(std::size_t i, bool leadRequired) const;
  std::optional<Span> pastWeekendAt(std::size_t i) const;
  std::optional<Span> monthChoiceAt(std::size_t i) const;
  std::optional<Span> monthsOfYearAt(std::size_t i) const;
  std::optional<Span> dayMonthYearAt(std::size_t i) const;
  std::optional<Span> namedOfYearAt(std::size_t i) const;
  std::optional<Span> seasonOrHolidayAt(std::size_t i) const;
  std::optional<Span> everySeasonAt(std::size_t i) const;
  std::optional<Span> isoDateAt(std::size_t i) const;
  std::optional<Span> unitsAgoAt(std::size_t i) const;
  std::optional<Span> relativeAt(std::size_t i) const;
  std::optional<Span> pastNAt(std::size_t i) const;
  std::optional<Span> yearSpanAt(std::size_t i) const;
  std::optional<Span> bareMonthAt(std::size_t i) const;
  std::optional<Span> yearAt(std::size_t i) const;
  std::optional<Span> decadeAt(std::size_t i) const;

 private:
  // The token at `index` exists and no earlier stage took it.
  bool isFree(std::size_t index) const { return index < tokens_.size() && !state_.isConsumed(index); }
  bool freeIs(std::size_t index, std::string_view word) const { return isFree(index) && tokens_[index] == word; }
  bool freeIsOneOf(std::size_t index, std::initializer_list<std::string_view> words) const {
    return isFree(index) && isOneOf(tokens_[index], words);
  }
  template <typename Words>
  bool freeIsOneOf(std::size_t index, const Words& words) const {
    return isFree(index) && isOneOf(tokens_[index], words);
  }
  const std::string& at(std::size_t index) const { return tokens_[index]; }

  static std::vector<int> indices(std::size_t first, std::size_t count) {
    std::vector<int> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(static_cast<int>(first + k));
    return out;
  }
  // The span with the free word before it, when that word only leads into it ("in 2019").
  template <typename Words>
  Span ledBy(Span span, const Words& leadWords) const {
    const std::size_t start = static_cast<std::size_t>(span.used.front());
    if (start > 0 && freeIsOneOf(start - 1, leadWords)) span.used.insert(span.used.begin(), static_cast<int>(start - 1));
    return span;
  }

  // A year as a free token; not the number after "iso", which is a film speed ("iso 2000").
  std::optional<int> freeYear(std::size_t index) const {
    if (!isFree(index) || (index > 0 && at(index - 1) == "iso")) return std::nullopt;
    return yearToken(at(index));
  }
  // "last year", "this year", "next year".
  std::optional<std::int64_t> relativeYear(std::size_t index) const {
    if (!freeIs(index + 1, "year")) return std::nullopt;
    if (freeIs(index, "last")) return now_.year - 1;
    if (freeIs(index, "this")) return now_.year;
    if (freeIs(index, "next")) return now_.year + 1;
    return std::nullopt;
  }
  // A year said after something of it: "2022", "of 2022", "in 2022", "last year", "of this year".
  std::optional<SaidYear> yearAfter(std::size_t index) const {
    const std::size_t lead = freeIsOneOf(index, {"of", "in"}) ? 1 : 0;
    if (const auto year = freeYear(index + lead)) return SaidYear{*year, lead + 1};
    if (const auto year = relativeYear(index + lead)) return SaidYear{*year, lead + 2};
    return std::nullopt;
  }
  // Whether the word before `index` ties what follows to one occurrence ("the winter", "last
  // summer", "all summer").
  bool tiedBefore(std::size_t index) const {
    return index > 0 && freeIsOneOf(index - 1, {"the", "last", "this", "past", "next", "that", "all"});
  }
  std::optional<Count> countAt(std::size_t index) const;
  std::int64_t firstOfLast(std::int64_t count, Unit unit) const;
  std::optional<SaidYear> seasonYearsAt(const Named& named, std::size_t index) const;
  std::optional<Span> lastOrThisNamedAt(std::size_t i) const;
  std::optional<Span> everyYearAt(std::size_t i, bool monthsToo) const;
  std::size_t allYearsAt(std::size_t index) const;
  // The latest weekend that has ended by today: on a Sunday, this one.
  Span latestWeekend(std::size_t start, std::size_t count) const {
    const std::int64_t sunday = today_ - weekdayFromDays(today_) % 7;
    return Span{sunday - 1, sunday, indices(start, count), "last weekend"};
  }
  std::optional<Named> namedAt(std::size_t i) const;
  // The occurrence of `named` in `year`, said by `count` tokens from `start`.
  static Span ofYear(const Named& named, std::int64_t year, std::size_t start, std::size_t count) {
    const auto [first, last] = named.daysIn(year);
    return {first, last, indices(start, count), named.name + " " + std::to_string(year)};
  }
  // The year whose occurrence is the most recent one that has come: a holiday that falls today
  // is this year's, a season in its first month this year's.
  std::int64_t mostRecentYear(const Named& named) const {
    return named.comesOn(now_.year) <= today_ ? now_.year : now_.year - 1;
  }
  // The year of the latest occurrence that has ended before today.
  std::int64_t lastEndedYear(const Named& named) const {
    std::int64_t year = now_.year;
    while (named.daysIn(year).second >= today_) --year;
    return year;
  }
  std::optional<Span> namedAlone(std::size_t i, bool monthsToo) const;
  std::optional<Span> tiedAlone(std::size_t i, bool monthsToo) const;
  // The end of a range that came before its start: when it is a month, season or holiday said
  // without a year, its first occurrence that ends on or after the start ("between June and
  // August" in July is June this year to August this year); otherwise no range.
  std::optional<Span> nextAfter(const Span& end, std::int64_t start) const {
    const std::size_t startsAt = static_cast<std::size_t>(end.used.front());
    const auto named = namedAt(startsAt);
    if (!named || named->wordCount != end.used.size()) return std::nullopt;
    std::int64_t year = civilFromDays(start).year - 1;
    while (named->daysIn(year).second < start) ++year;
    return ofYear(*named, year, startsAt, named->wordCount);
  }

  const std::vector<std::string>& tokens_;
  const ParseState& state_;
  std::int64_t today_;
  CivilDate now_;
};

std::optional<Named> Matchers::namedAt(std::size_t i) const {
  // "the long Easter weekend": "long" only before a holiday's weekend.
  const std::size_t from = freeIs(i, "long") ? i + 1 : i;
  std::vector<std::string_view> run;
  for (std::size_t k = from; k < from + 3 && isFree(k); ++k) run.push_back(at(k));
  if (run.empty()) return std::nullopt;
  if (const auto holiday = holidayNamedBy(run)) {
    Named named{from - i + holiday->wordCount, std::string(holidayName(*holiday->rule)), std::nullopt, std::nullopt, holiday->rule};
    // "Easter weekend": the holiday's own days, which for a holiday people take a long weekend
    // for already run over it.
    if (freeIs(from + holiday->wordCount, "weekend")) {
      ++named.wordCount;
      named.name += " weekend";
    } else if (from != i) {
      return std::nullopt;
    }
    return named;
  }
  if (from != i) return std::nullopt;
  if (const auto month = monthWord(at(i))) return Named{1, titleCase(at(i)), month, std::nullopt, nullptr};
  if (const auto season = seasonWord(at(i))) return Named{1, at(i), std::nullopt, season, nullptr};
  return std::nullopt;
}

// "the week before last", "the weekend before last", "the month before last", "the year before last".
std::optional<Span> Matchers::weekBeforeLastAt(std::size_t i) const {
  // "the day before yesterday" is a day, not everything before yesterday.
  if (freeIs(i, "day") && freeIs(i + 1, "before") && freeIs(i + 2, "yesterday")) {
    return ledBy(Span{today_ - 2, today_ - 2, indices(i, 3), "the day before yesterday"},
                 std::initializer_list<std::string_view>{"the"});
  }
  if (!isFree(i) || !freeIs(i + 1, "before") || !freeIs(i + 2, "last")) return std::nullopt;
  const std::string& span = at(i);
  const std::int64_t monday = mondayOfWeek(today_) - 14;
  std::optional<Span> found;
  if (span == "week") found = Span{monday, monday + 6, indices(i, 3), ""};
  if (span == "weekend") {
    const Span last = latestWeekend(i, 3);
    found = Span{last.first - 7, last.last - 7, last.used, ""};
  }
  if (span == "month") found = Span{dateOf(now_.year, now_.month - 2, 1), lastDayOfMonth(now_.year, now_.month - 2), indices(i, 3), ""};
  if (span == "year") found = Span{dateOf(now_.year - 2, 1, 1), dateOf(now_.year - 2, 12, 31), indices(i, 3), ""};
  if (!found) return std::nullopt;
  found->fragment = "the " + span + " before last";
  return ledBy(std::move(*found), std::initializer_list<std::string_view>{"the"});
}

// "March to May 2023", "between March and May 2023": both months of the year said, or the first
// of the year before when it comes later in the calendar ("November to February 2024").
std::optional<Span> Matchers::monthsOfYearAt(std::size_t i) const {
  if (!isFree(i) || !isFree(i + 1) || !isFree(i + 2)) return std::nullopt;
  const auto from = monthWord(at(i));
  const auto to = monthWord(at(i + 2));
  const auto year = freeYear(i + 3);
  if (!from || !to || !year || !isOneOf(at(i + 1), {"to", "through", "until", "and", "-"})) return std::nullopt;
  const std::int64_t fromYear = *from <= *to ? *year : *year - 1;
  return ledBy(Span{dateOf(fromYear, *from, 1), lastDayOfMonth(*year, *to), indices(i, 4),
                    titleCase(at(i)) + "\u2013" + titleCase(at(i + 2)) + " " + std::to_string(*year)},
               kRangeOpeners);
}

// "June 5 2023", "June 5th, 2023", "5 June 2023", "5th of June 2023".
std::optional<Span> Matchers::dayMonthYearAt(std::size_t i) const {
  if (!isFree(i) || !isFree(i + 1) || !isFree(i + 2)) return std::nullopt;
  std::optional<int> month = monthWord(at(i));
  std::optional<int> day = dayToken(at(i + 1));
  std::size_t count = 3;
  if (!month || !day) {
    day = dayToken(at(i));
    const bool of = at(i + 1) == "of" && isFree(i + 3);
    month = monthWord(at(of ? i + 2 : i + 1));
    if (of) count = 4;
  }
  if (!month || !day) return std::nullopt;
  const auto year = freeYear(i + count - 1);
  if (!year || *day > civilFromDays(lastDayOfMonth(*year, *month)).day) return std::nullopt;
  const std::int64_t date = dateOf(*year, *month, *day);
  return Span{date, date, indices(i, count), isoDate(date, "").substr(0, 10)};
}

// A month, season or holiday of a year said with it: "summer 2023", "2023 summer", "March of
// 2019", "Christmas in 2023", "March last year", "last year's summer", "last year in March",
// "winter 2020/21"; or the latest that has ended, "last summer", or this year's, "this Christmas".
std::optional<Span> Matchers::namedOfYearAt(std::size_t i) const {
  if (const auto year = freeYear(i)) {
    if (const auto named = namedAt(i + 1)) return ofYear(*named, *year, i, 1 + named->wordCount);
  }
  if (const auto year = relativeYear(i)) {
    const std::size_t in = freeIs(i + 2, "in") ? 1 : 0;
    if (const auto named = namedAt(i + 2 + in)) return ofYear(*named, *year, i, 2 + in + named->wordCount);
  }
  if (auto found = lastOrThisNamedAt(i)) return found;
  const auto named = namedAt(i);
  if (!named) return std::nullopt;
  const std::size_t next = i + named->wordCount;
  auto year = seasonYearsAt(*named, next);
  if (!year) year = yearAfter(next);
  if (!year) return std::nullopt;
  return ofYear(*named, year->year, i, named->wordCount + year->words);
}

// "last summer", "this past winter", "past Easter": the latest that has ended; "this Christmas":
// this year's.
std::optional<Span> Matchers::lastOrThisNamedAt(std::size_t i) const {
  if (!freeIsOneOf(i, {"last", "this", "past"})) return std::nullopt;
  const bool thisPast = at(i) == "this" && freeIs(i + 1, "past");
  const std::size_t lead = thisPast ? 2 : 1;
  const auto named = namedAt(i + lead);
  if (!named) return std::nullopt;
  const bool latestEnded = at(i) != "this" || thisPast;
  Span span = ofYear(*named, latestEnded ? lastEndedYear(*named) : now_.year, i, lead + named->wordCount);
  span.fragment = (latestEnded ? "last " : "this ") + named->name;
  return span;
}

// "2020/21", "2020-2021" after a season that runs into the next year: the year it begins in.
std::optional<SaidYear> Matchers::seasonYearsAt(const Named& named, std::size_t index) const {
  if (!named.season || named.season->endMonth >= named.season->startMonth) return std::nullopt;
  const std::size_t lead = freeIsOneOf(index, {"of", "in"}) ? 1 : 0;
  if (!isFree(index + lead)) return std::nullopt;
  const std::string_view token = at(index + lead);
  if ((token.size() != 7 && token.size() != 9) || (token[4] != '/' && token[4] != '-')) return std::nullopt;
  const auto first = yearToken(token.substr(0, 4));
  const auto second = wholeNumber(token.substr(5));
  if (!first || !second) return std::nullopt;
  const std::int64_t next = token.size() == 7 ? (*first + 1) % 100 : *first + 1;
  if (*second != next) return std::nullopt;
  return SaidYear{*first, lead + 1};
}

// The most recent occurrence that has come of a month, season or holiday said alone.
std::optional<Span> Matchers::namedAlone(std::size_t i, bool monthsToo) const {
  const auto named = namedAt(i);
  if (!named || (named->month && !monthsToo)) return std::nullopt;
  return ofYear(*named, mostRecentYear(*named), i, named->wordCount);
}

// A holiday, or a month or season tied to one year ("over the winter"): its most recent
// occurrence, with the words that tie it.
std::optional<Span> Matchers::tiedAlone(std::size_t i, bool monthsToo) const {
  auto found = namedAlone(i, monthsToo);
  if (!found) return std::nullopt;
  return ledBy(ledBy(std::move(*found), std::initializer_list<std::string_view>{"the"}),
               std::initializer_list<std::string_view>{"over", "during", "in", "from", "of"});
}

std::optional<Span> Matchers::seasonOrHolidayAt(std::size_t i) const { return tiedAlone(i, false); }

// A month or season of every year, as no word ties it to one: "every summer", "summers", "in
// winter", "Decembers", "winter months of all years".
std::optional<Span> Matchers::everyYearAt(std::size_t i, bool monthsToo) const {
  const std::size_t every = freeIsOneOf(i, {"every", "each", "all"}) ? 1 : 0;
  if (!isFree(i + every) || (every == 0 && tiedBefore(i))) return std::nullopt;
  const std::string& word = at(i + every);
  auto months = monthsNamedBy(word);
  const bool plural = months && !monthWord(word) && !seasonWord(word);
  // "all summer" is the whole of one; "all summers" every one.
  if (!months || (months->size() == 1 && !monthsToo) || (every == 1 && at(i) == "all" && !plural)) return std::nullopt;
  std::size_t end = i + every + 1;
  if (freeIs(end, "months")) ++end;
  end += allYearsAt(end);
  const std::string name = months->size() == 1 ? monthName(months->front()) : plural ? word.substr(0, word.size() - 1) : word;
  Span span{0, 0, indices(i, end - i), "every " + name, std::move(*months), true};
  return ledBy(std::move(span), kYearLeadWords);
}

// "of all years", "in every year", "each year": how many words say it, or none.
std::size_t Matchers::allYearsAt(std::size_t index) const {
  const std::size_t lead = freeIsOneOf(index, {"of", "in"}) ? 1 : 0;
  if (freeIsOneOf(index + lead, {"all", "every", "each"}) && freeIsOneOf(index + lead + 1, {"year", "years"})) return lead + 2;
  return 0;
}

std::optional<Span> Matchers::everySeasonAt(std::size_t i) const { return everyYearAt(i, false); }

// A month alone comes late: "may" is also a word of its own. Every year's, unless a word ties it
// to one ("the March").
std::optional<Span> Matchers::bareMonthAt(std::size_t i) const {
  if (!isFree(i)) return std::nullopt;
  if (auto every = everyYearAt(i, true)) return every;
  if (!monthWord(at(i))) return std::nullopt;
  return tiedAlone(i, true);
}

// YYYY-M, YYYY-MM, YYYY-M-D ... YYYY-MM-DD; the month 1 to 12 and the day 1 to 31.
std::optional<Span> Matchers::isoDateAt(std::size_t i) const {
  const auto digitsAt = [](std::string_view text, std::size_t from, std::size_t& to) {
    to = from;
    while (to < text.size() && to - from < 2 && text[to] >= '0' && text[to] <= '9') ++to;
    return to > from;
  };
  if (!isFree(i)) return std::nullopt;
  const std::string_view token = at(i);
  if (token.size() < 6 || token[4] != '-') return std::nullopt;
  const auto year = wholeNumber(token.substr(0, 4));
  std::size_t monthEnd = 0;
  if (!year || !digitsAt(token, 5, monthEnd)) return std::nullopt;
  const auto month = wholeNumber(token.substr(5, monthEnd - 5));
  std::optional<std::int64_t> day;
  if (monthEnd < token.size()) {
    std::size_t dayEnd = 0;
    if (token[monthEnd] != '-' || !digitsAt(token, monthEnd + 1, dayEnd) || dayEnd != token.size()) return std::nullopt;
    day = wholeNumber(token.substr(monthEnd + 1, dayEnd - monthEnd - 1));
  }
  if (*month < 1 || *month > 12) return std::nullopt;
  if (day && (*day < 1 || *day > 31)) return std::nullopt;
  if (day) {
    // A day past the month's end rolls over: 2023-02-30 is March 2.
    const std::int64_t date = dateOf(*year, *month, *day);
    return Span{date, date, indices(i, 1), std::string(token)};
  }
  return Span{dateOf(*year, *month, 1), lastDayOfMonth(*year, *month), indices(i, 1), std::string(token)};
}

// A count as written or said and how many words say it: "3", "three", "twenty five",
// "twenty-five", "a", "a hundred", "a couple of". "A few" has no fixed number and is not read.
std::optional<Count> Matchers::countAt(std::size_t index) const {
  if (!isFree(index)) return std::nullopt;
  const std::size_t a = freeIsOneOf(index, {"a", "an"}) ? 1 : 0;
  if (freeIs(index + a, "couple")) return Count{2, a + (freeIs(index + a + 1, "of") ? 2 : 1)};
  if (freeIs(index + a, "hundred")) return Count{100, a + 1};
  if (a == 1) return Count{1, 1};
  auto value = hyphenedNumber(at(index));
  if (!value) return std::nullopt;
  std::size_t words = 1;
  if (*value >= 20 && *value <= 90 && *value % 10 == 0 && isFree(index + 1)) {
    if (const auto ones = onesWord(at(index + 1))) {
      *value += *ones;
      ++words;
    }
  }
  if (*value >= 1 && *value <= 9 && freeIs(index + words, "hundred")) {
    *value *= 100;
    ++words;
  }
  return Count{*value, words};
}

// "3 weeks ago", "two years ago", "a couple of weeks ago", "3 years back": the whole day, week
// (Monday to Sunday), month or year that many back.
std::optional<Span> Matchers::unitsAgoAt(std::size_t i) const {
  const auto count = countAt(i);
  if (!count || count->value < 1 || count->value > 200) return std::nullopt;
  const std::size_t unitAt = i + count->words;
  const auto unit = isFree(unitAt) ? unitWord(at(unitAt)) : std::nullopt;
  if (!unit || !freeIsOneOf(unitAt + 1, {"ago", "back"})) return std::nullopt;
  const std::int64_t n = count->value;
  const std::string fragment = std::to_string(n) + " " + at(unitAt) + " ago";
  const std::vector<int> used = indices(i, count->words + 2);
  switch (*unit) {
    case Unit::day:
      return Span{today_ - n, today_ - n, used, fragment};
    case Unit::week:
    case Unit::fortnight: {
      const std::int64_t monday = mondayOfWeek(today_ - 7 * n * (*unit == Unit::fortnight ? 2 : 1));
      return Span{monday, monday + 6, used, fragment};
    }
    case Unit::month:
      return Span{dateOf(now_.year, now_.month - n, 1), lastDayOfMonth(now_.year, now_.month - n), used, fragment};
    case Unit::year:
      return Span{dateOf(now_.year - n, 1, 1), dateOf(now_.year - n, 12, 31), used, fragment};
  }
  return std::nullopt;
}

std::optional<Span> Matchers::relativeAt(std::size_t i) const {
  if (!isFree(i)) return std::nullopt;
  const std::string& word = at(i);
  if (word == "today") return Span{today_, today_, indices(i, 1), "today"};
  // Calendar days, not "today's start minus 86,400 seconds": the day after a 23-hour
  // daylight-saving day, that instant falls on the day before yesterday.
  if (word == "yesterday") return Span{today_ - 1, today_ - 1, indices(i, 1), "yesterday"};
  if (word == "recently") return Span{today_ - 30, today_, indices(i, 1), "recently"};
  // "earlier this week", "earlier this month", "earlier this year": from its start to today.
  if (word == "earlier" && freeIs(i + 1, "this") && isFree(i + 2)) {
    const std::string& span = at(i + 2);
    std::optional<std::int64_t> start;
    if (span == "week") start = mondayOfWeek(today_);
    if (span == "month") start = dateOf(now_.year, now_.month, 1);
    if (span == "year") start = dateOf(now_.year, 1, 1);
    if (start) return Span{*start, today_, indices(i, 3), "earlier this " + span};
  }
  if ((word != "this" && word != "last" && word != "previous") || !isFree(i + 1)) return std::nullopt;
  const bool previous = word != "this";
  const std::string& span = at(i + 1);
  // A part of today: "this morning", "this evening".
  if (!previous && isOneOf(span, {"morning", "afternoon", "evening"})) return Span{today_, today_, indices(i, 2), word + " " + span};
  const std::string fragment = word + " " + span;
  const std::int64_t monday = mondayOfWeek(today_) - (previous ? 7 : 0);
  if (span == "week") return Span{monday, monday + 6, indices(i, 2), fragment};
  // Saturday and Sunday of the Monday-based week: on a weekday "this weekend" is the coming one.
  if (span == "weekend") return previous ? latestWeekend(i, 2) : Span{monday + 5, monday + 6, indices(i, 2), fragment};
  if (span == "month") {
    const std::int64_t month = now_.month - (previous ? 1 : 0);
    return Span{dateOf(now_.year, month, 1), lastDayOfMonth(now_.year, month), indices(i, 2), fragment};
  }
  if (span == "year") {
    if (previous) return Span{dateOf(now_.year - 1, 1, 1), dateOf(now_.year - 1, 12, 31), indices(i, 2), fragment};
    return Span{dateOf(now_.year, 1, 1), today_, indices(i, 2), fragment};
  }
  return std::nullopt;
}

// "past 3 weeks", "last two weeks", "the past thirty days", "past fortnight", or "past week" for
// one: that many days, weeks, months or years ending today.
std::optional<Span> Matchers::pastNAt(std::size_t i) const {
  if (!freeIsOneOf(i, {"past", "last"})) return std::nullopt;
  std::optional<Count> count = countAt(i + 1);
  if (!count && at(i) == "past") count = Count{1, 0};
  if (!count || count->value < 1) return std::nullopt;
  const std::size_t unitAt = i + 1 + count->words;
  const auto unit = isFree(unitAt) ? unitWord(at(unitAt)) : std::nullopt;
  if (!unit) return std::nullopt;
  // Dates before year 1 have no text form; such a range is "all of time" anyway.
  const std::int64_t first = std::max(firstOfLast(std::min(count->value, kLongestPastCount), *unit), daysFromCivil(1, 1, 1));
  std::string said;
  for (std::size_t k = i + 1; k <= unitAt; ++k) said += (k == i + 1 ? "" : " ") + at(k);
  return ledBy(Span{first, today_, indices(i, unitAt - i + 1), "past " + said}, std::initializer_list<std::string_view>{"the"});
}

// The first of the `count` days, weeks, months or years that end today: the past 2 days are
// yesterday and today, the past week the 7 days to today.
std::int64_t Matchers::firstOfLast(std::int64_t count, Unit unit) const {
  switch (unit) {
    case Unit::day: return today_ - count + 1;
    case Unit::week: return today_ - 7 * count + 1;
    case Unit::fortnight: return today_ - 14 * count + 1;
    // The day after the same day that many months or years before, or after the last day of
    // that month when it is shorter: the past month from March 31 is all of March.
    case Unit::month: return std::min(dateOf(now_.year, now_.month - count, now_.day), lastDayOfMonth(now_.year, now_.month - count)) + 1;
    case Unit::year: return std::min(dateOf(now_.year - count, now_.month, now_.day), lastDayOfMonth(now_.year - count, now_.month)) + 1;
  }
  return today_;
}

// "H1 2022", "Q3 2024", "the first half of last year", "the third quarter": the months of a year
// a part names, and how many words name it; "last" takes a year ("the last quarter of 2024").
struct YearPart {
  int firstMonth;
  int monthCount;
  std::string name;
  std::size_t words;
  bool needsYear;
};

std::optional<int> ordinalWord(std::string_view word) {
  static constexpr std::array<std::array<std::string_view, 2>, 4> kOrdinals{{{"first", "1st"}, {"second", "2nd"}, {"third", "3rd"}, {"fourth", "4th"}}};
  for (std::size_t k = 0; k < kOrdinals.size(); ++k) {
    if (isOneOf(word, kOrdinals[k])) return static_cast<int>(k + 1);
  }
  return std::nullopt;
}

std::optional<YearPart> yearPartNamedBy(std::string_view word, std::string_view next) {
  if (word.size() == 2 && (word[0] == 'h' || word[0] == 'q')) {
    const int parts = word[0] == 'h' ? 2 : 4;
    const int n = word[1] - '0';
    if (n < 1 || n > parts) return std::nullopt;
    return YearPart{(n - 1) * (12 / parts) + 1, 12 / parts, std::string{word[0] == 'h' ? 'H' : 'Q', word[1]}, 1, false};
  }
  if (next != "half" && next != "quarter") return std::nullopt;
  const int parts = next == "half" ? 2 : 4;
  const std::optional<int> n = word == "last" ? std::optional<int>(parts) : ordinalWord(word);
  if (!n || *n > parts) return std::nullopt;
  return YearPart{(*n - 1) * (12 / parts) + 1, 12 / parts, std::string(1, parts == 2 ? 'H' : 'Q') + std::to_string(*n), 2, word == "last"};
}

std::optional<Span> Matchers::yearPartAt(std::size_t i) const {
  if (!isFree(i)) return std::nullopt;
  const auto part = yearPartNamedBy(at(i), isFree(i + 1) ? std::string_view(at(i + 1)) : std::string_view());
  if (!part) return std::nullopt;
  const std::size_t next = i + part->words;
  std::optional<SaidYear> year = yearAfter(next);
  // Without a year only after "the" and with no "of" after ("the second half of the game"): the
  // latest that has begun.
  if (!year && (part->needsYear || freeIs(next, "of") || i == 0 || !freeIs(i - 1, "the"))) return std::nullopt;
  if (!year) year = SaidYear{dateOf(now_.year, part->firstMonth, 1) <= today_ ? now_.year : now_.year - 1, 0};
  const int lastMonth = part->firstMonth + part->monthCount - 1;
  Span span{dateOf(year->year, part->firstMonth, 1), lastDayOfMonth(year->year, lastMonth), indices(i, part->words + year->words),
            part->name + " " + std::to_string(year->year)};
  return ledBy(ledBy(std::move(span), std::initializer_list<std::string_view>{"the"}), kYearLeadWords);
}

// The parts of a date written with numbers, split at its separator.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t to = text.find(separator, from);
    parts.push_back(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    if (to == std::string_view::npos) return parts;
    from = to + 1;
  }
}

// "3/14/2018", "14/3/2018", "21.05.2018", "14.3.18", "2018/03/14" as year, month and day. With
// no locale to ask here, an order that could be either (both numbers 12 or less) is read as each
// separator is most used: day first with dots, month first with slashes.
std::optional<std::array<std::int64_t, 3>> numericYearMonthDay(std::string_view token) {
  const char separator = token.find('/') != std::string_view::npos ? '/' : '.';
  const std::vector<std::string_view> parts = splitAt(token, separator);
  if (parts.size() != 3) return std::nullopt;
  std::array<std::int64_t, 3> n{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto value = parts[k].size() <= 4 ? wholeNumber(parts[k]) : std::nullopt;
    if (!value) return std::nullopt;
    n[k] = *value;
  }
  if (parts[0].size() == 4) {
    if (parts[1].size() > 2 || parts[2].size() > 2) return std::nullopt;
    return n;
  }
  if (parts[0].size() > 2 || parts[1].size() > 2 || (parts[2].size() != 2 && parts[2].size() != 4)) return std::nullopt;
  const std::int64_t year = parts[2].size() == 2 ? fullYear(n[2]) : n[2];
  const bool dayFirst = n[0] > 12 || (n[1] <= 12 && separator == '.');
  return dayFirst ? std::array<std::int64_t, 3>{year, n[1], n[0]} : std::array<std::int64_t, 3>{year, n[0], n[1]};
}

// A date written in numbers; a day the month lacks makes none.
std::optional<Span> Matchers::numericDateAt(std::size_t i) const {
  const auto date = isFree(i) ? numericYearMonthDay(at(i)) : std::nullopt;
  if (!date) return std::nullopt;
  const auto [year, month, day] = *date;
  if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1 || day > civilFromDays(lastDayOfMonth(year, month)).day) {
    return std::nullopt;
  }
  const std::int64_t days = dateOf(year, month, day);
  return ledBy(Span{days, days, indices(i, 1), isoDate(days, "").substr(0, 10)}, std::initializer_list<std::string_view>{"on"});
}

// "on Saturday", "this Monday": the latest such day not after today; "last Saturday", "this past
// Sunday": the latest before today. "Next Saturday" is no day past and is left unread.
std::optional<Span> Matchers::weekdayAt(std::size_t i) const { return dayOfWeekAt(i, true); }

// A weekday with the word before it that says which, or (after a bound: "since Monday") without.
std::optional<Span> Matchers::dayOfWeekAt(std::size_t i, bool leadRequired) const {
  const bool led = freeIsOneOf(i, {"on", "this", "last", "past"});
  if (!led && leadRequired) return std::nullopt;
  const bool thisPast = led && at(i) == "this" && freeIs(i + 1, "past");
  const std::size_t dayAt = i + (thisPast ? 2 : led ? 1 : 0);
  const auto weekday = isFree(dayAt) ? weekdayWord(at(dayAt)) : std::nullopt;
  if (!weekday) return std::nullopt;
  const bool beforeToday = led && (thisPast || at(i) == "last" || at(i) == "past");
  std::int64_t day = today_ - (weekdayFromDays(today_) - *weekday + 7) % 7;
  if (beforeToday && day == today_) day -= 7;
  return Span{day, day, indices(i, dayAt - i + 1), (beforeToday ? "last " : "") + titleCase(at(dayAt))};
}

// "this past weekend", "the past weekend": the latest that has ended by today, as "last weekend".
std::optional<Span> Matchers::pastWeekendAt(std::size_t i) const {
  const std::size_t lead = freeIs(i, "this") && freeIs(i + 1, "past") ? 2 : freeIs(i, "past") ? 1 : 0;
  if (lead == 0 || !freeIs(i + lead, "weekend")) return std::nullopt;
  return ledBy(latestWeekend(i, lead + 1), std::initializer_list<std::string_view>{"the"});
}

// "may/june 2019", "June/July": months or seasons written as alternatives in one word, of the year
// said after them or of every year.
std::optional<Span> Matchers::monthChoiceAt(std::size_t i) const {
  if (!isFree(i) || at(i).find('/') == std::string::npos) return std::nullopt;
  std::vector<Named> choices;
  for (const std::string_view part : splitAt(at(i), '/')) {
    Named named{1, std::string(part), monthWord(part), seasonWord(part), nullptr};
    if (!named.month && !named.season) return std::nullopt;
    if (named.month) named.name = titleCase(part);
    choices.push_back(std::move(named));
  }
  std::vector<int> months;
  std::string name;
  for (const Named& named : choices) {
    for (const int month : named.month ? std::vector<int>{*named.month} : monthsOf(*named.season)) months.push_back(month);
    name += (name.empty() ? "" : "/") + named.name;
  }
  const auto year = yearAfter(i + 1);
  if (!year) return ledBy(Span{0, 0, indices(i, 1), "every " + name, std::move(months), true}, kYearLeadWords);
  // From the first day of the earliest to the last of the latest, a winter's into the next year.
  std::int64_t first = INT64_MAX;
  std::int64_t last = INT64_MIN;
  for (const Named& named : choices) {
    const auto [from, to] = named.daysIn(year->year);
    first = std::min(first, from);
    last = std::max(last, to);
  }
  return ledBy(Span{first, last, indices(i, 1 + year->words), name + " " + std::to_string(year->year), std::move(months)},
               kYearLeadWords);
}

// Several years at once: "2019 to 2021", "2019-2021" ("between 2019 and 2021" is a range of any
// dates). Years joined by "and" or "or" are each a year of their own ("2019 or 2021" is not 2020),
// read as alternatives.
std::optional<Span> Matchers::yearSpanAt(std::size_t i) const {
  if (!isFree(i)) return std::nullopt;
  std::optional<int> from;
  std::optional<int> to;
  std::size_t count = 1;
  const std::string& token = at(i);
  if (token.size() == 9 && token[4] == '-') {
    from = yearToken(std::string_view(token).substr(0, 4));
    to = yearToken(std::string_view(token).substr(5));
  } else if (isFree(i + 1) && isFree(i + 2) && isOneOf(at(i + 1), {"to", "through", "until", "-"})) {
    from = freeYear(i);
    to = freeYear(i + 2);
    count = 3;
  }
  if (!from || !to || *to < *from) return std::nullopt;
  return ledBy(Span{dateOf(*from, 1, 1), dateOf(*to, 12, 31), indices(i, count), std::to_string(*from) + "\u2013" + std::to_string(*to)},
               kYearLeadWords);
}

// A decade: "the 2010s", "in the 1990s".
std::optional<Span> Matchers::decadeAt(std::size_t i) const {
  if (!isFree(i)) return std::nullopt;
  const std::string& token = at(i);
  if (token.size() != 5 || token[3] != '0' || token[4] != 's') return std::nullopt;
  const std::optional<int> year = yearToken(std::string_view(token).substr(0, 4));
  if (!year) return std::nullopt;
  std::vector<int> used = indices(i, 1);
  if (i > 0 && freeIs(i - 1, "the")) used.insert(used.begin(), static_cast<int>(i - 1));
  return ledBy(Span{dateOf(*year, 1, 1), dateOf(*year + 9, 12, 31), std::move(used), "the " + token}, kYearLeadWords);
}

// A year alone ("Rome 2019", "2019") or after a word that leads into it ("in 2019").
std::optional<Span> Matchers::yearAt(std::size_t i) const {
  const auto year = freeYear(i);
  if (!year) return std::nullopt;
  return ledBy(Span{dateOf(*year, 1, 1), dateOf(*year, 12, 31), indices(i, 1), at(i)}, kYearLeadWords);
}

// A bound on any date the stage reads, or a range between two: "before 2020", "older than March
// 2019", "since Easter", "until last week", "between Christmas 2022 and summer 2023", "from 2019
// to 2021".
std::optional<DateMatch> Matchers::bounded() const {
  // The date a bound or a range end names, read where it starts.
  const auto dateAt = [&](std::size_t i) -> std::optional<Span> {
    for (const Reader read : {&Matchers::dayMonthYearAt, &Matchers::numericDateAt, &Matchers::isoDateAt, &Matchers::yearPartAt,
                              &Matchers::namedOfYearAt, &Matchers::pastWeekendAt, &Matchers::relativeAt, &Matchers::unitsAgoAt,
                              &Matchers::decadeAt}) {
      if (auto found = (this->*read)(i)) return found;
    }
    if (auto found = dayOfWeekAt(i, false)) return found;
    if (auto found = namedAlone(i, true)) return found;
    if (freeIs(i, "now")) return Span{today_, today_, indices(i, 1), "now"};
    if (const auto year = freeYear(i)) return Span{dateOf(*year, 1, 1), dateOf(*year, 12, 31), indices(i, 1), at(i)};
    return std::nullopt;
  };
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    if (isOneOf(at(i), kRangeOpeners)) {
      const auto from = dateAt(i + 1);
      if (!from || !freeIsOneOf(from->end(), kRangeJoiners) || (at(i) == "between") != (at(from->end()) == "and")) continue;
      auto to = dateAt(from->end() + 1);
      if (to && to->last < from->first) to = nextAfter(*to, from->first);
      if (!to) continue;
      std::vector<int> used = indices(i, to->end() - i);
      const bool oneWordEach = from->fragment.find(' ') == std::string::npos && to->fragment.find(' ') == std::string::npos;
      return DateMatch{{isoStart(from->first), isoEnd(to->last)}, std::move(used),
                       from->fragment + (oneWordEach ? "\u2013" : " \u2013 ") + to->fragment};
    }
    for (const BoundWords& said : kBoundWords) {
      const std::size_t length = said.words[1].empty() ? 1 : 2;
      if (!freeIs(i, said.words[0]) || (length == 2 && !freeIs(i + 1, said.words[1]))) continue;
      const auto date = dateAt(i + length);
      if (!date) continue;
      DateMatch found{{}, indices(i, date->end() - i), std::string(boundName(said.bound)) + " " + date->fragment};
      switch (said.bound) {
        case Bound::before: found.range.before = isoStart(date->first); break;
        case Bound::after: found.range.after = isoStart(date->last + 1); break;
        case Bound::since: found.range.after = isoStart(date->first); break;
        case Bound::until: found.range.before = isoEnd(date->last); break;
      }
      return found;
    }
    // A bound said after its date ("2025 onwards", "2019 and earlier") or joined to a year
    // ("pre-2019", "post-2020").
    if (const auto date = dateAt(i)) {
      const std::size_t end = date->end();
      const auto start = static_cast<std::size_t>(date->used.front());
      const bool joined = freeIsOneOf(end, {"and", "or"});
      if (freeIsOneOf(end, {"onwards", "onward"}) || (joined && freeIsOneOf(end + 1, {"later", "after", "newer"}))) {
        return DateMatch{{isoStart(date->first), std::nullopt}, indices(start, (joined ? end + 2 : end + 1) - start),
                         std::string(boundName(Bound::since)) + " " + date->fragment};
      }
      if (joined && freeIsOneOf(end + 1, {"earlier", "before", "older"})) {
        return DateMatch{{std::nullopt, isoEnd(date->last)}, indices(start, end + 2 - start),
                         std::string(boundName(Bound::until)) + " " + date->fragment};
      }
    }
    for (const auto& [prefix, bound] : {std::pair{std::string_view("pre-"), Bound::before}, std::pair{std::string_view("post-"), Bound::after}}) {
      if (!at(i).starts_with(prefix)) continue;
      const std::optional<int> year = yearToken(std::string_view(at(i)).substr(prefix.size()));
      if (!year) continue;
      DateRangeFilter range;
      if (bound == Bound::before) range.before = isoStart(dateOf(*year, 1, 1));
      if (bound == Bound::after) range.after = isoStart(dateOf(*year, 12, 31) + 1);
      return DateMatch{range, indices(i, 1), std::string(boundName(bound)) + " " + std::to_string(*year)};
    }
  }
  return std::nullopt;
}

DateMatch closedMatch(Span span) {
  if (span.anyYear) return {{std::nullopt, std::nullopt, std::move(span.months)}, std::move(span.used), std::move(span.fragment)};
  return {{isoStart(span.first), isoEnd(span.last), std::move(span.months)}, std::move(span.used), std::move(span.fragment)};
}

}  // namespace

DateStage::DateStage(LocalDateTime now) : today_(dateOf(now.year, now.month, now.day)) {}

std::optional<DateMatch> DateStage::match(const ParseState& state) const {
  const Matchers matchers(state, today_);
  // "before" of "the week before last" and "from" of "from March to May 2023" are no bounds.
  for (const Matchers::Reader read : {&Matchers::weekBeforeLastAt, &Matchers::monthsOfYearAt}) {
    if (auto found = matchers.first(read)) return closedMatch(std::move(*found));
  }
  if (auto found = matchers.bounded()) return found;
  static constexpr Matchers::Reader kInOrder[] = {
      &Matchers::dayMonthYearAt, &Matchers::numericDateAt, &Matchers::yearPartAt, &Matchers::monthChoiceAt, &Matchers::namedOfYearAt,
      &Matchers::everySeasonAt,  &Matchers::seasonOrHolidayAt, &Matchers::isoDateAt, &Matchers::unitsAgoAt,
      &Matchers::pastWeekendAt,  &Matchers::relativeAt,    &Matchers::weekdayAt,       &Matchers::pastNAt,
      &Matchers::yearSpanAt,     &Matchers::bareMonthAt,   &Matchers::yearAt,          &Matchers::decadeAt,
  };
  for (const Matchers::Reader read : kInOrder) {
    if (auto found = matchers.first(read)) return closedMatch(std::move(*found));
  }
  return std::nullopt;
}

DateRangeFilter monthsInYear(const std::vector<int>& months, int year) {
  if (months.empty()) return {};
  const std::int64_t lastYear = months.back() < months.front() ? year + 1 : year;
  const std::int64_t spanned = (lastYear - year) * 12 + months.back() - months.front() + 1;
  const bool whole = static_cast<std::size_t>(spanned) == months.size();
  return {isoStart(dateOf(year, months.front(), 1)), isoEnd(lastDayOfMonth(lastYear, months.back())), whole ? std::vector<int>{} : months};
}

std::vector<std::string_view> dateVocabulary() {
  std::vector<std::string_view> words;
  const auto add = [&](std::string_view word) {
    if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
  };
  for (const auto& [name, month] : kMonths) add(name);
  for (const auto& [name, season] : kSeasons) add(name);
  for (const std::string_view word : holidayWords()) add(word);
  for (const std::string_view word : kCountWords) add(word);
  for (const std::string_view word : kTensWords) add(word);
  for (const std::string_view word : kCountOtherWords) add(word);
  for (const std::string_view word : kWeekdays) add(word);
  // The plurals that say every year's: "summers", "Decembers".
  static const std::vector<std::string> plurals = [] {
    std::vector<std::string> out;
    for (const auto& [name, season] : kSeasons) {
      if (name != "fall") out.push_back(std::string(name) + "s");
    }
    for (const auto& [name, month] : kMonths) {
      if (name.size() > 3) out.push_back(std::string(name) + "s");
    }
    return out;
  }();
  for (const std::string& word : plurals) add(word);
  for (const auto& [name, unit] : kUnits) add(name);
  for (const BoundWords& said : kBoundWords) {
    for (const std::string_view word : said.words) {
      if (!word.empty()) add(word);
    }
  }
  for (const std::string_view word : kRangeOpeners) add(word);
  for (const std::string_view word : kRangeJoiners) add(word);
  for (const std::string_view word : kYearLeadWords) add(word);
  for (const std::string_view word : kOtherWords) add(word);
  return words;
}

void runStage1Date(ParseState& state, const ParserContext& /*context*/, LocalDateTime now) {
  auto found = DateStage(now).match(state);
  if (!found) return;
  state.filters.dateRange = std::move(found->range);
  state.consume(found->indices);
  state.addFragment(std::move(found->fragment));
}

}  // namespace zentu::query
