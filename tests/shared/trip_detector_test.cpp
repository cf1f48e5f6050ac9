// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/trip_detector.h"

#include "shared/great_circle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace zentu {

void PrintTo(const DetectedTrip& trip, std::ostream* out) { *out << describe(trip); }

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::int64_t kT0 = 1'700'000'000;  // a Tuesday in November 2023

// Home is a few photos in Paris over several weeks.
constexpr double kHomeLat = 48.8566, kHomeLon = 2.3522;

// Home as the detector works it out from three photos at the same place: their mean.
const double kMeanHomeLat = (kHomeLat + kHomeLat + kHomeLat) / 3;
const double kMeanHomeLon = (kHomeLon + kHomeLon + kHomeLon) / 3;

double distanceFromHome(double lat) { return haversineKm(kMeanHomeLat, kMeanHomeLon, lat, kMeanHomeLon); }

struct Timeline {
  std::vector<TripTimelineItem> items;
  std::int64_t nextId = 1;

  std::int64_t at(std::int64_t time, std::optional<double> lat, std::optional<double> lon) {
    items.push_back({nextId, time, lat, lon});
    return nextId++;
  }
  std::int64_t home(std::int64_t time) { return at(time, kHomeLat, kHomeLon); }
  std::int64_t away(std::int64_t time, double lat = 38.7223, double lon = -9.1393) { return at(time, lat, lon); }
  std::int64_t unpositioned(std::int64_t time) { return at(time, std::nullopt, std::nullopt); }
  // Photos at home in three different weeks, long before everything else.
  void settle() {
    for (int week = 0; week < 3; ++week) home(kT0 - 40 * kWeek + week * kWeek);
  }
};

std::vector<std::int64_t> ids(std::initializer_list<std::int64_t> list) { return list; }

TEST(TripDetectorTest, FindsNothingWithoutAHomeOrWithoutBeingAway) {
  EXPECT_TRUE(detectTrips({}).empty());
  Timeline allHome;
  allHome.settle();
  for (int i = 0; i < 20; ++i) allHome.at(kT0 + i * kHour, kHomeLat + 0.1, kHomeLon);  // 11 km away
  EXPECT_TRUE(detectTrips(allHome.items).empty());

  Timeline noPositions;
  for (int i = 0; i < 20; ++i) noPositions.unpositioned(kT0 + i * kHour);
  EXPECT_TRUE(detectTrips(noPositions.items).empty());

  // Thousands of photos, all in one week: the busiest cell has one week, so no home.
  Timeline oneWeek;
  const std::int64_t weekStart = (kT0 / kWeek + 1) * kWeek;
  for (int i = 0; i < 3000; ++i) oneWeek.home(weekStart + i * 60);
  for (int i = 0; i < 10; ++i) oneWeek.away(weekStart + 3 * kDay + i * kHour);
  EXPECT_TRUE(detectTrips(oneWeek.items).empty());
}

TEST(TripDetectorTest, AwayMeansStrictlyFartherThanTheThreshold) {
  // Photos 30.1 km north of home are away and make a trip; at 29.9 km they are home. A
  // threshold of exactly their distance keeps them home; one a hair below makes them away.
  const double north = kMeanHomeLat + 0.2707;
  const double km = distanceFromHome(north);
  ASSERT_GT(km, 30.0);
  ASSERT_LT(km, 30.2);
  struct Case {
    double lat;
    double thresholdKm;
    std::size_t trips;
  };
  for (const Case c : {Case{north, 30.0, 1}, Case{kMeanHomeLat + 0.2689, 30.0, 0}, Case{north, km, 0},
                       Case{north, std::nextafter(km, 0.0), 1}}) {
    Timeline t;
    t.settle();
    for (int i = 0; i < 5; ++i) t.away(kT0 + i * kHour, c.lat, kMeanHomeLon);
    EXPECT_EQ(detectTrips(t.items, {.homeThresholdKm = c.thresholdKm}).size(), c.trips)
        << distanceFromHome(c.lat) << " km, threshold " << c.thresholdKm;
  }
}

