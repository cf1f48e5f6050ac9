// SPDX-License-Identifier: GPL-3.0-or-later
// Whole queries over a library of several trips and named people: a trip picked by its order or
// beside another, trips by the area they lie in, the words for being away, how many items in
// which order, the named people as a group or alone, and short names typed with a slip.

#include "photo_reading.h"
#include "plan_printers.h"
#include "shared/query/intelligence_local_parser.h"
#include "shared/query/spelling_tolerance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentu::query {
// A namespace of its own: the test programs are built as unity files, where the other tables'
// helpers of the same names stand beside these.
namespace trips_and_order {

// Every parse in these tables is given this moment instead of the clock, so the expected results
// don't change from day to day. It falls after the end of the latest trip, January 25, 2025, so
// all six trips lie in the past.
constexpr LocalDateTime kNow{2025, 3, 15, 14, 30, 0};

// The trips as the application gives them, the latest first.
ParserContext travelLibrary() {
  // Builds a fresh library on each call, so no case can affect another. The expectations below
  // depend on its details: city names must be spelled alike in the trips, regions and continents,
  // and adding a trip or a person can change what "last", "second" or "my friends" should give.
  ParserContext c;
  c.facePeopleNames = {"Anna", "Ben", "Maria Lopez"};
  c.cameraMakes = {"Apple", "Canon"};
  c.cameraModels = {"iPhone 13"};
  c.fileExtensions = {"heic", "jpg", "mov"};
  // Each trip has an id, a name, and a start and end in seconds since 1970. The times are UTC
  // midnights of the days in the name: 1'737'331'200 is 20108 days of 86400 seconds, which is
  // January 20, 2025. Ids rise with time, so 6 is the last trip and 1 the first. Rome and Lisbon
  // both appear twice, so the city alone does not settle which trip is meant.
  c.trips = {
      {6, "Lisbon (Jan 20\u201325, 2025)", 1'737'331'200, 1'737'763'200},
      {5, "Rome (Oct 5\u201312, 2024)", 1'728'086'400, 1'728'691'200},
      {4, "Paris (Jul 10\u201314, 2024)", 1'720'569'600, 1'720'915'200},
      {3, "Tokyo (Apr 1\u20138, 2024)", 1'711'929'600, 1'712'534'400},
      {2, "Rome (Sep 14\u201319, 2021)", 1'631'577'600, 1'632'009'600},
      {1, "Lisbon (May 10\u201315, 2019)", 1'557'446'400, 1'557'878'400},
  };
  // Codes and names line up by position, PT with Portugal and so on. Keep both lists in the same
  // order when adding a country.
  c.resolvedCountryCodes = {"PT", "IT", "FR", "JP", "US"};
  c.resolvedCountryNames = {"Portugal", "Italy", "France", "Japan", "United States"};
  c.resolvedCities = {"Lisbon", "Rome", "Paris", "Tokyo", "New York City"};
  c.cityAliases = {{"New York", "New York City"}};
  c.regions = {{"Lisboa", "PT", {"Lisbon"}},
               {"Lazio", "IT", {"Rome"}},
               {"Île-de-France", "FR", {"Paris"}},
               {"Tokyo", "JP", {"Tokyo"}},
               {"New York", "US", {"New York City"}}};
  // A continent with several cities is expected to come back as cityNames in the order listed
  // here, since vectors compare in order. Asia has one city, and "Asian holidays" expects the
  // single cityName instead.
  c.continents = {{"Asia", {"Tokyo"}}, {"Europe", {"Lisbon", "Paris", "Rome"}}, {"North America", {"New York City"}}};
  return c;
}

// Starts from default filters and applies one change. Because the tests compare the whole
// structure, each field left alone here also asserts that the parser did not set it.
StructuredFilters with(const std::function<void(StructuredFilters&)>& set) {
  StructuredFilters f;
  set(f);
  return f;
}
// A trip picked by its order is expected by id alone, with anyTrip left at its default.
StructuredFilters trip(std::int64_t id) {
  return with([&](StructuredFilters& f) { f.trip.tripId = id; });
}
StructuredFilters anyTrip() {
  return with([](StructuredFilters& f) { f.trip.anyTrip = true; });
}
// The names must match facePeopleNames in travelLibrary, in the same order. The anyName flag goes
// with them, so a query that merely listed the three people would not equal this.
StructuredFilters everyNamedPerson() {
  return with([](StructuredFilters& f) {
    f.people.clusterNames = std::vector<std::string>{"Anna", "Ben", "Maria Lopez"};
    f.people.anyName = true;
  });
}
// The flag is what separates "only Anna" from a plain "Anna", which gives the same name list
// without it.
StructuredFilters onlyAnna() {
  return with([](StructuredFilters& f) {
    f.people.clusterNames = std::vector<std::string>{"Anna"};
    f.people.only = true;
  });
}
StructuredFilters videos() {
  return with([](StructuredFilters& f) { f.file.mediaType = "video"; });
}

// The default order, used when a case names none. Such a case still asserts that the query set no
// order.
const SortSpec kUnsorted{};
const SortSpec kNewestFirst{SortBy::date, SortOrder::desc};
const SortSpec kOldestFirst{SortBy::date, SortOrder::asc};

// A query every word of which is read: no search text, nothing named unread.
struct ReadCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must be unique within its table.
  const char* name;
  std::string text;
  StructuredFilters filters;
  // Cases are filled in by position, so one that gives a limit must give the sort before it.
  SortSpec sort = kUnsorted;
  std::int64_t limit = QueryPlan::kDefaultLimit;
};

