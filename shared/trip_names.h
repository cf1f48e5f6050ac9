// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names trips get: "Lisbon (Jul 3–9, 2024)" after the nearest known place, "Trip with dogs
// (Jul 3–9, 2024)" after the thing most of its photos show, else "Trip Jul 3–9, 2024".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// A calendar date in UTC.
struct CalendarDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;

  bool operator==(const CalendarDate&) const = default;
};

// The UTC calendar date of a Unix time (also before 1970).
CalendarDate utcDateOf(std::int64_t unixSeconds);

// "Jul 3", or "Jul 3, 2024" with the year.
std::string shortDate(const CalendarDate& date, bool withYear = false);

// "Jul 3–9, 2024", "Jul 30–Aug 2, 2024" or "Dec 28, 2023–Jan 3, 2024" (an en dash, no blanks);
// a single day is "Jul 3, 2024".
std::string dateRangeLabel(const CalendarDate& start, const CalendarDate& end);

// The plural used in trip names: "dog" gives "dogs"; events, place descriptions, names ending
// in "s" and a few words that do not take an "s" ("sheep", "french fries") stay as they are.
std::string pluralizeEntityName(std::string_view name, std::string_view entityTypeName);

// The entity cluster a trip's name may come from: its canonical name and stored type name.
struct TripNameEntity {
  std::string canonicalName;
  std::string entityTypeName;
};

// The name of a trip from `start` to `end` (Unix seconds, dated in UTC).
std::string composeTripName(std::int64_t start, std::int64_t end, const std::optional<TripNameEntity>& entity,
                            const std::optional<std::string>& placeName);

}  // namespace zentu