TEST(TripDetectorTest, APauseOfMoreThanFortyEightHoursEndsARun) {
  for (const auto& [gap, trips] : {std::pair{48 * kHour, 1u}, std::pair{48 * kHour + 1, 0u}}) {
    Timeline t;
    t.settle();
    // 3 + 2 away photos: together a trip, apart two runs too small to be one.
    for (int i = 0; i < 3; ++i) t.away(kT0 + i);
    for (int i = 0; i < 2; ++i) t.away(kT0 + 2 + gap + i);
    EXPECT_EQ(detectTrips(t.items).size(), trips) << gap;
  }
}

TEST(TripDetectorTest, RunsNeedThreePositionedPhotosAndTripsFiveItems) {
  struct Case {
    int positioned;
    int unpositioned;
    std::size_t trips;
  };
  for (const Case c : {Case{2, 10, 0}, Case{3, 1, 0}, Case{3, 2, 1}, Case{5, 0, 1}}) {
    Timeline t;
    t.settle();
    for (int i = 0; i < c.positioned; ++i) t.away(kT0 + i * kHour);
    for (int i = 0; i < c.unpositioned; ++i) t.unpositioned(kT0 + i * kHour + 60);
    EXPECT_EQ(detectTrips(t.items).size(), c.trips) << c.positioned << " + " << c.unpositioned;
  }
}

TEST(TripDetectorTest, PhotosWithoutPositionWithinSixHoursJoinAndWidenTheTrip) {
  for (const auto& [before, joins] : {std::pair{6 * kHour, true}, std::pair{6 * kHour + 1, false}}) {
    Timeline t;
    t.settle();
    const std::int64_t early = t.unpositioned(kT0 - before);
    for (int i = 0; i < 5; ++i) t.away(kT0 + i * kHour);
    const std::vector<DetectedTrip> trips = detectTrips(t.items);
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].start, joins ? kT0 - before : kT0);
    EXPECT_EQ(trips[0].mediaIds.front() == early, joins);
    EXPECT_EQ(trips[0].end, kT0 + 4 * kHour);
  }
}

TEST(TripDetectorTest, TwoWeekendsAwayWithADayAtHomeBetweenAreOneTrip) {
  Timeline t;
  t.settle();
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 3; ++i) expected.push_back(t.away(kT0 + i * 10 * kHour));  // Saturday and Sunday
  const std::int64_t atHome = t.home(kT0 + 40 * kHour);
  for (int i = 0; i < 3; ++i) expected.push_back(t.away(kT0 + 60 * kHour + i * 10 * kHour));
  const std::vector<DetectedTrip> trips = detectTrips(t.items);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].mediaIds, expected);
  EXPECT_EQ(std::count(trips[0].mediaIds.begin(), trips[0].mediaIds.end(), atHome), 0);
  ASSERT_TRUE(trips[0].centroid);
  EXPECT_DOUBLE_EQ(trips[0].centroid->first, 38.7223);
  EXPECT_EQ(trips[0].start, kT0);
  EXPECT_EQ(trips[0].end, kT0 + 80 * kHour);
}

TEST(TripDetectorTest, OnATieOfWeeksHomeIsTheCellSeenFirst) {
  // Two cells with photos in two weeks each; Lisbon's first photo is older, so Lisbon is home
  // and the photos near Paris (in a third cell) make the trip.
  Timeline t;
  t.away(kT0 - 30 * kWeek);
  t.away(kT0 - 29 * kWeek);
  t.home(kT0 - 20 * kWeek);
  t.home(kT0 - 19 * kWeek);
  std::vector<std::int64_t> paris;
  for (int i = 0; i < 5; ++i) paris.push_back(t.at(kT0 + i * kHour, kHomeLat + 0.06, kHomeLon));
  const std::vector<DetectedTrip> trips = detectTrips(t.items);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].mediaIds, paris);
}

TEST(TripDetectorTest, SortsItsInputByTimeAndDescribesATrip) {
  Timeline t;
  t.settle();
  for (int i = 4; i >= 0; --i) t.away(kT0 + i * kHour);
  std::vector<DetectedTrip> trips = detectTrips(t.items);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].mediaIds, ids({8, 7, 6, 5, 4}));
  EXPECT_EQ(describe(trips[0]), "DetectedTrip(start=1700000000, end=1700014400, count=5, centroid=(38.7223, -9.1393))");
}

}  // namespace
}  // namespace zentu
