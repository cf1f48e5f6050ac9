// SPDX-License-Identifier: GPL-3.0-or-later
// Trip detection and relationship mining on a real store: trips named after places, entities
// or dates, the relationships' strengths, and the visible library only.

#include "app/services/enrichment/relationship_mining_service.h"
#include "app/services/enrichment/trip_detection_service.h"
#include "app/services/library/groupings_test_support.h"
#include "support/collect_stream.h"

namespace zentu {

// Builds small libraries with known dates, positions, faces and links, runs trip detection or
// relationship mining over them, and checks the completion counts against the stored rows. The
// trip tests set a few photos in Paris months before a cluster of photos in Lisbon, then vary
// places, entities or folders to see how the trip is named or whether it exists. The mining tests
// link the same photos to people, trips, things and places, so that the overlaps give known
// strengths. Both fixtures read results back through the store, so a wrong write shows up even
// when the counts agree.
void PrintTo(const RelationshipMiningCompleted& c, std::ostream* out) {
  *out << c.appearsWith << " appears_with, " << c.visited << " visited, " << c.foundAt << " found_at";
}
// GoogleTest finds these printers by argument-dependent lookup, which is why they stand in zentu
// and not in the unnamed test namespace. Without them a failed comparison could not show the
// counts by name.
void PrintTo(const TripDetectionCompleted& c, std::ostream* out) { *out << c.trips << " trips, " << c.links << " links"; }

}  // namespace zentu

namespace zentu::testing {
namespace {

constexpr qint64 kHour = 3600;
constexpr qint64 kWeek = 7 * 24 * kHour;
constexpr qint64 kJul3_2024 = 1'719'964'800;  // 00:00 UTC
constexpr double kHomeLat = 48.8566, kHomeLon = 2.3522;     // Paris
constexpr double kAwayLat = 38.7223, kAwayLon = -9.1393;    // Lisbon

class TripJobsTest : public GroupingsTest {
 protected:
  qint64 photo(qint64 date, std::optional<double> lat, std::optional<double> lon, const QString& folder = "/p") {
    return addMedia(MediaSpec{.path = QStringLiteral("%1/%2.jpg").arg(folder).arg(++_next), .dateTaken = date,
                              .latitude = lat, .longitude = lon});
  }
  // Three weekly photos, 30, 29 and 28 weeks before the trip, tie the library to Paris without
  // coming near the trip's own dates.
  void settleAtHome() {
    for (int week = 0; week < 3; ++week) photo(kJul3_2024 - (30 - week) * kWeek, kHomeLat, kHomeLon);
  }
  // Photos are 36 hours apart, so the count sets the end date: five span 4 * 36 = 144 hours, July
  // 3 to 9, and eight span 252 hours, ending at noon on July 13. The names expected below rest on
  // this.
  std::vector<qint64> tripAway(int photos, double lat = kAwayLat, double lon = kAwayLon) {
    std::vector<qint64> ids;
    for (int i = 0; i < photos; ++i) ids.push_back(photo(kJul3_2024 + i * 36 * kHour, lat, lon));
    return ids;
  }
  // Expects completion as the very first event. An empty stream or another kind of event first
  // makes this throw, which fails the test.
  TripDetectionCompleted detect() {
    return std::get<TripDetectionCompleted>(collectStream(TripDetectionService(*db, clock).run()).at(0));
  }
  // Reads the detected name, not the one the user gave; a trip without a detected name shows as an
  // empty string.
  std::vector<QString> tripNames() {
    std::vector<QString> names;
    for (const TripRecord& trip : db->listAllTrips()) names.push_back(trip.name.value_or(QString()));
    return names;
  }

