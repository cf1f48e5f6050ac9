// SPDX-License-Identifier: GPL-3.0-or-later
// The queries users wrote with a date the parser got wrong, through every stage: the date stage
// reads the whole date, so no later stage takes a word of it and none is left as search text. A
// word for photos beside the date is read as photos, and is no word of the date either.

#include "photo_reading.h"
#include "plan_printers.h"
#include "shared/query/intelligence_local_parser.h"

#include <gtest/gtest.h>

namespace zentu::query {
namespace {

// The fixed "now" handed to both parse calls, so relative phrases give the same dates whatever day
// the tests run. The expected values depend on it: "last year" is 2024, and "last summer" is June
// to August 2025, already over by November. Moving it means working those rows out again.
constexpr LocalDateTime kNovemberThursday{2025, 11, 20, 9, 0, 0};  // a Thursday

struct DatedQuery {
  // Becomes the test's name suffix through the lambda at the end of the table, so it must be
  // unique there and hold only letters, digits or underscores, as GoogleTest requires.
  const char* name;
  std::string text;
  // Either bound may be std::nullopt, which leaves that side open.
  DateRangeFilter range;
  std::string interpretation;
  // Rows that leave this out expect the date filter alone.
  bool saysPhotos = false;  // a word for photos beside the date
};

class DatedQueryTest : public ::testing::TestWithParam<DatedQuery> {};

// Builds the expected filters from an empty set plus the row's range, then compares whole structs,
// so a filter that another stage wrongly took from the date words fails the test too.
TEST_P(DatedQueryTest, TheWholeDateIsReadAndNothingElse) {
  const DatedQuery& c = GetParam();
  const QueryPlan plan = IntelligenceLocalParser(ParserContext{}).parse(c.text, kNovemberThursday);
  StructuredFilters expected;
  expected.dateRange = c.range;
  EXPECT_EQ(plan.structuredFilters, c.saysPhotos ? photo_reading::asPhotos(expected) : expected);
  // A date word left over as search text would show up here.
  EXPECT_TRUE(plan.semanticQueries.empty());
  EXPECT_EQ(plan.interpretation, c.interpretation);
}

// The weekend before last is 8 to 9 November, because the last one before Thursday the 20th is the
// 15th to 16th. Easter runs from Friday to Monday around Sunday 20 April. "Older than 2020" has no
// start and ends at the first second of 2020.
INSTANTIATE_TEST_SUITE_P(
    Table, DatedQueryTest,
    ::testing::Values(
        DatedQuery{"SummerIn2019", "photos from summer in 2019", {"2019-06-01T00:00:00", "2019-08-31T23:59:59"},
                   "summer 2019, photos", true},
        DatedQuery{"MarchIn2019", "pictures from march in 2019", {"2019-03-01T00:00:00", "2019-03-31T23:59:59"},
                   "March 2019, photos", true},
        DatedQuery{"ChristmasIn2023", "christmas in 2023", {"2023-12-24T00:00:00", "2023-12-26T23:59:59"}, "Christmas 2023"},
        DatedQuery{"YearThenSeason", "2023 summer", {"2023-06-01T00:00:00", "2023-08-31T23:59:59"}, "summer 2023"},
        DatedQuery{"MarchLastYear", "photos from march last year", {"2024-03-01T00:00:00", "2024-03-31T23:59:59"},
                   "March 2024, photos", true},
        DatedQuery{"OlderThan2020", "photos older than 2020", {std::nullopt, "2020-01-01T00:00:00"}, "before 2020, photos",
                   true},
        DatedQuery{"WeekendBeforeLast", "photos from the weekend before last", {"2025-11-08T00:00:00", "2025-11-09T23:59:59"},
                   "the weekend before last, photos", true},
        DatedQuery{"Easter2025", "Easter 2025", {"2025-04-18T00:00:00", "2025-04-21T23:59:59"}, "Easter 2025"}),
    [](const auto& info) { return std::string(info.param.name); });

// Months of every year through the whole parser: with other filters, left out, and joined by
// "or" with the year said once after them.
struct MonthsQuery {
  const char* name;
  std::string text;
  StructuredFilters expected;
};

class MonthsQueryTest : public ::testing::TestWithParam<MonthsQuery> {};

// Checks filters and leftover text only; the interpretation is not compared for these rows.
TEST_P(MonthsQueryTest, ReadsTheFilters) {
  const QueryPlan plan = IntelligenceLocalParser(ParserContext{}).parse(GetParam().text, kNovemberThursday);
  EXPECT_EQ(plan.structuredFilters, GetParam().expected);
  EXPECT_TRUE(plan.semanticQueries.empty());
}

// Months count from 1, so {6, 7, 8} is June to August. With both bounds std::nullopt, the months
// alone carry the date, which means those months in every year.
StructuredFilters dated(std::optional<std::string> after, std::optional<std::string> before, std::vector<int> months = {}) {
  StructuredFilters filters;
  filters.dateRange = {std::move(after), std::move(before), std::move(months)};
  return filters;
}

StructuredFilters videos(StructuredFilters filters) {
  filters.file.mediaType = "video";
  return filters;
}

// The excluded set is added as a separate entry, so its date never mixes with the fields of the
// kept filters.
StructuredFilters leavingOut(StructuredFilters kept, StructuredFilters out) {
  kept.exclusions.push_back(std::move(out));
  return kept;
}

// The outer filters stay empty apart from the alternatives, so each alternative must carry its own
// complete date.
StructuredFilters anyOf(std::vector<StructuredFilters> alternatives) {
  StructuredFilters filters;
  filters.alternatives = std::move(alternatives);
  return filters;
}

// A year said once at the end reaches both sides: "May or June 2019" expects May 2019 and June
// 2019, while "May 2018 or June 2019" keeps 2018 for May. Winter belongs to the year of its
// December, so winter 2022 ends on 28 February 2023. February 2024 ends on the 29th, a leap year.
INSTANTIATE_TEST_SUITE_P(
    Table, MonthsQueryTest,
    ::testing::Values(
        MonthsQuery{"EverySummersVideos", "videos from every summer", videos(dated(std::nullopt, std::nullopt, {6, 7, 8}))},
        MonthsQuery{"NotInSummer", "videos not in summer", leavingOut(videos({}), dated(std::nullopt, std::nullopt, {6, 7, 8}))},
        MonthsQuery{"NotLastSummer", "videos not last summer",
                    leavingOut(videos({}), dated("2025-06-01T00:00:00", "2025-08-31T23:59:59"))},
        MonthsQuery{"MonthsOrMonthOfAYear", "May or June 2019",
                    anyOf({dated("2019-05-01T00:00:00", "2019-05-31T23:59:59"), dated("2019-06-01T00:00:00", "2019-06-30T23:59:59")})},
        MonthsQuery{"MonthsOrMonthOfLastYear", "january or february last year",
                    anyOf({dated("2024-01-01T00:00:00", "2024-01-31T23:59:59"), dated("2024-02-01T00:00:00", "2024-02-29T23:59:59")})},
        MonthsQuery{"WinterOrSpringOfAYear", "winter or spring 2022",
                    anyOf({dated("2022-12-01T00:00:00", "2023-02-28T23:59:59"), dated("2022-03-01T00:00:00", "2022-05-31T23:59:59")})},
        MonthsQuery{"EachYearOwnIsKept", "May 2018 or June 2019",
                    anyOf({dated("2018-05-01T00:00:00", "2018-05-31T23:59:59"), dated("2019-06-01T00:00:00", "2019-06-30T23:59:59")})},
        MonthsQuery{"NoYearIsEveryYear", "May or June",
                    anyOf({dated(std::nullopt, std::nullopt, {5}), dated(std::nullopt, std::nullopt, {6})})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::query
