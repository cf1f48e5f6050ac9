// Place names for geotagged items on a real store, with a small table of towns: places made
// once and reused, the table's absence, progress, and the table dropped after five idle minutes.

#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/library/groupings_test_support.h"
#include "support/collect_stream.h"
#include "support/manual_timer_source.h"

#include <QFuture>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

namespace zentu::testing {
namespace {

GeoCity town(std::int64_t id, std::string name, double lat, double lon, std::int64_t population = 5000) {
  return GeoCity{id, std::move(name), lat, lon, "PPL", "PT", std::nullopt, population};
}

class LocationJobTest : public GroupingsTest {
 protected:
  LocationEnrichmentService service{*db, [this] { return load(); }, clock, timers};
  ManualTimerSource timers;
  int loads = 0;
  bool tableMissing = false;

  QFuture<std::shared_ptr<const Geocoder>> load() {
    ++loads;
    if (tableMissing) return QtFuture::makeReadyFuture(std::shared_ptr<const Geocoder>());
    return QtFuture::makeReadyFuture(std::make_shared<const Geocoder>(std::vector<GeoCity>{
        town(1, "Lisbon", 38.7223, -9.1393, 500'000), town(2, "Sintra", 38.8029, -9.3817)}));
  }

  qint64 photoAt(double lat, double lon, const QString& folder = QStringLiteral("/p")) {
    return addMedia(MediaSpec{.path = QStringLiteral("%1/%2.jpg").arg(folder).arg(++_next), .latitude = lat,
                              .longitude = lon});
  }
  std::vector<LocationEnrichmentEvent> run() { return collectStream(service.run()); }

 private:
  int _next = 0;
};

TEST_F(LocationJobTest, WithoutTheTableReportsItMissingAndNamesNothing) {
  tableMissing = true;
  const qint64 id = photoAt(38.72, -9.14);
  const std::vector<LocationEnrichmentEvent> events = run();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LocationEnrichmentDatasetMissing>(events[0]));
  EXPECT_TRUE(std::holds_alternative<LocationEnrichmentCompleted>(events[1]));
  EXPECT_EQ(awaitTask(service.enrichSingle(id)), std::nullopt);
  EXPECT_EQ(loads, 2);  // nothing is kept: every call tries again
}

TEST_F(LocationJobTest, PhotosOfOneTownShareOnePlaceAtTheTownsPosition) {
  const qint64 a = photoAt(38.70, -9.15);
  const qint64 b = photoAt(38.74, -9.12);
  const qint64 sea = photoAt(38.0, -12.0);  // more than 50 km from any town
  run();
  const std::vector<LocationRecord> places = db->getAllLocations();
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].name, QStringLiteral("Lisbon"));
  EXPECT_EQ(places[0].photoCount, 2);
  EXPECT_EQ(places[0].latitude, 38.7223);
  EXPECT_EQ(places[0].country, QStringLiteral("Portugal"));
  EXPECT_EQ(places[0].countryCode, QStringLiteral("PT"));
  EXPECT_EQ(places[0].radiusM, 500);
  EXPECT_EQ(db->getLocationsForMedia(a).at(0).id, places[0].id);
  EXPECT_EQ(db->getLocationsForMedia(b).at(0).id, places[0].id);
  EXPECT_TRUE(db->getLocationsForMedia(sea).empty());
  EXPECT_EQ(db->getMediaMissingLocations(10), (std::vector<qint64>{sea}));  // offered again next run
}

TEST_F(LocationJobTest, ReusesAStoredPlaceWithin500MetresOfTheTown) {
  const qint64 stored = addPlace(QStringLiteral("Lisboa"));
  db->rawSelect(QStringLiteral("UPDATE locations SET latitude = 38.7250, longitude = -9.1393 WHERE id = ?"), {stored});
  const qint64 id = photoAt(38.71, -9.14);
  EXPECT_EQ(awaitTask(service.enrichSingle(id)), stored);
  EXPECT_EQ(db->getAllLocations().size(), 1u);
}

TEST_F(LocationJobTest, ReportsProgressEveryFiftyAndSkipsPrivateFolders) {
  addFolder(QStringLiteral("/private"), true, false);
  for (int i = 0; i < 120; ++i) photoAt(38.72, -9.14);
  const qint64 hidden = photoAt(38.72, -9.14, QStringLiteral("/private"));
  const std::vector<LocationEnrichmentEvent> events = run();
  const auto progress = std::count_if(events.begin(), events.end(), [](const LocationEnrichmentEvent& e) {
    return std::holds_alternative<LocationEnrichmentProgress>(e);
  });
  EXPECT_EQ(progress, 2);
  EXPECT_TRUE(std::holds_alternative<LocationEnrichmentCompleted>(events.back()));
  EXPECT_EQ(db->getAllLocations().at(0).photoCount, 120);
  EXPECT_TRUE(db->getLocationsForMedia(hidden).empty());
}

TEST_F(LocationJobTest, DropsTheTableAfterFiveIdleMinutesAndReadsItAgain) {
  const qint64 id = photoAt(38.72, -9.14);
  awaitTask(service.enrichSingle(id));
  EXPECT_TRUE(service.isGeocoderLoaded());
  timers.advanceMs(299'000);
  awaitTask(service.enrichSingle(id));  // a use restarts the five minutes
  timers.advanceMs(299'000);
  EXPECT_TRUE(service.isGeocoderLoaded());
  EXPECT_EQ(loads, 1);
  timers.advanceMs(1'000);
  EXPECT_FALSE(service.isGeocoderLoaded());
  awaitTask(service.enrichSingle(id));
  EXPECT_EQ(loads, 2);
}

TEST(LocationTableLoaderTest, ReadsTheTableFromTheDataFolderOrGivesNone) {
  QTemporaryDir dir;
  EXPECT_EQ(LocationEnrichmentService::tableLoader(dir.path())().result(), nullptr);
  QFile table(dir.filePath(QStringLiteral("cities500.txt")));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("2267057\tLisbon\tLisbon\t\t38.71667\t-9.13333\tP\tPPLC\tPT\t\t14\t\t\t\t517802\t\t45\tEurope/Lisbon\t2022\n");
  table.close();
  const std::shared_ptr<const Geocoder> geocoder = LocationEnrichmentService::tableLoader(dir.path())().result();
  ASSERT_TRUE(geocoder);
  EXPECT_EQ(geocoder->nearest(38.72, -9.14)->name, "Lisbon");
}

TEST_F(LocationJobTest, TheBacklogRunLinksEveryItemAsResolvingItAloneWould) {
  // Three hamlets on one meridian: C lies 400 m from a place stored beforehand, D 700 m from it
  // and 300 m from C. Once D's place is made it is the nearer one for C's items; every item,
  // before and after that and across write chunks, must go where resolving it alone puts it.
  const double metre = 1 / 111'195.0;
  auto table = [metre] {
    return QtFuture::makeReadyFuture(std::make_shared<const Geocoder>(std::vector<GeoCity>{
        town(1, "C", 400 * metre, 0, 50), town(2, "D", 700 * metre, 0, 50), town(3, "Far", 1.0, 0, 50)}));
  };
  const std::vector<double> latitudes = {400 * metre, 700 * metre, 400 * metre, 1.0};
  auto fill = [&](DatabaseService& store) {
    store.rawSelect(QStringLiteral("INSERT INTO locations (name, latitude, longitude, radius_m, photo_count, created_at) "
                                   "VALUES ('Stored', 0, 0, 500, 0, 1)"));
    std::vector<qint64> ids;
    for (int i = 0; i < 1200; ++i) {
      MediaItem item = makeMedia(QStringLiteral("/p/%1.jpg").arg(i));
      item.metadata.latitude = latitudes[static_cast<std::size_t>(i < 3 ? i : (i * 7) % 4)];
      item.metadata.longitude = 0.0001 * (i % 3);
      ids.push_back(store.insertMedia(item));
    }
    return ids;
  };
  auto outcome = [](DatabaseService& store) {
    std::vector<QString> rows;
    for (const SqlRow& row : store.rawSelect(QStringLiteral(
             "SELECT l.name || ' ' || l.photo_count || ' ' || (SELECT group_concat(media_id) FROM "
             "(SELECT media_id FROM media_locations WHERE location_id = l.id ORDER BY media_id)) AS r "
             "FROM locations l ORDER BY l.id"))) {
      rows.push_back(row.text(QStringLiteral("r")).value_or(QString()));
    }
    return rows;
  };

  auto alone = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  LocationEnrichmentService single(*alone, table, clock, timers);
  for (const qint64 id : fill(*alone)) awaitTask(single.enrichSingle(id));
  LocationEnrichmentService backlog(*db, table, clock, timers);
  fill(*db);
  collectStream(backlog.run());

  const std::vector<QString> expected = outcome(*alone);
  ASSERT_EQ(expected.size(), 3u);  // Stored, then D's, then Far's place: C never gets its own
  EXPECT_TRUE(expected[0].startsWith(QStringLiteral("Stored 1 1"))) << expected[0].toStdString();
  EXPECT_EQ(outcome(*db), expected);
}

}  // namespace
}  // namespace zentu::testing