 private:
  // Counts on through the whole test, so paths stay distinct across repeated calls and folders.
  int _next = 0;
};

TEST_F(TripJobsTest, NamesATripAfterTheNearestPlaceWithinAHundredKilometres) {
  settleAtHome();
  const std::vector<qint64> away = tripAway(5);
  const qint64 lisbon = addPlace(QStringLiteral("Lisbon"));
  // Stored places carry their own positions: 40 km north of the photos (about 0.36 degrees).
  db->rawSelect(QStringLiteral("UPDATE locations SET latitude = ?, longitude = ? WHERE id = ?"),
                {kAwayLat + 0.36, kAwayLon, lisbon});
  // One trip with five linked photos: the three taken at home are not part of it.
  EXPECT_EQ(detect(), (TripDetectionCompleted{1, 5}));
  EXPECT_EQ(tripNames(), (std::vector<QString>{QStringLiteral("Lisbon (Jul 3\u20139, 2024)")}));
  EXPECT_EQ(db->listAllTrips().at(0).locationId, lisbon);
  EXPECT_EQ(db->getPhotoIdsForTrip(db->listAllTrips().at(0).id.value()).size(), away.size());

  // 120 km away the place no longer names the trip: the dates do.
  db->rawSelect(QStringLiteral("UPDATE locations SET latitude = ? WHERE id = ?"), {kAwayLat + 1.08, lisbon});
  detect();
  EXPECT_EQ(tripNames(), (std::vector<QString>{QStringLiteral("Trip Jul 3\u20139, 2024")}));
}

// A trip the user renamed keeps that name when detection runs again over more photos of it,
// while its detected name and dates follow the photos.
TEST_F(TripJobsTest, DetectingAgainKeepsTheNameTheUserGave) {
  settleAtHome();
  tripAway(5);
  detect();
  ASSERT_EQ(tripNames(), (std::vector<QString>{QStringLiteral("Trip Jul 3\u20139, 2024")}));
  ASSERT_TRUE(db->renameTrip(*db->listAllTrips().at(0).id, QStringLiteral("Our honeymoon")));

  // The sixth photo falls 5 * 36 = 180 hours after the start, at noon on July 10, which moves the
  // end of the detected name from 9 to 10.
  photo(kJul3_2024 + 5 * 36 * kHour, kAwayLat, kAwayLon);
  EXPECT_EQ(detect(), (TripDetectionCompleted{1, 6}));
  const TripRecord trip = db->listAllTrips().at(0);
  EXPECT_EQ(trip.userName, QStringLiteral("Our honeymoon"));
  EXPECT_EQ(trip.name, QStringLiteral("Trip Jul 3\u201310, 2024"));
  EXPECT_EQ(trip.endDate, kJul3_2024 + 5 * 36 * kHour);
}

TEST_F(TripJobsTest, AnItemDeletedWhileTheTripsAreWorkedOutIsPassedOver) {
  settleAtHome();
  const std::vector<qint64> away = tripAway(5);
  // The detector runs between the read of the items and the write of the trips: one item goes
  // meanwhile, as the folder watcher may delete it.
  TripDetectionService service(*db, clock, [&](std::vector<TripTimelineItem> timeline,
                                               const TripDetectionParameters& parameters) {
    db->deleteMedia(away[2]);
    return detectTrips(std::move(timeline), parameters);
  });
  collectStream(service.run());
  const std::vector<TripRecord> trips = db->listAllTrips();
  ASSERT_EQ(trips.size(), 1u);
  // The detector still returned five items, so the stored count must come from the photos that
  // could be linked, not from the detector's list.
  EXPECT_EQ(trips[0].photoCount, 4);
  std::vector<qint64> kept = db->getPhotoIdsForTrip(trips[0].id.value());
  // Sorting removes any dependence on the order in which the store lists a trip's photos; the
  // expected ids rise in order of insertion.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<qint64>{away[0], away[1], away[3], away[4]}));
}

TEST_F(TripJobsTest, NamesATripAfterAnEntityOnAQuarterOfItsPhotos) {
  // Three of eight photos is 37.5 percent, above the quarter, and one of eight is 12.5 percent,
  // below it, so the second case falls back to the dates.
  for (const auto& [withDog, name] : {std::pair{3, "Trip with dogs (Jul 3\u201313, 2024)"},
                                      std::pair{1, "Trip Jul 3\u201313, 2024"}}) {
    // Both cases share one store. Without clearing trips, clusters and media, the first case's
    // photos would join the second trip and change the dog's share.
    db->deleteAllTrips();
    db->deleteAllEntityClusters();
    db->rawSelect(QStringLiteral("DELETE FROM media"));
    settleAtHome();
    const std::vector<qint64> away = tripAway(8);
    const qint64 dog = addEntityCluster(QStringLiteral("dog"), withDog);
    for (int i = 0; i < withDog; ++i) db->linkMediaEntityCluster(away[static_cast<std::size_t>(i)], dog);
    detect();
    EXPECT_EQ(tripNames(), (std::vector<QString>{QString::fromUtf8(name)})) << withDog;
  }
}

TEST_F(TripJobsTest, AnEmptyLibraryKeepsTheTripsAndOneWithoutTripsClearsThem) {
  addTrip(QStringLiteral("Old trip"), 1, 2);
  // Both runs report zero trips, so the counts cannot tell the cases apart. With no items at all
  // the old trip stays; once there are items but no trip among them, it is removed.
  EXPECT_EQ(detect(), (TripDetectionCompleted{0, 0}));
  EXPECT_EQ(tripNames(), (std::vector<QString>{QStringLiteral("Old trip")}));
  settleAtHome();
  EXPECT_EQ(detect(), (TripDetectionCompleted{0, 0}));
  EXPECT_TRUE(tripNames().empty());
}

TEST_F(TripJobsTest, PhotosInPrivateFoldersMakeNoTrip) {
  addFolder(QStringLiteral("/private"), true, false);
  settleAtHome();
  for (int i = 0; i < 5; ++i) photo(kJul3_2024 + i * kHour, kAwayLat, kAwayLon, QStringLiteral("/private"));
  // What remains visible is the three photos at home, which make no trip by themselves.
  EXPECT_EQ(detect(), (TripDetectionCompleted{0, 0}));
}

class RelationshipJobsTest : public GroupingsTest {
 protected:
  std::vector<qint64> photos(int count, const QString& folder = QStringLiteral("/p")) {
    std::vector<qint64> ids;
    for (int i = 0; i < count; ++i) ids.push_back(addPhoto(QStringLiteral("%1/%2.jpg").arg(folder).arg(++_next)));
    return ids;
  }
  RelationshipMiningCompleted mine() {
    return std::get<RelationshipMiningCompleted>(collectStream(RelationshipMiningService(*db, clock).run()).at(0));
  }
  struct Row {
    QString source;
    QString target;
    QString kind;
    double strength;
    // Strengths are compared exactly, without tolerance. This works because the expected values
    // are the same plain quotients, for example 4.0 / 12.
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows() {
    std::vector<Row> found;
    for (const SqlRow& r : db->rawSelect(QStringLiteral(
             "SELECT source_type || ':' || source_id AS s, target_type || ':' || target_id AS t, relationship AS k, "
             "strength AS v FROM entity_relationships ORDER BY id"))) {
      found.push_back({*r.text(QStringLiteral("s")), *r.text(QStringLiteral("t")), *r.text(QStringLiteral("k")),
                       *r.real(QStringLiteral("v"))});
    }
    return found;
  }

