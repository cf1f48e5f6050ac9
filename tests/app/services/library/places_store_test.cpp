// SPDX-License-Identifier: GPL-3.0-or-later
// Places and trips: position look-ups (also across the 180th meridian and near the poles),
// counts, the photo lists of the browse filters, and the wholesale rebuild of trips.

#include "library_rows_test_support.h"

#include <sqlite3.h>

#include <cmath>
#include <numbers>

namespace zentu::testing {
namespace {

// The same value the distances of HaversineTest are built on: one degree of a great circle is pi *
// 6371 / 180, about 111.195 km. pointAt turns kilometres into angles with it, so if it differed
// from the store's radius, the cases placed just inside or outside a limit would land on the wrong
// side.
constexpr double kRadiusKm = 6371.0;

// std::sin and std::cos take radians, while stored coordinates, bearings and test cases are in
// degrees, so every angle passes through this pair.
double toRadians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double toDegrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// The point `km` away from (lat, lon) in direction `bearing` (degrees clockwise from north) on
// the same sphere the store measures on, with the longitude brought into [-180, 180].
std::pair<double, double> pointAt(double lat, double lon, double km, double bearing) {
  // The distance as an angle at the sphere's centre: 0.45 km becomes about 0.00007 radians.
  const double d = km / kRadiusKm;
  const double p1 = toRadians(lat);
  const double b = toRadians(bearing);
  // The latitude reached by following a great circle. With bearing 0 it reduces to asin(sin(p1 +
  // d)), a plain step north; at 90 degrees the last term drops out, and the path still bends
  // slightly toward the equator.
  const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
  // atan2 keeps the sign of the eastward part, so bearings above 180 degrees move west. The result
  // may pass 180 degrees and is folded back below.
  const double l2 =
      toRadians(lon) + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
  // Adding 540 before the remainder keeps it positive, since fmod takes the sign of its first
  // argument. A step of 50 km east from 65, 179.8 reaches about 180.86 degrees, which becomes
  // 720.86, then 0.86, then -179.14.
  double lon2 = std::fmod(toDegrees(l2) + 540.0, 360.0) - 180.0;
  return {toDegrees(p2), lon2};
}

// Shared by the record, look-up, list and trip tests below. Places are stored through place(), and
// look-up results are compared by name, so names should differ within a test.
class PlacesStoreTest : public LibraryRowsTest {
 protected:
  // Stores a place and returns the id the store gave it. The photo count is written as passed and
  // has no link behind it: a test that links photos must refresh the count itself, while one that
  // only needs counts can pass them here.
  qint64 place(const QString& name, double lat, double lon, std::optional<QString> code = std::nullopt,
               std::optional<QString> country = std::nullopt, qint64 photos = 0) {
    LocationRecord location;
    location.id = 9999;  // ignored
    location.name = name;
    location.latitude = lat;
    location.longitude = lon;
    location.countryCode = std::move(code);
    location.country = std::move(country);
    location.photoCount = photos;
    location.createdAt = 1'700'000'000;
    return db->insertLocation(location);
  }
  // Keeps "nothing found" apart from a found place, so one comparison covers both outcomes.
  std::optional<QString> nameOf(const std::optional<LocationRecord>& location) {
    return location ? std::optional(location->name) : std::nullopt;
  }
};

// ---- records

TEST_F(PlacesStoreTest, LocationRowsRoundTripWithDefaultsForNullColumns) {
  LocationRecord full;
  full.name = QStringLiteral("Lisbon");
  full.displayName = QStringLiteral("Lisboa, Portugal");
  full.latitude = 38.7223;
  full.longitude = -9.1393;
  full.radiusM = 750;
  full.country = QStringLiteral("Portugal");
  full.countryCode = QStringLiteral("PT");
  full.photoCount = 3;
  full.createdAt = 1'650'000'000;
  const qint64 id = db->insertLocation(full);
  // The id is only known after the insert; setting it here lets the whole record be compared,
  // every field included.
  full.id = id;
  // A place with 3 photos is used because this list leaves out places with none.
  EXPECT_EQ(db->getAllLocations(), (std::vector<LocationRecord>{full}));

  // Rows built by other queries may carry NULL where the table has defaults.
  const auto row =
      db->rawSelect(QStringLiteral("SELECT id, name, display_name, latitude, longitude, NULL AS radius_m, "
                                   "country, country_code, NULL AS photo_count, created_at FROM locations"))
          .front();
  const LocationRecord read = LocationRecord::fromRow(row);
  // A NULL radius reads as 500 metres and a NULL photo count as 0, although the stored row holds
  // 750 and 3. The values therefore come from reading the row, not from the table.
  EXPECT_EQ(read.radiusM, 500);
  EXPECT_EQ(read.photoCount, 0);
  const auto nameless =
      db->rawSelect(QStringLiteral("SELECT id, NULL AS name, display_name, latitude, longitude, "
                                   "radius_m, country, country_code, photo_count, created_at FROM locations"));
  // A name has no fallback: reading a row without one throws instead of giving a place with an
  // empty name.
  EXPECT_THROW(LocationRecord::fromRow(nameless.front()), DatabaseException);
}

// ---- position look-ups

struct NearbyCase {
  // Also the case's suffix in the test name, so it must be unique within a suite and hold only
  // letters, digits and underscores.
  const char* name;
  // The point searched from, in degrees. It is also the origin for places given by distance and
  // bearing.
  double lat, lon;
  // Places as (distance km, bearing) from the point, or as absolute (lat, lon) when absolute.
  std::vector<std::pair<double, double>> places;
  // Absolute positions serve cases where the exact coordinates matter, such as a tie or the pole;
  // distances serve cases that test the limit.
  bool absolute;
  int expected;  // index into places, or -1 for none

