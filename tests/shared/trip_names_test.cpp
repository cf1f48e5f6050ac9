// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/trip_names.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Midnight UTC, so adding whole days plus less than 24 hours to it lands on a predictable UTC
// date.
constexpr std::int64_t kJul3_2024 = 1'719'964'800;  // 2024-07-03 00:00 UTC
constexpr std::int64_t kDaySeconds = 86'400;

// The cases sit where day arithmetic tends to slip. Second -1 must round down to Dec 31, 1969, not
// towards zero into 1970. 2000 has a Feb 29, while 4107542399, the last second before Mar 1, 2100,
// is still Feb 28 because 2100 is no leap year.
TEST(TripNamesTest, DatesAreUtcCalendarDays) {
  struct Case {
    std::int64_t unix;
    CalendarDate date;
  };
  for (const Case c : {Case{0, {1970, 1, 1}}, Case{-1, {1969, 12, 31}}, Case{951'782'400, {2000, 2, 29}},
                       Case{kJul3_2024, {2024, 7, 3}}, Case{1'704'063'600, {2023, 12, 31}},
                       Case{4'107'542'399, {2100, 2, 28}}, Case{-2'208'988'800, {1900, 1, 1}}}) {
    EXPECT_EQ(utcDateOf(c.unix), c.date) << c.unix;
  }
}

TEST(TripNamesTest, LabelsDateRanges) {
  struct Case {
    CalendarDate start, end;
    const char* label;
  };
  // What both ends share is written once: the month and year within one month, the year alone
  // within one year. Dec 31 to Jan 1 shares neither, so both dates are written in full.
  for (const Case& c : {Case{{2024, 7, 3}, {2024, 7, 9}, "Jul 3\u20139, 2024"},
                        Case{{2024, 7, 3}, {2024, 7, 3}, "Jul 3, 2024"},
                        Case{{2024, 9, 15}, {2024, 9, 16}, "Sep 15\u201316, 2024"},
                        Case{{2024, 12, 31}, {2025, 1, 1}, "Dec 31, 2024\u2013Jan 1, 2025"},
                        Case{{2024, 7, 30}, {2024, 8, 2}, "Jul 30\u2013Aug 2, 2024"},
                        Case{{2023, 12, 28}, {2024, 1, 3}, "Dec 28, 2023\u2013Jan 3, 2024"}}) {
    EXPECT_EQ(dateRangeLabel(c.start, c.end), c.label);
  }
  EXPECT_EQ(shortDate({2024, 7, 3}), "Jul 3");
  EXPECT_EQ(shortDate({2024, 7, 3}, true), "Jul 3, 2024");
}

TEST(TripNamesTest, PluralisesEntityNames) {
  struct Case {
    const char* name;
    const char* type;
    const char* plural;
  };
  // The type counts as well as the name: "beach" stays as it is for a placeDescription but gains a
  // bare "s" as an object. Names already ending in "s" are left alone.
  for (const Case& c : {Case{"dog", "animal", "dogs"}, Case{"car", "vehicle", "cars"}, Case{"bus", "vehicle", "bus"},
                        Case{"glasses", "object", "glasses"}, Case{"sheep", "animal", "sheep"},
                        Case{"french fries", "food", "french fries"}, Case{"ice cream", "food", "ice cream"},
                        Case{"wedding", "event", "wedding"}, Case{"beach", "placeDescription", "beach"},
                        Case{"beach", "object", "beachs"}}) {
    EXPECT_EQ(pluralizeEntityName(c.name, c.type), c.plural) << c.name << " (" << c.type << ")";
  }
}

TEST(TripNamesTest, NamesATripAfterItsPlaceItsEntityOrItsDates) {
  // One hour into Jul 9, so the label must end on the day that contains the last second.
  const std::int64_t end = kJul3_2024 + 6 * kDaySeconds + 3600;
  // The place wins even when an entity is given; the entity is used only without a place, and the
  // dates stand alone, without parentheses, when both are missing.
  EXPECT_EQ(composeTripName(kJul3_2024, end, TripNameEntity{"dog", "animal"}, "Lisbon"), "Lisbon (Jul 3\u20139, 2024)");
  EXPECT_EQ(composeTripName(kJul3_2024, end, TripNameEntity{"dog", "animal"}, std::nullopt),
            "Trip with dogs (Jul 3\u20139, 2024)");
  EXPECT_EQ(composeTripName(kJul3_2024, end, std::nullopt, std::nullopt), "Trip Jul 3\u20139, 2024");
  // 23:00 UTC on Dec 31, 2023 to 10:00 UTC on Jan 2, 2024, whatever the local zone.
  EXPECT_EQ(composeTripName(1'704'063'600, 1'704'189'600, std::nullopt, std::nullopt),
            "Trip Dec 31, 2023\u2013Jan 2, 2024");
}

}  // namespace
}  // namespace zentu