 private:
  int _next = 0;
};

TEST_F(RelationshipJobsTest, MinesPeopleTogetherOnTripsAndThingsAtPlaces) {
  const std::vector<qint64> p = photos(20);
  const qint64 anna = addCluster(QStringLiteral("Anna"));
  const qint64 ben = addCluster(QStringLiteral("Ben"));
  const qint64 cleo = addCluster(QStringLiteral("Cleo"));
  // Shares three photos with Anna, more than Ben does, yet appears in no expected row: a person
  // without a name is left out.
  const qint64 unnamed = addCluster(std::nullopt);
  for (int i : {0, 1, 2, 3}) addFace(p[static_cast<std::size_t>(i)], anna);  // 4 photos
  for (int i : {2, 3, 10, 11, 12, 13, 14, 15, 16, 17}) addFace(p[static_cast<std::size_t>(i)], ben);  // 10, 2 with Anna
  // The one photo shared with Anna is half of Cleo's two, the same ratio as Anna and Ben reach. It
  // is the number of shared photos that keeps this pair out, not its strength.
  for (int i : {0, 19}) addFace(p[static_cast<std::size_t>(i)], cleo);  // 1 with Anna
  for (int i : {0, 1, 2}) addFace(p[static_cast<std::size_t>(i)], unnamed);
  const qint64 trip = addTrip(QStringLiteral("Trip"), 1, 2, 12);
  for (int i = 0; i < 12; ++i) db->linkMediaTrip(p[static_cast<std::size_t>(i)], trip);  // Anna in 4, Ben in 4
  const qint64 dogs = addEntityCluster(QStringLiteral("dog"), 4);
  for (int i : {0, 1, 2, 3}) db->linkMediaEntityCluster(p[static_cast<std::size_t>(i)], dogs);
  const qint64 park = addPlace(QStringLiteral("Park"));
  for (int i = 0; i < 20; ++i) db->linkMediaLocation(p[static_cast<std::size_t>(i)], park);

  // Anna and Ben share photos 2 and 3, which is 2 of Anna's 4 and gives 0.5; Ben's 10 do not lower
  // it. Visits are divided by the trip's 12 photos, and Ben's 4 there are 2, 3, 10 and 11. The dog
  // is on 4 of the park's 20 photos, giving 0.2.
  EXPECT_EQ(mine(), (RelationshipMiningCompleted{1, 2, 1}));
  const QString person = QStringLiteral("person:%1");
  EXPECT_EQ(rows(), (std::vector<Row>{
                        {person.arg(anna), person.arg(ben), QStringLiteral("appears_with"), 0.5},
                        {person.arg(anna), QStringLiteral("trip:%1").arg(trip), QStringLiteral("visited"), 4.0 / 12},
                        {person.arg(ben), QStringLiteral("trip:%1").arg(trip), QStringLiteral("visited"), 4.0 / 12},
                        {QStringLiteral("entity_cluster:%1").arg(dogs), QStringLiteral("location:%1").arg(park),
                         QStringLiteral("found_at"), 0.2}}));
  // Every run starts afresh.
  EXPECT_EQ(mine(), (RelationshipMiningCompleted{1, 2, 1}));
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(RelationshipJobsTest, PrivatePhotosCountForNothing) {
  addFolder(QStringLiteral("/private"), true, false);
  const std::vector<qint64> hidden = photos(3, QStringLiteral("/private"));
  const qint64 anna = addCluster(QStringLiteral("Anna"));
  const qint64 ben = addCluster(QStringLiteral("Ben"));
  for (qint64 id : hidden) {
    addFace(id, anna);
    addFace(id, ben);
  }
  // Anna and Ben share three photos here, more than the two that sufficed above, so the private
  // folder is the sole reason for finding nothing.
  EXPECT_EQ(mine(), (RelationshipMiningCompleted{0, 0, 0}));
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace zentu::testing
