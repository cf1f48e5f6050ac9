// SPDX-License-Identifier: GPL-3.0-or-later
// Place names for geotagged items on a real store, with a small table of towns: places made
// once and reused, the table's absence, progress, the table dropped after five idle minutes, and
// the other names of each place read from the table once.

#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/library/database_test_support.h"
#include "app/services/library/groupings_test_support.h"
#include "app/services/library/sqlite_work_counter.h"
#include "support/collect_stream.h"
#include "support/manual_timer_source.h"

#include <QDateTime>
#include <QFuture>
#include <QTimeZone>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <thread>

namespace zentu::testing {
namespace {

GeoCity town(std::int64_t id, std::string name, double lat, double lon, std::int64_t population = 5000) {
  return GeoCity{id, std::move(name), lat, lon, "PPL", "PT", std::nullopt, population, {}};
}

// A line of the table; the columns the job does not read hold filler.
std::string tableLine(const std::string& id, const std::string& name, const std::string& alternates,
                      const std::string& lat, const std::string& lon) {
  return id + "\t" + name + "\t" + name + "\t" + alternates + "\t" + lat + "\t" + lon +
         "\tP\tPPL\tPT\t\t14\t\t\t\t5000\t\t45\tEurope/Lisbon\t2022";
}

// The table text of the towns load() gives.
const std::string kTable =
    tableLine("1", "Lisbon", "Lisboa,Lisbona,LISBON,Лиссабон,Olissipo", "38.7223", "-9.1393") + "\n" +
    tableLine("2", "Sintra", "", "38.8029", "-9.3817") + "\n";

// A text answer lists nothing at all; absent when the place's other names were never read.
const QString kNoNames = QStringLiteral("[]");

class LocationJobTest : public GroupingsTest {
 protected:
  LocationEnrichmentService service{*db, [this] { return load(); },
                                    [this](const auto& visit) { return readTable(visit); }, clock, timers};
  ManualTimerSource timers;
  int loads = 0;
  bool tableMissing = false;
  int tableReads = 0;
  bool tableUnreadable = false;

