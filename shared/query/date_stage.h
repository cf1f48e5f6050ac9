// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first stage of the local query parser: finds at most one time expression in the query (a
// season, a month, a holiday, each of a year or not: "summer 2019", "March last year", "Easter
// weekend 2019", "winter 2020/21"; a month or season of every year, "every summer", "Decembers",
// "in winter"; a half or quarter, "H1 2022", "the third quarter"; an ISO or numeric date,
// "3/14/2018", "21.05.2018"; "3 weeks ago", "a couple of weeks ago", "yesterday", "past thirty
// days", "last Saturday", "the weekend before last"; a bare year; or a bound on any of these:
// "before 2020", "since Easter", "between 2019 and 2021", "from February until now") and turns
// it into a range of local date-times, or into months of any year.
//
// All arithmetic is on calendar days relative to the query's "now"; the time of day plays no part
// and no zone rules are needed. Out-of-range calendar parts roll over: day 0 is the last day of the
// month before, month 13 is January of the next year, February 30 is March 1 or 2.

#include "shared/query/parse_state.h"
#include "shared/query/parser_context.h"
#include "shared/query/query_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::query {

// One successful match: the range (either end may be absent), the token indices it used, and the
// interpretation fragment.
struct DateMatch {
  DateRangeFilter range;
  std::vector<int> indices;
  std::string fragment;
  bool operator==(const DateMatch&) const = default;
};

class DateStage {
 public:
  explicit DateStage(LocalDateTime now);

  // Tries the matchers in their fixed order (a week before last, months of a year, a bound, a
  // day, a numeric date, a part of a year, months in one word, a month, season or holiday of a
  // year, a season of every year, a season or holiday, an ISO date, N units ago, a past weekend,
  // relative words, a weekday, past N, several years, a bare month, a bare year, a decade) and
  // gives the first match, or nothing. Only unconsumed tokens are looked at; the state is not
  // changed.
  std::optional<DateMatch> match(const ParseState& state) const;

 private:
  std::int64_t today_;  // the calendar date of "now", as days since 1970-01-01
};

// Months of any year in one year: from the first day of the first to the last day of the last, in
// the order given, as a season runs (12, 1, 2 is December of `year` to February of the next).
// The months stay named only when the range holds others too (5 and 7 of one year).
DateRangeFilter monthsInYear(const std::vector<int>& months, int year);

// Every word the stage reads, lower case, without repeats: month names and their abbreviations,
// seasons, the words of holiday names, counts, units and the other words of time expressions.
std::vector<std::string_view> dateVocabulary();

// The stage as the parser runs it: matches, then stores the range, consumes the indices and adds
// the fragment.
void runStage1Date(ParseState& state, const ParserContext& context, LocalDateTime now);

}  // namespace zentu::query