// GoogleTest finds this overload by the argument's type and prints the case's name on failure
// rather than its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class EveryWordReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EveryWordReadTest, GivesTheFiltersTheOrderAndTheCount) {
  const ReadCase& c = GetParam();
  const QueryPlan plan = IntelligenceLocalParser(travelLibrary()).parse(c.text, kNow);
  EXPECT_EQ(plan.structuredFilters, c.filters);
  EXPECT_EQ(plan.sort, c.sort);
  EXPECT_EQ(plan.limit, c.limit);
  // The streamed text is evaluated only when the check fails, which means the list has an entry,
  // so front() is never called on an empty list.
  EXPECT_TRUE(plan.semanticQueries.empty()) << plan.semanticQueries.front().term;
  EXPECT_TRUE(plan.unreadWords.empty()) << plan.unreadWords.front().word;
}

// Order words here are spent on choosing the trip, so sort and limit stay at their defaults.
// Positions count by date: the second to last is 5, the trip before Paris (4) is 3, and the one
// after Tokyo (3) is 4.
INSTANTIATE_TEST_SUITE_P(
    TripsByOrder, EveryWordReadTest,
    ::testing::Values(
        ReadCase{"TheLastTrip", "my last trip", trip(6)},
        ReadCase{"TheMostRecentVacation", "most recent vacation", trip(6)},
        ReadCase{"TheVeryFirstTrip", "my very first trip", trip(1)},
        ReadCase{"TheSecondTripOfAYear", "the second trip of 2024", with([](StructuredFilters& f) {
                   // The trips of 2024 are 3 in April, 4 in July and 5 in October, so the second
                   // is 4. The year also stays in the plan as a date range.
                   f.trip.tripId = 4;
                   f.dateRange = {"2024-01-01T00:00:00", "2024-12-31T23:59:59"};
                 })},
        ReadCase{"TheSecondToLast", "the second to last trip", trip(5)},
        ReadCase{"TheTripBeforeANamedTrip", "the trip before the Paris trip", trip(3)},
        ReadCase{"TheVacationAfterANamedTrip", "the vacation after Tokyo", trip(4)},
        // The place the query names picks among the trips named after its cities.
        ReadCase{"TheLastTripToACountry", "my last trip to Italy", with([](StructuredFilters& f) {
                   // Both Rome trips, 5 and 2, are in Italy, and the later one is 5. The country
                   // remains as a filter beside the trip.
                   f.trip.tripId = 5;
                   f.location.countryCode = "IT";
                 })},
        ReadCase{"TheFirstTripToACity", "my first trip to Rome", with([](StructuredFilters& f) {
                   f.trip.tripId = 2;
                   f.location.cityName = "Rome";
                 })}),
    [](const auto& info) { return std::string(info.param.name); });

