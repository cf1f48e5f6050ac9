// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/trip_names.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace zentu {
namespace {

// Builds a trip's display name from its start and end time. composeTripName turns both Unix times
// into UTC dates with utcDateOf, has dateRangeLabel join them in the shortest form that stays
// unambiguous, and sets a place, an entity or the plain word Trip before the label. Nothing here
// keeps state or reads the local time zone, so equal arguments give equal names.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kEnDash = "\u2013";
constexpr std::string_view kUncountable[] = {"fish",  "sheep",        "deer", "noodles", "ice cream", "french fries",
                                             "rice",  "bread",        "fruit", "chocolate", "candy"};

// Rounds down where plain division rounds towards zero: one second before 1970 becomes day -1, 31
// December 1969, not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Days to a civil date in the proleptic Gregorian calendar (the well-known era-based method:
// 400-year eras of 146,097 days, years starting in March so the leap day falls last).
CalendarDate utcDateOf(std::int64_t unixSeconds) {
  // Counts days from 1 March of year 0, which lies 719,468 days before 1 January 1970.
  const std::int64_t days = floorDiv(unixSeconds, 86'400) + 719'468;
  const std::int64_t era = floorDiv(days, 146'097);
  const std::int64_t dayOfEra = days - era * 146'097;
  // Leap days come out before the division: day 1460, the era's first 29 February, gives 1459 /
  // 365 = 3, where 1460 / 365 would already be 4.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month 0 is March: day 306 gives 1532 / 153 = 10, so January, and day 306 - 306 + 1 = 1.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February close a year that began the March before, so they need one more.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), month, day};
}

std::string shortDate(const CalendarDate& date, bool withYear) {
  std::string text(kMonths[static_cast<std::size_t>(date.month - 1)]);
  text += ' ' + std::to_string(date.day);
  if (withYear) text += ", " + std::to_string(date.year);
  return text;
}

std::string dateRangeLabel(const CalendarDate& start, const CalendarDate& end) {
  if (start.year != end.year) return shortDate(start, true) + std::string(kEnDash) + shortDate(end, true);
  // A one-day trip reads as its date, not as a range from a day to the same day.
  if (start == end) return shortDate(start, true);
  if (start.month == end.month) {
    return std::string(kMonths[static_cast<std::size_t>(start.month - 1)]) + ' ' + std::to_string(start.day) +
           std::string(kEnDash) + std::to_string(end.day) + ", " + std::to_string(start.year);
  }
  return shortDate(start) + std::string(kEnDash) + shortDate(end) + ", " + std::to_string(start.year);
}

std::string pluralizeEntityName(std::string_view name, std::string_view entityTypeName) {
  const bool unchanged = entityTypeName == "event" || entityTypeName == "placeDescription" || name.ends_with('s') ||
                         std::find(std::begin(kUncountable), std::end(kUncountable), name) != std::end(kUncountable);
  return unchanged ? std::string(name) : std::string(name) + "s";
}

std::string composeTripName(std::int64_t start, std::int64_t end, const std::optional<TripNameEntity>& entity,
                            const std::optional<std::string>& placeName) {
  const std::string label = dateRangeLabel(utcDateOf(start), utcDateOf(end));
  // A place wins over an entity when both are given.
  if (placeName) return *placeName + " (" + label + ")";
  if (entity) return "Trip with " + pluralizeEntityName(entity->canonicalName, entity->entityTypeName) + " (" + label + ")";
  return "Trip " + label;
}

}  // namespace zentu