  QFuture<std::shared_ptr<const Geocoder>> load() {
    ++loads;
    if (tableMissing) return QtFuture::makeReadyFuture(std::shared_ptr<const Geocoder>());
    return QtFuture::makeReadyFuture(std::make_shared<const Geocoder>(std::vector<GeoCity>{
        town(1, "Lisbon", 38.7223, -9.1393, 500'000), town(2, "Sintra", 38.8029, -9.3817)}));
  }

  bool readTable(const std::function<void(std::string_view)>& visit) {
    ++tableReads;
    if (tableUnreadable) return false;
    visit(kTable);
    return true;
  }

  std::optional<QString> otherNamesOf(const QString& place) {
    const std::vector<SqlRow> rows =
        db->rawSelect(QStringLiteral("SELECT alternate_names FROM locations WHERE name = ?"), {place});
    return rows.empty() ? std::nullopt : rows[0].text(QStringLiteral("alternate_names"));
  }

  std::optional<QString> regionCodeOf(const QString& place) {
    const std::vector<SqlRow> rows =
        db->rawSelect(QStringLiteral("SELECT admin1_code FROM locations WHERE name = ?"), {place});
    return rows.empty() ? std::nullopt : rows[0].text(QStringLiteral("admin1_code"));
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

TEST(LocationTableLoaderTest, TheReaderPassesTheWholeFileInPiecesOfWholeLines) {
  QTemporaryDir dir;
  const LocationEnrichmentService::TableReader reader = LocationEnrichmentService::tableReader(dir.path());
  EXPECT_FALSE(reader([](std::string_view) { FAIL() << "a missing table has no text"; }));
  // Lines of many lengths over more than two megabytes, the last one without its line break.
  std::string text;
  for (int i = 0; text.size() < 2'500'000; ++i) {
    text += std::to_string(i) + std::string(static_cast<std::size_t>(i % 500), 'x') + "\n";
  }
  text += "last";
  QFile table(dir.filePath(QStringLiteral("cities500.txt")));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write(text.data(), static_cast<qint64>(text.size()));
  table.close();
  std::vector<std::string> pieces;
  EXPECT_TRUE(reader([&](std::string_view lines) { pieces.emplace_back(lines); }));
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_TRUE(pieces[i].ends_with('\n')) << i;
    joined += pieces[i];
  }
  EXPECT_EQ(pieces.back(), "last");
  EXPECT_EQ(joined + pieces.back(), text);
}

TEST_F(LocationJobTest, EachPlaceStoredGetsTheOtherNamesOfItsTownOnce) {
  photoAt(38.72, -9.14);
  run();
  EXPECT_EQ(otherNamesOf(QStringLiteral("Lisbon")), QStringLiteral(R"(["Lisboa","Lisbona","Лиссабон","Olissipo"])"));
  EXPECT_EQ(regionCodeOf(QStringLiteral("Lisbon")), QStringLiteral("14"));
  EXPECT_EQ(tableReads, 1);
  // A place stored for one item is named at once; a place reused, or a run that stores none,
  // reads nothing.
  EXPECT_TRUE(awaitTask(service.enrichSingle(photoAt(38.80, -9.38))));
  EXPECT_EQ(otherNamesOf(QStringLiteral("Sintra")), kNoNames);
  EXPECT_EQ(tableReads, 2);
  awaitTask(service.enrichSingle(photoAt(38.71, -9.13)));
  run();
  EXPECT_EQ(tableReads, 2);
}

TEST_F(LocationJobTest, PlacesLeftWithoutNamesGetThemOnTheNextRun) {
  // The table could not be read when the place was stored, as for a library of an older
  // version: nothing is stored, and the next run reads the table again.
  tableUnreadable = true;
  photoAt(38.72, -9.14);
  run();
  EXPECT_EQ(otherNamesOf(QStringLiteral("Lisbon")), std::nullopt);
  EXPECT_EQ(regionCodeOf(QStringLiteral("Lisbon")), std::nullopt);
  // A place of no town of the table (moved, or the table changed) is read once with no names.
  db->rawSelect(QStringLiteral("INSERT INTO locations (name, latitude, longitude, created_at) "
                               "VALUES ('Gone', 38.7223, -9.1393, 1)"));
  tableUnreadable = false;
  run();
  EXPECT_EQ(otherNamesOf(QStringLiteral("Lisbon")), QStringLiteral(R"(["Lisboa","Lisbona","Лиссабон","Olissipo"])"));
  EXPECT_EQ(otherNamesOf(QStringLiteral("Gone")), kNoNames);
  EXPECT_EQ(regionCodeOf(QStringLiteral("Lisbon")), QStringLiteral("14"));
  EXPECT_EQ(regionCodeOf(QStringLiteral("Gone")), QString());
  EXPECT_EQ(tableReads, 2);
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
  const auto noTable = [](const auto&) { return false; };
  LocationEnrichmentService single(*alone, table, noTable, clock, timers);
  for (const qint64 id : fill(*alone)) awaitTask(single.enrichSingle(id));
  LocationEnrichmentService backlog(*db, table, noTable, clock, timers);
  fill(*db);
  collectStream(backlog.run());

  const std::vector<QString> expected = outcome(*alone);
  ASSERT_EQ(expected.size(), 3u);  // Stored, then D's, then Far's place: C never gets its own
  EXPECT_TRUE(expected[0].startsWith(QStringLiteral("Stored 1 1"))) << expected[0].toStdString();
  EXPECT_EQ(outcome(*db), expected);
}

// On a library in a file, a run and a single item are read and stored on a worker's connection:
// while another connection holds the library's write lock the UI thread goes on, and the work
// ends once the lock is let go.
class LocationJobOnFileTest : public FileLibraryTest {
 protected:
  const SqliteStatementRecorder recorder;  // first: it watches the connections opened after it
  std::unique_ptr<DatabaseService> db = openAt();
  ManualTimerSource timers;
  LocationEnrichmentService service{
      *db,
      [] {
        return QtFuture::makeReadyFuture(
            std::make_shared<const Geocoder>(std::vector<GeoCity>{town(1, "Lisbon", 38.7223, -9.1393)}));
      },
      [](const auto& visit) {
        visit(kTable);
        return true;
      },
      clock, timers};
  sqlite3* writer = nullptr;
  std::size_t _heldFrom = 0;  // the statements recorded before the library was held

  ~LocationJobOnFileTest() override { sqlite3_close(writer); }

  qint64 photoInLisbon() {
    MediaItem item = makeMedia(QStringLiteral("/p/%1.jpg").arg(db->countMedia()));
    item.metadata.latitude = 38.72;
    item.metadata.longitude = -9.14;
    return db->insertMedia(item);
  }
  void holdTheLibrary() {
    _heldFrom = recorder.all().size();
    ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void letItGo() { ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); }
  // The statements of this thread since the library was held that read or wrote the places or
  // their links.
  std::vector<std::string> placeStatementsOnThisThread() const {
    std::vector<std::string> found;
    const std::vector<SqliteStatementRecorder::Statement> all = recorder.all();
    for (std::size_t i = _heldFrom; i < all.size(); ++i) {
      const SqliteStatementRecorder::Statement& statement = all[i];
      if (statement.thread == std::this_thread::get_id() && statement.sql.find("locations") != std::string::npos) {
        found.push_back(statement.sql);
      }
    }
    return found;
  }
};

TEST_F(LocationJobOnFileTest, TheBacklogRunWaitsForABusyLibraryOnAWorkerNotOnTheUiThread) {
  photoInLisbon();
  holdTheLibrary();
  StreamInBackground<LocationEnrichmentEvent> running(service.run());
  EXPECT_FALSE(running.done) << "the UI thread waited for the lock";
  letItGo();
  ASSERT_TRUE(pumpUntil([&] { return running.done; }));
  EXPECT_FALSE(running.failure);
  ASSERT_FALSE(running.seen.empty());
  EXPECT_TRUE(std::holds_alternative<LocationEnrichmentCompleted>(running.seen.back()));
  EXPECT_EQ(placeStatementsOnThisThread(), std::vector<std::string>{});
  EXPECT_EQ(db->getLocationProgress().resolved, 1);
  const std::vector<SqlRow> names = db->rawSelect(QStringLiteral("SELECT alternate_names AS n FROM locations"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].text(QStringLiteral("n")), QStringLiteral(R"(["Lisboa","Lisbona","Лиссабон","Olissipo"])"));
}

TEST_F(LocationJobOnFileTest, OneItemIsPlacedOnAWorkerWhileTheLibraryIsBusy) {
  const qint64 photo = photoInLisbon();
  holdTheLibrary();
  QCoro::Task<std::optional<qint64>> placing = service.enrichSingle(photo);
  EXPECT_FALSE(placing.isReady()) << "the UI thread waited for the lock";
  letItGo();
  EXPECT_TRUE(awaitTask(std::move(placing)));
  EXPECT_EQ(placeStatementsOnThisThread(), std::vector<std::string>{});
}

// ---- the clock of a video with a position

qint64 utcSeconds(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc()).toSecsSinceEpoch();
}

struct VideoClockCase {
  const char* name;
  double latitude;
  double longitude;
  qint64 utc;
  qint64 wallClock;  // expected: the place's, or the computer's (here UTC) away from every town
};

class LocationVideoClockTest : public LibraryRowsTest, public ::testing::WithParamInterface<VideoClockCase> {
 protected:
  static GeoCity zoned(std::int64_t id, std::string name, double lat, double lon, std::string country,
                       std::string zone) {
    return GeoCity{id, std::move(name), lat, lon, "PPLC", std::move(country), std::nullopt, 1'000'000, std::move(zone)};
  }
  static QFuture<std::shared_ptr<const Geocoder>> load() {
    return QtFuture::makeReadyFuture(std::make_shared<const Geocoder>(std::vector<GeoCity>{
        zoned(1, "Tokyo", 35.6895, 139.69171, "JP", "Asia/Tokyo"),
        zoned(2, "New York City", 40.71427, -74.00597, "US", "America/New_York"),
        zoned(3, "Berlin", 52.52437, 13.41053, "DE", "Europe/Berlin")}));
  }

  // A video as indexing stores it on a computer whose clock is UTC: waiting for its zone.
  qint64 addVideo(const VideoClockCase& c, const QString& path) {
    MediaItem item = makeMedia(path, QStringLiteral("h"), QStringLiteral("video"));
    item.metadata.dateTaken = c.utc;
    item.metadata.dateTakenUtc = c.utc;
    item.metadata.dateTakenZonePending = true;
    item.metadata.latitude = c.latitude;
    item.metadata.longitude = c.longitude;
    return db->insertMedia(item);
  }

  ManualTimerSource timers;
  LocationEnrichmentService service{*db, [] { return load(); }, [](const auto&) { return false; }, clock, timers};
};

TEST_P(LocationVideoClockTest, DatesTheVideoOnItsPlacesClock) {
  const VideoClockCase& c = GetParam();
  const qint64 byRun = addVideo(c, QStringLiteral("/v/run.mov"));
  collectStream(service.run());
  const qint64 single = addVideo(c, QStringLiteral("/v/single.mov"));
  awaitTask(service.enrichSingle(single));
  for (const qint64 id : {byRun, single}) {
    const PhotoMetadata m = db->getMediaById(id)->metadata;
    EXPECT_EQ(m.dateTaken, c.wallClock) << id;
    EXPECT_EQ(m.dateTakenUtc, c.utc) << id;
    EXPECT_FALSE(m.dateTakenZonePending) << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, LocationVideoClockTest,
    ::testing::Values(
        VideoClockCase{"tokyo_after_midnight", 35.68, 139.70, utcSeconds(2024, 3, 4, 15, 30),
                       utcSeconds(2024, 3, 5, 0, 30)},
        VideoClockCase{"new_york_summer_before_midnight", 40.71, -74.0, utcSeconds(2024, 7, 1, 3, 30),
                       utcSeconds(2024, 6, 30, 23, 30)},
        VideoClockCase{"new_york_winter_before_midnight", 40.71, -74.0, utcSeconds(2024, 1, 1, 4, 30),
                       utcSeconds(2023, 12, 31, 23, 30)},
        VideoClockCase{"berlin_summer", 52.52, 13.41, utcSeconds(2024, 7, 1, 22, 30), utcSeconds(2024, 7, 2, 0, 30)},
        VideoClockCase{"berlin_winter", 52.52, 13.41, utcSeconds(2024, 1, 1, 23, 30), utcSeconds(2024, 1, 2, 0, 30)},
        // The night the clocks go forward: either side of 01:00 UTC.
        VideoClockCase{"berlin_before_the_change", 52.52, 13.41, utcSeconds(2024, 3, 31, 0, 30),
                       utcSeconds(2024, 3, 31, 1, 30)},
        VideoClockCase{"berlin_after_the_change", 52.52, 13.41, utcSeconds(2024, 3, 31, 1, 30),
                       utcSeconds(2024, 3, 31, 3, 30)},
        VideoClockCase{"at_sea_keeps_the_computers_clock", 30.0, -40.0, utcSeconds(2024, 3, 4, 15, 30),
                       utcSeconds(2024, 3, 4, 15, 30)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