// With no order word, no single trip is chosen: the plan asks for any trip and the area narrows it
// through the location filter.
INSTANTIATE_TEST_SUITE_P(
    TripsByArea, EveryWordReadTest,
    ::testing::Values(ReadCase{"ByAContinentsAdjective", "European trips", with([](StructuredFilters& f) {
                                 f.trip.anyTrip = true;
                                 f.location.cityNames = std::vector<std::string>{"Lisbon", "Paris", "Rome"};
                               })},
                      ReadCase{"ToACountry", "trips to Italy", with([](StructuredFilters& f) {
                                 f.trip.anyTrip = true;
                                 f.location.countryCode = "IT";
                               })},
                      ReadCase{"HolidaysOnAContinent", "Asian holidays", with([](StructuredFilters& f) {
                                 f.trip.anyTrip = true;
                                 f.location.cityName = "Tokyo";
                               })}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    BeingAway, EveryWordReadTest,
    ::testing::Values(ReadCase{"Holidays", "holidays", anyTrip()}, ReadCase{"Vacations", "my vacations", anyTrip()},
                      ReadCase{"Travels", "travels", anyTrip()},
                      ReadCase{"AwayFromHome", "photos away from home", photo_reading::asPhotos(anyTrip())}),
    [](const auto& info) { return std::string(info.param.name); });

// An order word before a single item, as in "the newest thing", gives a limit of 1, and a written
// number gives that number. "Latest stuff" has neither, so it sets the order and keeps the default
// limit.
INSTANTIATE_TEST_SUITE_P(
    OrderAndCount, EveryWordReadTest,
    ::testing::Values(ReadCase{"TheVeryFirstPhoto", "my very first photo", photo_reading::asPhotos({}), kOldestFirst, 1},
                      ReadCase{"FirstBeforeACameraAndAKind", "first iphone video", with([](StructuredFilters& f) {
                                 // "iphone" on its own is read as the make, Apple, and not as the
                                 // library's model iPhone 13.
                                 f.camera.make = "Apple";
                                 f.file.mediaType = "video";
                               }),
                               kOldestFirst, 1},
                      ReadCase{"FinalIsLast", "final video from 2021", with([](StructuredFilters& f) {
                                 f.file.mediaType = "video";
                                 f.dateRange = {"2021-01-01T00:00:00", "2021-12-31T23:59:59"};
                               }),
                               kNewestFirst, 1},
                      ReadCase{"ThingsAreAnyKind", "the two newest things", {}, kNewestFirst, 2},
                      ReadCase{"TheNewestThing", "the newest thing", {}, kNewestFirst, 1},
                      ReadCase{"StuffIsAnyKind", "latest stuff", {}, kNewestFirst},
                      ReadCase{"ACountAfterLast", "last 3 videos", videos(), kNewestFirst, 3},
                      ReadCase{"AWrittenCountAfterOldest", "oldest five", {}, kOldestFirst, 5}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    GroupsOfPeople, EveryWordReadTest,
    ::testing::Values(ReadCase{"MyFriends", "my friends", everyNamedPerson()},
                      ReadCase{"PeopleIKnow", "photos of people I know", photo_reading::asPhotos(everyNamedPerson())},
                      ReadCase{"NamedPeople", "named people", everyNamedPerson()},
                      ReadCase{"OnlyBeforeTheName", "only Anna", onlyAnna()},
                      ReadCase{"NobodyElse", "just Anna, nobody else", onlyAnna()},
                      ReadCase{"AloneAfterTheName", "Anna alone", onlyAnna()},
                      ReadCase{"ByHerself", "photos of Anna by herself", photo_reading::asPhotos(onlyAnna())},
                      // "only" of the kind is no "only" of the people.
                      ReadCase{"OnlyOfAKind", "only videos of Anna", with([](StructuredFilters& f) {
                                 f.file.mediaType = "video";
                                 f.people.clusterNames = std::vector<std::string>{"Anna"};
                               })}),
    [](const auto& info) { return std::string(info.param.name); });

// Slips: a short name with two letters swapped or its last letter doubled, and a short word of a
// place's name with two letters swapped.
struct SlipCase {
  const char* name;
  std::string text;
  StructuredFilters filters;
  // The corrected word as the library spells it, which can be just one word of a longer name:
  // "New" for "nwe york".
  std::string readAs;
};

void PrintTo(const SlipCase& c, std::ostream* os) { *os << c.name; }

class ShortSlipTest : public ::testing::TestWithParam<SlipCase> {};

TEST_P(ShortSlipTest, IsReadAsTheLibrarysName) {
  const SlipCase& c = GetParam();
  const QueryPlan plan = IntelligenceLocalParser(travelLibrary()).parse(c.text, kNow);
  EXPECT_EQ(plan.structuredFilters, c.filters);
  // Exactly one correction is required, and the assertion ends the test before front() could be
  // called on an empty list. Search text is not checked here, unlike in EveryWordReadTest, so "Ann
  // at the beach" makes no claim about the beach.
  ASSERT_EQ(plan.corrections.size(), 1u);
  EXPECT_EQ(plan.corrections.front().readAs, c.readAs);
  EXPECT_TRUE(plan.unreadWords.empty());
}

StructuredFilters ben() {
  return with([](StructuredFilters& f) { f.people.clusterNames = std::vector<std::string>{"Ben"}; });
}

INSTANTIATE_TEST_SUITE_P(
    Slips, ShortSlipTest,
    ::testing::Values(SlipCase{"ADoubledLastLetter", "Benn", ben(), "Ben"},
                      SlipCase{"TwoLettersSwapped", "photos of bne", photo_reading::asPhotos(ben()), "Ben"},
                      SlipCase{"TheLastLetterLeftOff", "Ann at the beach", with([](StructuredFilters& f) {
                                 f.people.clusterNames = std::vector<std::string>{"Anna"};
                               }),
                               "Anna"},
                      SlipCase{"AShortWordOfAPlace", "nwe york", with([](StructuredFilters& f) {
                                 // Swapping the last two letters of "nwe" gives "new", and the
                                 // library's alias takes New York to New York City. The country is
                                 // expected along with the city.
                                 f.location.cityName = "New York City";
                                 f.location.countryCode = "US";
                               }),
                               "New"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST, so it takes no case from the table and does not use the fixture of the same name.
// "bem" differs from "Ben" by a replaced letter, which is neither a swap nor a doubling, so no
// person is filtered on and no correction is recorded.
TEST(ShortSlipTest, OtherSlipsOfAShortWordAreLeftUnread) {
  const QueryPlan plan = IntelligenceLocalParser(travelLibrary()).parse("photos of bem", kNow);
  EXPECT_EQ(plan.structuredFilters, photo_reading::asPhotos({}));
  EXPECT_TRUE(plan.corrections.empty());
}

TEST(ShortSlipTest, ASlipNearTwoNamesIsOnlySuggested) {
  // "mai" is one swap from both names: its last two letters give Mia, its first two give Ami. A
  // match is still returned, but not as confident.
  const std::optional<SpellingMatch> match = nearestPersonName("mai", {"Mia", "Ami"});
  ASSERT_TRUE(match);
  EXPECT_FALSE(match->confident);
  // With Leo in place of Ami only one name is near, so the same slip becomes confident. The name
  // comes back with the library's capitals although the query was in lower case.
  const std::optional<SpellingMatch> one = nearestPersonName("mai", {"Mia", "Leo"});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->confident);
  EXPECT_EQ(one->name, "Mia");
}

// "Holidays" after a holiday's name is a time of the calendar, not a trip; after a season, the
// trips of that season.
TEST(HolidayWordTest, IsATripUnlessAHolidaysNameComesFirst) {
  const IntelligenceLocalParser parser(travelLibrary());
  const QueryPlan christmas = parser.parse("christmas holidays", kNow);
  // Comparing with a default TripFilter rules out a chosen trip as well as anyTrip. The next check
  // asks only that a start date was set, not which one.
  EXPECT_EQ(christmas.structuredFilters.trip, TripFilter{});
  EXPECT_TRUE(christmas.structuredFilters.dateRange.after.has_value());
  const QueryPlan summer = parser.parse("summer holidays", kNow);
  EXPECT_TRUE(summer.structuredFilters.trip.anyTrip);
  // A summer tied to no year is every summer's.
  EXPECT_EQ(summer.structuredFilters.dateRange.months, (std::vector<int>{6, 7, 8}));
  EXPECT_TRUE(summer.unreadWords.empty());
}

// A count before trips counts trips, which a plan cannot hold: never as many items.
TEST(TripCountTest, IsNoCountOfItems) {
  // The contrast is "last 3 videos" above, where the same number becomes a limit of 3. Here
  // "trips" still gives the any-trip filter, and the limit stays at its default.
  const QueryPlan plan = IntelligenceLocalParser(travelLibrary()).parse("my last 3 trips", kNow);
  EXPECT_EQ(plan.limit, QueryPlan::kDefaultLimit);
  EXPECT_TRUE(plan.structuredFilters.trip.anyTrip);
}

}  // namespace trips_and_order
}  // namespace zentu::query
