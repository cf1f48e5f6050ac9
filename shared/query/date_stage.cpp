#include "shared/query/date_stage.h"

#include "shared/civil_date.h"
#include "shared/query/word_lists.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace zentu::query {
namespace {

// ---- calendar arithmetic on day numbers (days since 1970-01-01, proleptic Gregorian)

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

Civil civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The date of year, month and day with out-of-range parts rolled over: month 0 is December of
// the year before, day 0 the last day of the month before, day 31 of a 30-day month the 1st of
// the next.
std::int64_t dateOf(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t monthIndex = month - 1;
  const std::int64_t firstOfMonth = daysFromCivil(year + floorDiv(monthIndex, 12), static_cast<int>(floorMod(monthIndex, 12) + 1), 1);
  return firstOfMonth + day - 1;
}

std::int64_t lastDayOfMonth(std::int64_t year, std::int64_t month) { return dateOf(year, month + 1, 0); }

// Monday 1 to Sunday 7; 1970-01-01 was a Thursday.
int weekday(std::int64_t days) { return static_cast<int>(floorMod(days + 3, 7)) + 1; }

std::int64_t mondayOfWeek(std::int64_t days) { return days + (1 - weekday(days)); }

std::string isoDate(std::int64_t days, const char* timeOfDay) {
  const Civil civil = civilFromDays(days);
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

// A count of units as written or said: "3", "three", "a".
std::optional<std::int64_t> countOf(std::string_view word) {
  static constexpr std::array<std::string_view, 13> kWords{"zero", "one", "two",   "three", "four",   "five",  "six",
                                                           "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  if (word == "a" || word == "an") return 1;
  for (std::size_t n = 0; n < kWords.size(); ++n) {
    if (kWords[n] == word) return static_cast<std::int64_t>(n);
  }
  return wholeNumber(word);
}

// "2023", or "'23" as people shorten it.
std::optional<int> yearToken(std::string_view text) {
  if (text.size() == 3 && (text[0] == '\'')) {
    const auto value = wholeNumber(text.substr(1));
    if (!value) return std::nullopt;
    return static_cast<int>(*value <= 69 ? 2000 + *value : 1900 + *value);
  }
  if (text.size() != 4) return std::nullopt;
  const auto value = wholeNumber(text);
  if (!value || *value < 1900 || *value > 2099) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int> monthWord(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, int>, 24> kMonths{{
      {"january", 1}, {"jan", 1}, {"february", 2}, {"feb", 2}, {"march", 3}, {"mar", 3},
      {"april", 4}, {"apr", 4}, {"may", 5}, {"june", 6}, {"jun", 6}, {"july", 7},
      {"jul", 7}, {"august", 8}, {"aug", 8}, {"september", 9}, {"sept", 9}, {"sep", 9},
      {"october", 10}, {"oct", 10}, {"november", 11}, {"nov", 11}, {"december", 12}, {"dec", 12},
  }};
  for (const auto& [name, month] : kMonths) {
    if (name == word) return month;
  }
  return std::nullopt;
}

struct Season {
  int startMonth;
  int endMonth;  // below the start month when the season runs into the next year
};

std::optional<Season> seasonWord(std::string_view word) {
  if (word == "spring") return Season{3, 5};
  if (word == "summer") return Season{6, 8};
  if (word == "fall" || word == "autumn") return Season{9, 11};
  if (word == "winter") return Season{12, 2};
  return std::nullopt;
}

enum class Unit { day, week, month, year };

std::optional<Unit> unitWord(std::string_view word) {
  if (word == "day" || word == "days") return Unit::day;
  if (word == "week" || word == "weeks") return Unit::week;
  if (word == "month" || word == "months") return Unit::month;
  if (word == "year" || word == "years") return Unit::year;
  return std::nullopt;
}

// "past N" has no upper bound on N, but any count above this reaches before year 1 in every unit;
// capping keeps the arithmetic far from overflow and the range is clamped to year 1 anyway.
constexpr std::int64_t kLongestPastCount = 4'000'000;

// ---- the matchers


class Matchers {
 public:
  Matchers(const ParseState& state, std::int64_t today)
      : tokens_(state.rawTokens()), state_(state), today_(today), now_(civilFromDays(today)) {}

  std::optional<DateMatch> seasonYear() const;
  std::optional<DateMatch> dayMonthYear() const;
  std::optional<DateMatch> monthYear() const;
  std::optional<DateMatch> holiday() const;
  std::optional<DateMatch> isoDateToken() const;
  std::optional<DateMatch> nUnitsAgo() const;
  std::optional<DateMatch> relative() const;
  std::optional<DateMatch> pastN() const;
  std::optional<DateMatch> yearSpan() const;
  std::optional<DateMatch> openRange() const;
  std::optional<DateMatch> bareMonth() const;
  std::optional<DateMatch> bareYear() const;

 private:
  // The token at `index` exists and no earlier stage took it.
  bool isFree(std::size_t index) const { return index < tokens_.size() && !state_.isConsumed(index); }
  bool freeIs(std::size_t index, std::string_view word) const { return isFree(index) && tokens_[index] == word; }
  const std::string& at(std::size_t index) const { return tokens_[index]; }

  static std::vector<int> indices(std::size_t first, std::size_t count) {
    std::vector<int> out;
    for (std::size_t k = 0; k < count; ++k) out.push_back(static_cast<int>(first + k));
    return out;
  }
  static DateMatch closed(std::int64_t first, std::int64_t last, std::vector<int> used, std::string fragment) {
    return {{isoStart(first), isoEnd(last)}, std::move(used), std::move(fragment)};
  }
  static std::pair<std::int64_t, std::int64_t> seasonRange(Season season, std::int64_t year) {
    const std::int64_t endYear = season.endMonth < season.startMonth ? year + 1 : year;
    return {dateOf(year, season.startMonth, 1), lastDayOfMonth(endYear, season.endMonth)};
  }
  // The year whose anchor date (of that year) is the most recent one not after today, so a
  // holiday that falls today is this year's.
  template <typename Anchor>
  std::int64_t mostRecentYearFor(const Anchor& anchorIn) const {
    return anchorIn(now_.year) <= today_ ? now_.year : now_.year - 1;
  }

  const std::vector<std::string>& tokens_;
  const ParseState& state_;
  std::int64_t today_;
  Civil now_;
};

std::optional<DateMatch> Matchers::seasonYear() const {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    const auto season = seasonWord(at(i));
    if (!season) continue;
    const std::string& word = at(i);
    if (i > 0 && freeIs(i - 1, "this")) {
      const auto [first, last] = seasonRange(*season, now_.year);
      return closed(first, last, indices(i - 1, 2), "this " + word);
    }
    if (i > 0 && freeIs(i - 1, "last")) {
      // The latest occurrence that has already ended: its last month lies before this month.
      const std::int64_t endsNextYear = season->endMonth < season->startMonth ? 1 : 0;
      const std::int64_t year = now_.month > season->endMonth ? now_.year - endsNextYear : now_.year - endsNextYear - 1;
      const auto [first, last] = seasonRange(*season, year);
      return closed(first, last, indices(i - 1, 2), "last " + word);
    }
    if (isFree(i + 1)) {
      if (const auto year = yearToken(at(i + 1))) {
        const auto [first, last] = seasonRange(*season, *year);
        return closed(first, last, indices(i, 2), word + " " + at(i + 1));
      }
      // "the summer of 2024"
      if (at(i + 1) == "of" && isFree(i + 2)) {
        if (const auto year = yearToken(at(i + 2))) {
          const auto [first, last] = seasonRange(*season, *year);
          return closed(first, last, indices(i, 3), word + " " + at(i + 2));
        }
      }
    }
    // The occurrence that began most recently.
    const std::int64_t year = now_.month >= season->startMonth ? now_.year : now_.year - 1;
    const auto [first, last] = seasonRange(*season, year);
    return closed(first, last, indices(i, 1), word + " " + std::to_string(year));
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

// "June 5 2023", "June 5th, 2023", "5 June 2023", "the 5th of June 2023".
std::optional<DateMatch> Matchers::dayMonthYear() const {
  for (std::size_t i = 0; i + 2 < tokens_.size(); ++i) {
    if (!isFree(i) || !isFree(i + 1) || !isFree(i + 2)) continue;
    std::optional<int> month = monthWord(at(i));
    std::optional<int> day = dayToken(at(i + 1));
    std::size_t count = 3;
    if (!month || !day) {
      day = dayToken(at(i));
      const bool of = at(i + 1) == "of" && isFree(i + 3);
      month = monthWord(at(of ? i + 2 : i + 1));
      if (of) count = 4;
    }
    if (!month || !day) continue;
    const auto year = yearToken(at(i + count - 1));
    if (!year || *day > static_cast<int>(civilFromDays(lastDayOfMonth(*year, *month)).day)) continue;
    const std::int64_t date = dateOf(*year, *month, *day);
    return closed(date, date, indices(i, count), isoDate(date, "").substr(0, 10));
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::monthYear() const {
  // "March to May 2023", "between March and May 2023": both months of the year said, or the
  // first of the year before when it comes later in the calendar ("November to February 2024").
  for (std::size_t i = 0; i + 3 < tokens_.size(); ++i) {
    if (!isFree(i) || !isFree(i + 1) || !isFree(i + 2) || !isFree(i + 3)) continue;
    const auto from = monthWord(at(i));
    const auto to = monthWord(at(i + 2));
    const auto year = yearToken(at(i + 3));
    if (!from || !to || !year || !isOneOf(at(i + 1), {"to", "through", "until", "and", "-"})) continue;
    std::vector<int> used = indices(i, 4);
    if (i > 0 && isFree(i - 1) && isOneOf(at(i - 1), {"from", "between"})) used.insert(used.begin(), static_cast<int>(i - 1));
    const std::int64_t fromYear = *from <= *to ? *year : *year - 1;
    return closed(dateOf(fromYear, *from, 1), lastDayOfMonth(*year, *to), std::move(used),
                  titleCase(at(i)) + "\u2013" + titleCase(at(i + 2)) + " " + std::to_string(*year));
  }
  // "June 2023", "June of 2023", "June '23", "2023 June".
  for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
    if (!isFree(i) || !isFree(i + 1)) continue;
    std::size_t monthAt = i;
    std::optional<int> month = monthWord(at(i));
    const bool of = month && at(i + 1) == "of" && isFree(i + 2);
    std::optional<int> year = month ? yearToken(at(of ? i + 2 : i + 1)) : std::nullopt;
    if (!month || !year) {
      year = yearToken(at(i));
      monthAt = i + 1;
      month = monthWord(at(monthAt));
    }
    if (!month || !year) continue;
    const std::int64_t first = dateOf(*year, *month, 1);
    return closed(first, lastDayOfMonth(*year, *month), indices(i, of ? 3 : 2),
                  titleCase(at(monthAt)) + " " + std::to_string(*year));
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::holiday() const {
  const auto fixedDay = [](int month, int day) { return [=](std::int64_t year) { return dateOf(year, month, day); }; };
  // The holiday's days in the year said after its name ("Christmas 2022"), else in the most
  // recent year whose anchor day has come; they run `length` days from `offset` days after the
  // anchor, and `count` words name the holiday.
  const auto within = [&](std::size_t i, std::size_t count, const auto& anchor, std::int64_t offset,
                          std::int64_t length, const std::string& name) {
    std::vector<int> used = indices(i, count);
    std::int64_t year = mostRecentYearFor(anchor);
    if (isFree(i + count)) {
      if (const auto said = yearToken(at(i + count))) {
        year = *said;
        used.push_back(static_cast<int>(i + count));
      }
    }
    const std::int64_t first = anchor(year) + offset;
    return closed(first, first + length - 1, std::move(used), name + " " + std::to_string(year));
  };
  // The fourth Thursday of November: November 22 plus the days from it to a Thursday.
  const auto thanksgiving = [](std::int64_t year) {
    const int firstWeekday = weekday(dateOf(year, 11, 1));
    return dateOf(year, 11, 22 + (11 - firstWeekday) % 7);
  };
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    const std::string& word = at(i);
    const bool eve = freeIs(i + 1, "eve") || (isFree(i + 1) && isOneOf(at(i + 1), {"year", "years"}) && freeIs(i + 2, "eve"));
    if (word == "new" && isFree(i + 1) && isOneOf(at(i + 1), {"year", "years"})) {
      if (eve) return within(i, 3, fixedDay(12, 31), 0, 1, "New Year's Eve");
      // New Year's Eve and Day: the year's first day and the day before.
      return within(i, 2, fixedDay(1, 1), -1, 2, "New Year's");
    }
    if (word == "independence" && freeIs(i + 1, "day")) return within(i, 2, fixedDay(7, 4), 0, 1, "Independence Day");
    if ((word == "fourth" || word == "4th") && freeIs(i + 1, "of") && freeIs(i + 2, "july")) {
      return within(i, 3, fixedDay(7, 4), 0, 1, "4th of July");
    }
    if (word == "july" && isFree(i + 1) && isOneOf(at(i + 1), {"4th", "fourth"})) return within(i, 2, fixedDay(7, 4), 0, 1, "4th of July");
    if (word == "christmas" || word == "xmas") {
      if (eve) return within(i, 2, fixedDay(12, 25), -1, 1, "Christmas Eve");
      return within(i, 1, fixedDay(12, 25), -1, 3, "Christmas");
    }
    if (word == "halloween") return within(i, 1, fixedDay(10, 31), 0, 1, "Halloween");
    // A following "day" is left for the other stages.
    if (isOneOf(word, {"valentines", "valentine's", "valentine"})) return within(i, 1, fixedDay(2, 14), 0, 1, "Valentine's Day");
    if (word == "thanksgiving") return within(i, 1, thanksgiving, 0, 4, "Thanksgiving");
  }
  return std::nullopt;
}

// YYYY-M, YYYY-MM, YYYY-M-D ... YYYY-MM-DD; the month 1 to 12 and the day 1 to 31.
std::optional<DateMatch> Matchers::isoDateToken() const {
  const auto digitsAt = [](std::string_view text, std::size_t from, std::size_t& to) {
    to = from;
    while (to < text.size() && to - from < 2 && text[to] >= '0' && text[to] <= '9') ++to;
    return to > from;
  };
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    const std::string_view token = at(i);
    if (token.size() < 6 || token[4] != '-') continue;
    const auto year = wholeNumber(token.substr(0, 4));
    std::size_t monthEnd = 0;
    if (!year || !digitsAt(token, 5, monthEnd)) continue;
    const auto month = wholeNumber(token.substr(5, monthEnd - 5));
    std::optional<std::int64_t> day;
    if (monthEnd < token.size()) {
      std::size_t dayEnd = 0;
      if (token[monthEnd] != '-' || !digitsAt(token, monthEnd + 1, dayEnd) || dayEnd != token.size()) continue;
      day = wholeNumber(token.substr(monthEnd + 1, dayEnd - monthEnd - 1));
    }
    if (*month < 1 || *month > 12) continue;
    if (day && (*day < 1 || *day > 31)) continue;
    if (day) {
      // A day past the month's end rolls over: 2023-02-30 is March 2.
      const std::int64_t date = dateOf(*year, *month, *day);
      return closed(date, date, indices(i, 1), std::string(token));
    }
    return closed(dateOf(*year, *month, 1), lastDayOfMonth(*year, *month), indices(i, 1), std::string(token));
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::nUnitsAgo() const {
  for (std::size_t i = 0; i + 2 < tokens_.size(); ++i) {
    if (!isFree(i) || !isFree(i + 1) || !freeIs(i + 2, "ago")) continue;
    std::optional<std::int64_t> count = countOf(at(i));
    if (!count || *count < 1 || *count > 200) continue;
    const auto unit = unitWord(at(i + 1));
    if (!unit) continue;
    const std::int64_t n = *count;
    const std::string fragment = std::to_string(n) + " " + at(i + 1) + " ago";
    switch (*unit) {
      case Unit::day:
        return closed(today_ - n, today_ - n, indices(i, 3), fragment);
      case Unit::week: {
        const std::int64_t monday = mondayOfWeek(today_ - 7 * n);
        return closed(monday, monday + 6, indices(i, 3), fragment);
      }
      case Unit::month:
        return closed(dateOf(now_.year, now_.month - n, 1), lastDayOfMonth(now_.year, now_.month - n), indices(i, 3), fragment);
      case Unit::year:
        return closed(dateOf(now_.year - n, 1, 1), dateOf(now_.year - n, 12, 31), indices(i, 3), fragment);
    }
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::relative() const {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    const std::string& word = at(i);
    if (word == "today") return closed(today_, today_, indices(i, 1), "today");
    // Calendar days, not "today's start minus 86,400 seconds": the day after a 23-hour
    // daylight-saving day, that instant falls on the day before yesterday.
    if (word == "yesterday") return closed(today_ - 1, today_ - 1, indices(i, 1), "yesterday");
    if (word == "recently") return closed(today_ - 30, today_, indices(i, 1), "recently");
    if ((word != "this" && word != "last") || !isFree(i + 1)) continue;
    const bool previous = word == "last";
    const std::string& span = at(i + 1);
    const std::string fragment = word + " " + span;
    const std::int64_t monday = mondayOfWeek(today_) - (previous ? 7 : 0);
    if (span == "week") return closed(monday, monday + 6, indices(i, 2), fragment);
    // Saturday and Sunday of the Monday-based week: on a weekday "this weekend" is the coming one.
    if (span == "weekend") return closed(monday + 5, monday + 6, indices(i, 2), fragment);
    if (span == "month") {
      const std::int64_t month = now_.month - (previous ? 1 : 0);
      return closed(dateOf(now_.year, month, 1), lastDayOfMonth(now_.year, month), indices(i, 2), fragment);
    }
    if (span == "year") {
      if (previous) return closed(dateOf(now_.year - 1, 1, 1), dateOf(now_.year - 1, 12, 31), indices(i, 2), fragment);
      return closed(dateOf(now_.year, 1, 1), today_, indices(i, 2), fragment);
    }
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::pastN() const {
  for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
    if (!isFree(i) || !isFree(i + 1) || (at(i) != "past" && at(i) != "last")) continue;
    // "past 3 weeks", "last 3 weeks", or "past week" for one.
    std::optional<std::int64_t> count;
    std::size_t unitAt = i + 2;
    if (isFree(i + 2)) count = countOf(at(i + 1));
    if (!count && at(i) == "past" && unitWord(at(i + 1))) {
      count = 1;
      unitAt = i + 1;
    }
    if (!count || *count < 1) continue;
    const auto unit = unitWord(at(unitAt));
    if (!unit) continue;
    const std::int64_t n = std::min(*count, kLongestPastCount);
    std::int64_t first = today_;
    switch (*unit) {
      case Unit::day: first = today_ - n; break;
      case Unit::week: first = today_ - 7 * n; break;
      // The same day N months or years earlier; a day the earlier month lacks rolls over.
      case Unit::month: first = dateOf(now_.year, now_.month - n, now_.day); break;
      case Unit::year: first = dateOf(now_.year - n, now_.month, now_.day); break;
    }
    // Dates before year 1 have no text form; such a range is "all of time" anyway.
    first = std::max(first, daysFromCivil(1, 1, 1));
    const std::string said = unitAt == i + 1 ? at(unitAt) : at(i + 1) + " " + at(unitAt);
    return closed(first, today_, indices(i, unitAt - i + 1), "past " + said);
  }
  return std::nullopt;
}

// Several years at once: "2019 and 2020", "2019 to 2021", "between 2019 and 2021", "2019-2021".
std::optional<DateMatch> Matchers::yearSpan() const {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    std::optional<int> from;
    std::optional<int> to;
    std::size_t count = 1;
    const std::string& token = at(i);
    if (token.size() == 9 && token[4] == '-') {
      from = yearToken(std::string_view(token).substr(0, 4));
      to = yearToken(std::string_view(token).substr(5));
    } else if (isFree(i + 1) && isFree(i + 2) && isOneOf(at(i + 1), {"and", "to", "through", "until", "-", "or"})) {
      from = yearToken(token);
      to = yearToken(at(i + 2));
      count = 3;
    }
    if (!from || !to || *to < *from) continue;
    std::vector<int> used = indices(i, count);
    if (i > 0 && isFree(i - 1) && isOneOf(at(i - 1), {"between", "from", "in", "during"})) used.insert(used.begin(), static_cast<int>(i - 1));
    return closed(dateOf(*from, 1, 1), dateOf(*to, 12, 31), std::move(used),
                  std::to_string(*from) + "\u2013" + std::to_string(*to));
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::openRange() const {
  for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
    if (!isFree(i) || !isFree(i + 1) || !isOneOf(at(i), {"since", "after", "before"})) continue;
    const auto year = yearToken(at(i + 1));
    if (!year) continue;
    DateMatch found{{}, indices(i, 2), at(i) + " " + at(i + 1)};
    if (at(i) == "before") {
      found.range.before = isoStart(dateOf(*year, 1, 1));
    } else {
      found.range.after = isoStart(dateOf(*year, 1, 1));
    }
    return found;
  }
  return std::nullopt;
}

std::optional<DateMatch> Matchers::bareMonth() const {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    const auto month = monthWord(at(i));
    if (!month) continue;
    const std::int64_t year = *month <= now_.month ? now_.year : now_.year - 1;
    return closed(dateOf(year, *month, 1), lastDayOfMonth(year, *month), indices(i, 1), titleCase(at(i)) + " " + std::to_string(year));
  }
  return std::nullopt;
}

// A year alone ("Rome 2019", "2019") or after a word that leads into it ("in 2019").
std::optional<DateMatch> Matchers::bareYear() const {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!isFree(i)) continue;
    const auto year = yearToken(at(i));
    if (!year) continue;
    const bool led = i > 0 && isFree(i - 1) && isOneOf(at(i - 1), {"in", "from", "during", "around", "taken", "of"});
    return closed(dateOf(*year, 1, 1), dateOf(*year, 12, 31), led ? indices(i - 1, 2) : indices(i, 1), at(i));
  }
  return std::nullopt;
}

}  // namespace

DateStage::DateStage(LocalDateTime now) : today_(dateOf(now.year, now.month, now.day)) {}

std::optional<DateMatch> DateStage::match(const ParseState& state) const {
  const Matchers matchers(state, today_);
  using Matcher = std::optional<DateMatch> (Matchers::*)() const;
  static constexpr Matcher kInOrder[] = {
      &Matchers::seasonYear, &Matchers::dayMonthYear, &Matchers::monthYear, &Matchers::holiday,  &Matchers::isoDateToken, &Matchers::nUnitsAgo,
      &Matchers::relative,   &Matchers::pastN,     &Matchers::yearSpan, &Matchers::openRange, &Matchers::bareMonth,   &Matchers::bareYear,
  };
  for (const Matcher matcher : kInOrder) {
    if (auto found = (matchers.*matcher)()) return found;
  }
  return std::nullopt;
}

void runStage1Date(ParseState& state, const ParserContext& /*context*/, LocalDateTime now) {
  auto found = DateStage(now).match(state);
  if (!found) return;
  state.filters.dateRange = std::move(found->range);
  state.consume(found->indices);
  state.addFragment(std::move(found->fragment));
}

}  // namespace zentu::query
