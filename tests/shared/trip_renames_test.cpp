// SPDX-License-Identifier: GPL-3.0-or-later
// The user's trip names carried over to a new detection run's trips.

#include "shared/trip_renames.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

using CarriedNames = std::vector<std::optional<std::string>>;
using NewTrips = std::vector<std::vector<std::int64_t>>;

struct CarriedNamesCase {
  // Printed when a case fails; its spaces and colons are not allowed in a test name, so the suite
  // names its cases by index instead.
  const char* what;
  std::vector<RenamedTrip> renamed;
  NewTrips newTrips;
  // One entry for each new trip, in the order of newTrips, with nullopt where no name is carried
  // over. Comparing the vectors checks their length too.
  CarriedNames expected;
};

class CarriedTripNamesTest : public ::testing::TestWithParam<CarriedNamesCase> {};

TEST_P(CarriedTripNamesTest, EachNameGoesToTheTripThatSharesMostOfItsPhotos) {
  const CarriedNamesCase& c = GetParam();
  EXPECT_EQ(carriedTripNames(c.renamed, c.newTrips), c.expected) << c.what;
}

// Matches are judged by the number of shared media ids, and a name is given to at most one new
// trip. In the last case "Big" shares three ids with the first trip and takes it. "Small" shares
// one id with each trip, 4 and 5, so it falls to the second. In the split case "Alps" shares two
// ids with one part and three with the other, so the smaller part stays unnamed.
INSTANTIATE_TEST_SUITE_P(
    Runs, CarriedTripNamesTest,
    ::testing::Values(
        CarriedNamesCase{"nothing renamed", {}, NewTrips{{1, 2}}, CarriedNames{std::nullopt}},
        CarriedNamesCase{"a trip that grew keeps its name", {{"Honeymoon", {1, 2, 3}}}, NewTrips{{7, 8}, {1, 2, 3, 4}},
             CarriedNames{std::nullopt, "Honeymoon"}},
        CarriedNamesCase{"a trip split in two: the larger part keeps the name", {{"Alps", {1, 2, 3, 4, 5}}},
             NewTrips{{1, 2}, {3, 4, 5}}, CarriedNames{std::nullopt, "Alps"}},
        CarriedNamesCase{"two renamed trips merged: the one with more photos names it",
             {{"Rome", {1, 2}}, {"Florence", {3, 4, 5}}}, NewTrips{{1, 2, 3, 4, 5}}, CarriedNames{"Florence"}},
        CarriedNamesCase{"as many photos: the earlier renamed trip", {{"First", {1, 2}}, {"Second", {3, 4}}},
             NewTrips{{1, 2, 3, 4}}, CarriedNames{"First"}},
        CarriedNamesCase{"a renamed trip no longer detected names nothing", {{"Gone", {1, 2}}}, NewTrips{{5, 6}},
             CarriedNames{std::nullopt}},
        CarriedNamesCase{"a name passed over by its best match goes to its next one",
             {{"Big", {1, 2, 3}}, {"Small", {4, 5}}}, NewTrips{{1, 2, 3, 4}, {5}}, CarriedNames{"Big", "Small"}}),
    [](const ::testing::TestParamInfo<CarriedNamesCase>& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace zentu