  // GoogleTest finds this friend by argument-dependent look-up and prints the case name on failure
  // instead of the raw bytes of the struct.
  friend void PrintTo(const NearbyCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest builds a new fixture for each case, and the cases rely on starting with no places:
// "nothing_stored" expects no answer at all.
class FindNearbyLocationTest : public PlacesStoreTest, public ::testing::WithParamInterface<NearbyCase> {};

TEST_P(FindNearbyLocationTest, FindsTheNearestPlaceWithinFiveHundredMetres) {
  const NearbyCase& c = GetParam();
  // Places are stored in the order of the list and named by index, so the expected index 1 stands
  // for "p1". The order also decides which place is the older one in a tie.
  for (size_t i = 0; i < c.places.size(); ++i) {
    const auto [a, b] = c.places[i];
    const auto [lat, lon] = c.absolute ? std::pair{a, b} : pointAt(c.lat, c.lon, a, b);
    place(QStringLiteral("p%1").arg(i), lat, lon);
  }
  const auto found = db->findNearbyLocation(c.lat, c.lon);
  // An expected index of -1 becomes an empty optional, so finding any place at all fails the case.
  EXPECT_EQ(nameOf(found), c.expected < 0 ? std::nullopt : std::optional(QStringLiteral("p%1").arg(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Places, FindNearbyLocationTest,
    ::testing::Values(
        NearbyCase{"nearer_of_two", 48.85, 2.35, {{0.45, 90}, {0.40, 200}}, false, 1},
        NearbyCase{"just_outside_in_the_box", 48.85, 2.35, {{0.501, 45}}, false, -1},
        NearbyCase{"just_inside", 48.85, 2.35, {{0.4999, 300}}, false, 0},
        NearbyCase{"older_wins_a_tie", 10, 20, {{10.002, 20}, {10.002, 20}}, true, 0},
        NearbyCase{"across_the_antimeridian_east", -17.7, 179.999, {{-17.7, -179.999}}, true, 0},
        NearbyCase{"across_the_antimeridian_west", 52.0, -179.9995, {{0.3, 270}}, false, 0},
        NearbyCase{"at_the_pole_every_longitude", 90, 0, {{89.997, 135}}, true, 0},
        NearbyCase{"same_point", 0, 0, {{0, 0}}, true, 0},
        NearbyCase{"nothing_stored", 1, 1, {}, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the same case type as the nearby look-up, but with distances around a limit of 100 km.
class FindNearestLocationTest : public PlacesStoreTest, public ::testing::WithParamInterface<NearbyCase> {};

TEST_P(FindNearestLocationTest, FindsTheNearestPlaceWithinOneHundredKilometres) {
  const NearbyCase& c = GetParam();
  for (size_t i = 0; i < c.places.size(); ++i) {
    const auto [a, b] = c.places[i];
    const auto [lat, lon] = c.absolute ? std::pair{a, b} : pointAt(c.lat, c.lon, a, b);
    // Named by index as in the nearby test, so the expected index maps straight to a name.
    place(QStringLiteral("p%1").arg(i), lat, lon);
  }
  EXPECT_EQ(nameOf(db->findNearestLocationToPoint(c.lat, c.lon)),
            c.expected < 0 ? std::nullopt : std::optional(QStringLiteral("p%1").arg(c.expected)));
}

// 99.9 and 100.1 km due north bracket the limit closely. The antimeridian case starts at 179.8 and
// its place lands near -179.14, so a search range that does not wrap past 180 would miss it.
INSTANTIATE_TEST_SUITE_P(
    Places, FindNearestLocationTest,
    ::testing::Values(NearbyCase{"nearer_of_two", 45, 7, {{60, 10}, {30, 190}}, false, 1},
                      NearbyCase{"inside", 45, 7, {{99.9, 0}}, false, 0},
                      NearbyCase{"outside", 45, 7, {{100.1, 0}}, false, -1},
                      // 80 km east at 70° N is about 2.1° of longitude: the box must widen with latitude.
                      NearbyCase{"far_north_due_east", 70, 20, {{80, 90}}, false, 0},
                      NearbyCase{"across_the_antimeridian", 65, 179.8, {{50, 90}}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the distance function directly with no database, so a failure here points at the formula
// and not at the search around it.
TEST(HaversineTest, DistancesOnTheSixThousandThreeHundredSeventyOneKilometreSphere) {
  struct Case {
    const char* name;
    double lat1, lon1, lat2, lon2, km;
  };
  // Half the circumference, about 20015.09 km, is the greatest distance two points on the sphere
  // can have.
  const double halfTurn = std::numbers::pi * kRadiusKm;
  for (const Case& c : std::vector<Case>{{"same_point", 12.5, -3, 12.5, -3, 0},
                                         {"one_degree_on_the_equator", 0, 0, 0, 1, 111.19492664455873},
                                         {"pole_to_pole", 90, 0, -90, 0, halfTurn},
                                         {"antipodes", 0, 0, 0, 180, halfTurn},
                                         // Rounding takes the haversine term just above 1 here.
                                         {"antipodal_rounding_stays_finite", 0.23289999999999994, 0,
                                          -0.23289999999999994, 180, halfTurn},
                                         {"across_the_antimeridian", 0, 179.5, 0, -179.5, 111.19492664455873}}) {
    const double km = DatabaseService::_haversineKm(c.lat1, c.lon1, c.lat2, c.lon2);
    // An inverse sine of a value above 1, or the root of a negative one, is NaN. Checking it first
    // names that failure apart from a merely wrong distance.
    EXPECT_FALSE(std::isnan(km)) << c.name;
    // The tolerance is in kilometres, so it allows one millimetre.
    EXPECT_NEAR(km, c.km, 1e-6) << c.name;
  }
}

// ---- links, counts and lists

TEST_F(PlacesStoreTest, LinksCountOncePerMediaAndListTheBusiestPlacesFirst) {
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const qint64 small = place(QStringLiteral("Small"), 1, 1);
  const qint64 big = place(QStringLiteral("Big"), 2, 2);
  const qint64 empty = place(QStringLiteral("Empty"), 3, 3);
  db->linkMediaLocation(a, small);
  // The repeated link must add nothing: Small is expected to count 1 photo below, not 2.
  db->linkMediaLocation(a, small);
  db->linkMediaLocation(a, big);
  db->linkMediaLocation(b, big);
  // All three places were stored with a count of 0, and the lists below order and filter by the
  // stored count, so it is brought up to date after the links are made.
  for (qint64 id : {small, big, empty}) db->refreshLocationCount(id);

  std::vector<QString> names;
  for (const auto& l : db->getLocationsForMedia(a)) names.push_back(l.name);
  // Big has 2 photos and Small has 1, so Big comes first although Small was stored and linked
  // earlier.
  EXPECT_EQ(names, (std::vector<QString>{"Big", "Small"}));
  names.clear();
  for (const auto& l : db->getAllLocations()) names.push_back(l.name + QString::number(l.photoCount));
  // Empty still counts 0 and is left out of the list.
  EXPECT_EQ(names, (std::vector<QString>{"Big2", "Small1"}));
  EXPECT_TRUE(db->getLocationsForMedia(addMedia("/p/c.jpg")).empty());
}

TEST_F(PlacesStoreTest, PlaceBacklogAndProgressCoverVisibleMediaWithBothCoordinates) {
  // Media under this folder is the hidden part of the test: the results below must not show it,
  // even where it has a position or a link.
  addFolder("/private", true, false);
  const qint64 older = addMedia(MediaSpec{.path = "/p/o.jpg", .dateTaken = 100, .latitude = 1, .longitude = 2});
  // Has no capture date, so its modification time of 300 places it, ahead of the items dated 200
  // and 100.
  const qint64 newer = addMedia(MediaSpec{.path = "/p/n.jpg", .modifiedAt = 300, .latitude = 1, .longitude = 2});
  // Latitude 0 and longitude 0 are a real position, so this item must stay in the backlog; only a
  // missing coordinate excludes one.
  const qint64 tieLow = addMedia(MediaSpec{.path = "/p/t1.jpg", .dateTaken = 200, .latitude = 0, .longitude = 0});
  const qint64 tieHigh = addMedia(MediaSpec{.path = "/p/t2.jpg", .dateTaken = 200, .latitude = 1, .longitude = 2});
  const qint64 linked = addMedia(MediaSpec{.path = "/p/l.jpg", .dateTaken = 400, .latitude = 1, .longitude = 2});
  // One coordinate is not a position: this item appears neither in the backlog nor in the progress
  // total.
  addMedia(MediaSpec{.path = "/p/half.jpg", .dateTaken = 500, .latitude = 1});
  const qint64 hidden = addMedia(MediaSpec{.path = "/private/h.jpg", .dateTaken = 600, .latitude = 1, .longitude = 2});
  const qint64 somewhere = place(QStringLiteral("Somewhere"), 1, 2);
  db->linkMediaLocation(linked, somewhere);
  // Gives the hidden item a link as well, so that a count or set that forgot the privacy rule
  // would show it.
  db->linkMediaLocation(hidden, somewhere);

  // Newest first by times 300, 200, 200, 100; of the two items at 200 the lower id comes first.
  EXPECT_EQ(db->getMediaMissingLocations(10), (std::vector<qint64>{newer, tieLow, tieHigh, older}));
  EXPECT_EQ(db->getMediaMissingLocations(2), (std::vector<qint64>{newer, tieLow}));
  // Page by page from where the last page ended: the same order, a tie of times included.
  const PlaceBacklogPage first = db->getMediaMissingLocationsPage(2, std::nullopt);
  // The page size of 2 ends this page between the two items at time 200. A cursor holding only the
  // time would then repeat tieLow or skip tieHigh.
  EXPECT_EQ(first.items, (std::vector<PositionedItem>{{newer, 1, 2}, {tieLow, 0, 0}}));
  // The cursor carries time and id, so the second page resumes right after tieLow and starts with
  // tieHigh.
  const PlaceBacklogPage second = db->getMediaMissingLocationsPage(2, first.last);
  EXPECT_EQ(second.items, (std::vector<PositionedItem>{{tieHigh, 1, 2}, {older, 1, 2}}));
  EXPECT_EQ(second.last, (BacklogCursor{100, older}));
  // Asking past the last item gives an empty page, which is how a caller paging through can tell
  // it is done.
  EXPECT_TRUE(db->getMediaMissingLocationsPage(2, second.last).items.empty());
  // Five visible items have both coordinates, the linked one included, and one of them has a
  // place.
  EXPECT_EQ(db->getLocationProgress(), (LocationProgress{5, 1}));
  EXPECT_EQ(db->getLocationMediaSets(), (MediaIdSets{{somewhere, {linked}}}));
}

TEST_F(PlacesStoreTest, CountryCountsSumPlacesAndNameUnnamedCountriesByCode) {
  place(QStringLiteral("Porto"), 41, -8, QStringLiteral("PT"), QStringLiteral("Portugal"), 3);
  place(QStringLiteral("Faro"), 37, -8, QStringLiteral("PT"), std::nullopt, 2);
  place(QStringLiteral("Kyiv"), 50, 30, QStringLiteral("UA"), std::nullopt, 5);
  place(QStringLiteral("Graz"), 47, 15, QStringLiteral("AT"), QStringLiteral("Austria"), 5);
  place(QStringLiteral("Nowhere"), 0, 0, std::nullopt, QStringLiteral("Atlantis"), 50);
  place(QStringLiteral("Empty"), 1, 1, QStringLiteral("ZZ"), std::nullopt, 0);

  // Portugal sums 3 + 2 under one code, and Faro's missing country name does not split the group.
  // Three countries tie at 5 and follow by name. UA has no name and shows its code; ZZ stays in
  // with 0. Nowhere has no code and is left out despite its 50 photos.
  EXPECT_EQ(db->getCountryPhotoCounts(), (std::vector<CountryPhotoCount>{{"Austria", "AT", 5},
                                                                         {"Portugal", "PT", 5},
                                                                         {"UA", "UA", 5},
                                                                         {"ZZ", "ZZ", 0}}));
}

// The three browse lists share their order and their privacy rule.
TEST_F(PlacesStoreTest, PhotoListsPutDatedNewestFirstThenUndatedByIndexTime) {
  addFolder("/private", true, false);
  const qint64 dated2019 = addMedia(MediaSpec{.path = "/p/2019.jpg", .dateTaken = 1'550'000'000});
  // Undated, so it goes after both dated photos and is ordered by its index time of 900, ahead of
  // the one indexed at 100.
  const qint64 undatedNew = addMedia(MediaSpec{.path = "/p/u-new.jpg", .createdAt = 1, .indexedAt = 900});
  const qint64 dated2021 = addMedia(MediaSpec{.path = "/p/2021.jpg", .dateTaken = 1'610'000'000});
  const qint64 undatedOld = addMedia(MediaSpec{.path = "/p/u-old.jpg", .indexedAt = 100});
  const qint64 hidden = addMedia(MediaSpec{.path = "/private/x.jpg", .dateTaken = 1'700'000'000});
  const std::vector<qint64> all{dated2019, undatedNew, dated2021, undatedOld, hidden};
  // The hidden photo has the newest date of all, so it would come first in any list that let it
  // through.
  const std::vector<qint64> expected{dated2021, dated2019, undatedNew, undatedOld};

  const qint64 lisbon = place(QStringLiteral("Lisbon"), 38, -9, QStringLiteral("PT"));
  const qint64 porto = place(QStringLiteral("Porto"), 41, -8, QStringLiteral("PT"));
  place(QStringLiteral("Madrid"), 40, -3, QStringLiteral("ES"));
  const qint64 trip = db->insertTrip(QStringLiteral("Portugal"), 1, 2, lisbon, 5, 1);
  for (qint64 id : all) {
    db->linkMediaLocation(id, lisbon);
    db->linkMediaLocation(id, porto);  // two places of one country: each photo still once
    db->linkMediaTrip(id, trip);
  }

  EXPECT_EQ(db->getPhotoIdsForLocation(lisbon), expected);
  EXPECT_EQ(db->getPhotoIdsForCountry(QStringLiteral("PT")), expected);
  EXPECT_EQ(db->getPhotoIdsForTrip(trip), expected);
  // Country codes match by exact case.
  EXPECT_TRUE(db->getPhotoIdsForCountry(QStringLiteral("pt")).empty());
  // A known country whose only place has no photos gives an empty list, as does a trip id that
  // does not exist.
  EXPECT_TRUE(db->getPhotoIdsForCountry(QStringLiteral("ES")).empty());
  EXPECT_TRUE(db->getPhotoIdsForTrip(trip + 1).empty());
}

TEST_F(PlacesStoreTest, BrowseListsAnswerEmptyWhenTheQueryFails) {
  const qint64 id = addMedia("/p/a.jpg");
  const qint64 lisbon = place(QStringLiteral("Lisbon"), 38, -9, QStringLiteral("PT"), std::nullopt, 1);
  db->linkMediaLocation(id, lisbon);
  // The link tables go first while places and trips still stand, so each of the three photo lists
  // loses a table it reads and must answer empty instead of throwing.
  exec(QStringLiteral("DROP TABLE media_trips"));
  exec(QStringLiteral("DROP TABLE media_locations"));
  EXPECT_TRUE(db->getPhotoIdsForTrip(1).empty());
  EXPECT_TRUE(db->getPhotoIdsForLocation(lisbon).empty());
  EXPECT_TRUE(db->getPhotoIdsForCountry(QStringLiteral("PT")).empty());
  exec(QStringLiteral("DROP TABLE trips"));
  exec(QStringLiteral("DROP TABLE locations"));
  // Lisbon has a country code and a count of 1, so a working query would list it; the empty answer
  // comes from the failure.
  EXPECT_TRUE(db->getCountryPhotoCounts().empty());
}

// ---- trips

TEST_F(PlacesStoreTest, TripDetectionReadsVisibleMediaByEffectiveTime) {
  addFolder("/private", true, false);
  const qint64 taken =
      addMedia(MediaSpec{.path = "/p/a.jpg", .dateTaken = 300, .createdAt = 1, .latitude = 1.5, .longitude = -2});
  const qint64 created = addMedia(MediaSpec{.path = "/p/b.jpg", .createdAt = 200, .modifiedAt = 1});
  const qint64 modified = addMedia(MediaSpec{.path = "/p/c.jpg", .modifiedAt = 300, .latitude = 4});
  const qint64 indexed = addMedia(MediaSpec{.path = "/p/d.jpg", .indexedAt = 50});
  addMedia(MediaSpec{.path = "/private/e.jpg", .dateTaken = 10});

  // Oldest first, with the lower id first at the tie of 300. The effective time takes the capture
  // date over the creation time (300 over 1), creation over modification (200 over 1), and the
  // index time when nothing else is set. Items without a full position are still listed, each
  // coordinate passed on as it is.
  EXPECT_EQ(db->getMediaForTripDetection(),
            (std::vector<TripDetectionRow>{{indexed, 50, {}, {}},
                                           {created, 200, {}, {}},
                                           {taken, 300, 1.5, -2},
                                           {modified, 300, 4, {}}}));
}

TEST_F(PlacesStoreTest, TripRowsListWithPhotosOnlyAndCascadeTheirLinks) {
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 here = place(QStringLiteral("Here"), 1, 1);
  const qint64 older = db->insertTrip(QStringLiteral("Alps"), 100, 200, here, 1, 7);
  const qint64 newerB = db->insertTrip(std::nullopt, 300, 400, std::nullopt, 2, 7);
  const qint64 newerA = db->insertTrip(QStringLiteral("Coast"), 300, 350, std::nullopt, 2, 7);
  // Starts latest of all but has a count of 0, so it must not appear in the list.
  db->insertTrip(QStringLiteral("Empty"), 500, 600, std::nullopt, 0, 7);
  db->linkMediaTrip(a, older);
  // A repeated link is harmless, as with places.
  db->linkMediaTrip(a, older);

  const auto trips = db->listAllTrips();
  // Stops the test here if the size is wrong, since the lines below index into the list.
  ASSERT_EQ(trips.size(), 3u);
  // Newest start first. Both trips that start at 300 come before Alps, and the one stored first,
  // which also ends later, leads.
  EXPECT_EQ(trips[0], (TripRecord{newerB, std::nullopt, 300, 400, std::nullopt, 2, 7, std::nullopt}));
  EXPECT_EQ(trips[1].id, newerA);
  EXPECT_EQ(trips[2], (TripRecord{older, QStringLiteral("Alps"), 100, 200, here, 1, 7, std::nullopt}));
  EXPECT_EQ(db->getTripMediaSets(), (MediaIdSets{{older, {a}}}));

  const auto noCount =
      db->rawSelect(QStringLiteral("SELECT id, name, start_date, end_date, location_id, NULL AS photo_count, "
                                   "created_at, user_name FROM trips WHERE id = ?"),
                    {older});
  // Alps is stored with a count of 1, so the 0 comes from reading the NULL column.
  EXPECT_EQ(TripRecord::fromRow(noCount.front()).photoCount, 0);

  db->deleteAllTrips();
  EXPECT_TRUE(db->listAllTrips().empty());
  // Checks the link table itself: removing the trips must leave no link rows pointing at them.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_trips")), 0);
}

TEST_F(PlacesStoreTest, ReplacingTripsSwapsTheWholeSetOrNothing) {
  addFolder("/private", true, false);
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const qint64 hidden = addMedia("/private/c.jpg");
  const qint64 stale = db->insertTrip(QStringLiteral("Old"), 1, 2, std::nullopt, 1, 1);
  db->linkMediaTrip(a, stale);

  // The drafts carry no ids; the store gives them. Old shares photo a with Coast, but it is not
  // among the drafts and has to go.
  db->replaceTrips(
      {TripDraft{TripRecord{{}, QStringLiteral("Coast"), 10, 20, std::nullopt, 3, 5, std::nullopt}, {a, b, hidden}},
       TripDraft{TripRecord{{}, QStringLiteral("Hills"), 30, 40, std::nullopt, 1, 5, std::nullopt}, {b}}});
  const auto trips = db->listAllTrips();
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_EQ(trips[0].name, QStringLiteral("Hills"));
  // The list is newest first, so trips[1] is Coast and trips[0] is Hills. The hidden photo is
  // linked to Coast but kept out of the sets, and no entry for the old trip remains.
  EXPECT_EQ(db->getTripMediaSets(), (MediaIdSets{{*trips[1].id, {a, b}}, {*trips[0].id, {b}}}));

  // A run that fails part way stores none of its trips: the set before it stays.
  exec(QStringLiteral("CREATE TRIGGER refuse_broken BEFORE INSERT ON trips WHEN NEW.name = 'Broken' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // Fine comes before Broken, so by the time the trigger refuses, part of the new set could
  // already be written; that part must be undone too.
  EXPECT_THROW(
      db->replaceTrips({TripDraft{TripRecord{{}, QStringLiteral("Fine"), 45, 46, std::nullopt, 1, 6, std::nullopt}, {a}},
                        TripDraft{TripRecord{{}, QStringLiteral("Broken"), 50, 60, std::nullopt, 1, 6, std::nullopt}, {a}}}),
               DatabaseException);
  EXPECT_EQ(db->listAllTrips().size(), 2u);
  // Three links for Coast, the hidden photo included because this is a raw count, and one for
  // Hills. The four links survive the failed run.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_trips")), 4);
}

// The user's name for a trip is shown wherever the trip is named, and a detection run that finds
// the trip again (grown, with a new detected name and dates) keeps it.
TEST_F(PlacesStoreTest, ARenamedTripKeepsTheUsersNameThroughDetectionAndShowsItEverywhere) {
  std::vector<qint64> photos;
  for (int i = 0; i < 5; ++i) photos.push_back(addMedia(QStringLiteral("/p/%1.jpg").arg(i)));
  db->replaceTrips({TripDraft{TripRecord{.name = QStringLiteral("Lisbon (Jul 3\u20139, 2024)"), .startDate = 10,
                                         .endDate = 20, .photoCount = 3, .createdAt = 5},
                              {photos[0], photos[1], photos[2]}}});
  const qint64 first = *db->listAllTrips().front().id;
  EXPECT_TRUE(db->renameTrip(first, QStringLiteral("Our honeymoon")));

  // The second run holds all three photos of the renamed trip plus one more, with another detected
  // name and end date. That is the growth across which the user's name has to carry over.
  db->replaceTrips({TripDraft{TripRecord{.name = QStringLiteral("Portugal (Jul 3\u201312, 2024)"), .startDate = 10,
                                         .endDate = 30, .photoCount = 4, .createdAt = 6},
                              {photos[0], photos[1], photos[2], photos[3]}},
                    TripDraft{TripRecord{.name = QStringLiteral("Hills"), .startDate = 50, .endDate = 60,
                                         .photoCount = 1, .createdAt = 6},
                              {photos[4]}}});
  const std::vector<TripRecord> trips = db->listAllTrips();
  ASSERT_EQ(trips.size(), 2u);
  // Hills starts at 50 and the renamed trip at 10, so newest first puts the renamed one second.
  const TripRecord& again = trips[1];
  EXPECT_EQ(again.userName, QStringLiteral("Our honeymoon"));
  EXPECT_EQ(again.name, QStringLiteral("Portugal (Jul 3\u201312, 2024)")) << "detection still names it";
  EXPECT_EQ(again.endDate, 30);
  EXPECT_EQ(again.shownName(), QStringLiteral("Our honeymoon"));
  // A trip the user has not renamed has no user name and shows the detected one.
  EXPECT_EQ(trips[0].userName, std::nullopt);
  EXPECT_EQ(trips[0].shownName(), QStringLiteral("Hills"));

  const std::vector<CatalogTrip> catalog = db->listCatalogTrips(10);
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[1].name, QStringLiteral("Our honeymoon"));
  QStringList contextNames;
  // The library context must give the shown name too, in the same order as the other lists.
  for (const TripSummary& trip : db->buildLibraryContext().trips) contextNames << trip.name;
  EXPECT_EQ(contextNames, (QStringList{QStringLiteral("Hills"), QStringLiteral("Our honeymoon")}));

  // The trip found again keeps its id: a page or a menu that holds it still opens and renames it.
  EXPECT_EQ(again.id, first);
  // The kept id must point at the grown set, so the fourth photo is linked to the old trip and not
  // to a new one.
  EXPECT_EQ(db->getTripMediaSets().at(first), (std::set<qint64>{photos[0], photos[1], photos[2], photos[3]}));
  EXPECT_TRUE(db->renameTrip(first, QStringLiteral("Later")));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM trips WHERE user_name = 'Later'")), 1);

  // A trip no run finds again takes its id with it: no later trip is ever given it.
  db->replaceTrips({TripDraft{TripRecord{.name = QStringLiteral("Hills"), .startDate = 50, .endDate = 60,
                                         .photoCount = 1, .createdAt = 7},
                              {photos[4]}}});
  // The run above brought only Hills, so the renamed trip is gone; renaming by its old id answers
  // false rather than throwing.
  EXPECT_FALSE(db->renameTrip(first, QStringLiteral("Too late")));
  db->replaceTrips({TripDraft{TripRecord{.name = QStringLiteral("Lisbon"), .startDate = 10, .endDate = 20,
                                         .photoCount = 1, .createdAt = 8},
                              {photos[0]}},
                    TripDraft{TripRecord{.name = QStringLiteral("Hills"), .startDate = 50, .endDate = 60,
                                         .photoCount = 1, .createdAt = 8},
                              {photos[4]}}});
  // Lisbon holds photo 0 and the dates of the first trip again, yet it is a new trip. With the old
  // id, a page still holding that id would open the wrong trip.
  for (const TripRecord& trip : db->listAllTrips()) EXPECT_NE(trip.id, first) << trip.name->toStdString();
  // The refused rename must leave no name behind that a later trip could pick up.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM trips WHERE user_name = 'Too late'")), 0);
}

TEST_F(PlacesStoreTest, ItemsGoneSinceTheDraftsWereReadArePassedOver) {
  const qint64 a = addMedia("/p/a.jpg");
  const qint64 b = addMedia("/p/b.jpg");
  const qint64 gone = addMedia("/p/gone.jpg");
  // Deletes the row after its id was taken, the way an item can vanish between reading the library
  // and storing the drafts.
  exec(QStringLiteral("DELETE FROM media WHERE id = ?"), {gone});

  // Trips: the rest of the set is stored, each trip counting the photos it links.
  db->replaceTrips(
      {TripDraft{TripRecord{{}, QStringLiteral("Coast"), 10, 20, std::nullopt, 3, 5, std::nullopt}, {a, gone, b}},
       TripDraft{TripRecord{{}, QStringLiteral("Lost"), 30, 40, std::nullopt, 1, 5, std::nullopt}, {gone}}});
  const auto trips = db->listAllTrips();
  // Lost had only the missing photo, so it is not stored at all, and Coast is the one trip left.
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].name, QStringLiteral("Coast"));
  // The draft says 3, but the stored count follows the two links actually made.
  EXPECT_EQ(trips[0].photoCount, 2);
  EXPECT_EQ(db->getTripMediaSets(), (MediaIdSets{{*trips[0].id, {a, b}}}));

  // Places: the links of the items still there, each place counting them.
  const qint64 town = place(QStringLiteral("Town"), 1, 1);
  const qint64 village = place(QStringLiteral("Village"), 2, 2);
  // Links and counts are written in one transaction, so they take effect together. No
  // refreshLocationCount is needed afterwards, unlike with single links.
  db->runInTransaction([&] { db->linkMediaLocationsCounting({{a, town}, {gone, town}, {b, town}, {gone, village}}); });
  std::vector<QString> names;
  for (const auto& l : db->getAllLocations()) names.push_back(l.name + QString::number(l.photoCount));
  // Town counts a and b. Village was only to get the missing item, so it stays at 0 and is not
  // listed.
  EXPECT_EQ(names, (std::vector<QString>{"Town2"}));
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM media_locations")), 2);
}

// Each pair is a time in seconds since 1970 and its day in UTC. The second before 1970 must round
// down to the day before, not toward zero. 1709856000 is exactly 19790 days of 86400 seconds, so
// one second less is still March 7. The last two cover a leap day in a century year and the last
// second of the four-digit years.
TEST(FormatDateTest, WritesTheUtcCalendarDay) {
  for (const auto& [seconds, text] : std::vector<std::pair<qint64, const char*>>{{0, "1970-01-01"},
                                                                                  {-1, "1969-12-31"},
                                                                                  {1'709'855'999, "2024-03-07"},
                                                                                  {1'709'856'000, "2024-03-08"},
                                                                                  {951'782'400, "2000-02-29"},
                                                                                  {253'402'300'799, "9999-12-31"}}) {
    EXPECT_EQ(DatabaseService::_formatDate(seconds), QString::fromLatin1(text)) << seconds;
  }
}

}  // namespace
}  // namespace zentu::testing
