// SPDX-License-Identifier: GPL-3.0-or-later
// The library enrichment jobs at 100,000 captioned, geotagged items (one public folder): entity
// extraction of every caption (the extractor alone, goal under 1 s, and the whole job with its
// writes), entity aggregation, place names from the real GeoNames table (goal under 5 s, the
// table's loading included), trip detection and relationship mining (goals under 1 s each).
//
// The time line: photos at home in Paris every few hours for five years, and 200 trips of 100 to
// 300 photos each to places of the table; every 10th photo has no position; 400 named people on
// every 20th photo. The library lives in a temporary folder removed at the end.

#include "app/utils/timer_source.h"
#include "app/services/enrichment/entity_aggregation_service.h"
#include "app/services/enrichment/entity_enrichment_service.h"
#include "app/services/enrichment/location_enrichment_service.h"
#include "app/services/enrichment/relationship_mining_service.h"
#include "app/services/enrichment/trip_detection_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "shared/entity_extractor.h"
#include "shared/geonames_parser.h"
#include "support/collect_stream.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

using namespace zentu;
using namespace zentu::bench;

// With kTrips below this fixes the spacing of the trips: 100,000 / 200 gives one trip per 500
// items. The longest trip has 299 items, so lowering the spacing under that would make
// neighbouring trips overlap.
constexpr int kItems = 100'000;
constexpr int kTrips = 200;
constexpr qint64 kStart = 1'550'000'000;

const char* const kCaptions[] = {
    "A golden retriever running on the beach at sunset",
    "Two women eating pizza at a restaurant table",
    "A red Ferrari parked on a city street",
    "A birthday cake with candles on a kitchen table",
    "A group of people hiking up a mountain path",
    "A man riding a bicycle across a bridge",
    "Kittens sleeping on a blanket by the window",
    "A sign reading \"Sunrise Bakery\" above a shop door",
    "A family posing in front of a Christmas tree",
    "Boats in a harbor under a cloudy sky",
};

// What later steps need from the filled library: the row id of each item, indexed by item number,
// and the captions in memory, so that the extractor can be timed without any database read.
struct Fill {
  std::vector<qint64> ids;
  std::vector<std::string> captions;
};

// Plans the trips first, then writes the items, then the people with their faces, which need the
// ids of both. The places must not be empty, since the last valid index is computed as size() - 1.
Fill fill(DatabaseService& db, const std::vector<GeoCity>& places) {
  // The fixed seed gives the same random sequence in each run, so timings of the same build are
  // taken over the same library.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::size_t> anyPlace(0, places.size() - 1);
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  Fill filled;
  filled.ids.resize(kItems);
  // Which items belong to trips: 200 runs of 100 to 300 consecutive items.
  std::vector<int> tripOf(kItems, -1);
  // Pointers into the caller's vector, which must stay unchanged while the items are written.
  std::vector<const GeoCity*> destination(kTrips);
  for (int trip = 0; trip < kTrips; ++trip) {
    const int first = trip * (kItems / kTrips) + 50;
    // As 37 and 200 share no factor, the 200 trips take each length from 100 to 299 exactly once.
    // Trip 5, for example, starts at item 2,550 and has 100 + 185 = 285 items.
    const int length = 100 + (trip * 37) % 200;
    // Items outside these runs keep -1 and count as being at home. At least 201 such items
    // separate two trips.
    for (int i = first; i < first + length && i < kItems; ++i) tripOf[i] = trip;
    destination[trip] = &places[anyPlace(random)];
  }
  // The parent folder of the item paths written below, entered as not private.
  db.rawSelect(QStringLiteral("INSERT INTO scan_folders (path, added_at, is_private) VALUES ('/bench/Pictures', 1, 0)"));
  reportSetup("100,000 media rows with captions", elapsedMs([&] {
                inBatches(db, kItems, 5'000, [&](int i) {
                  MediaItem item;
                  item.filePath = QStringLiteral("/bench/Pictures/%1.jpg").arg(i);
                  // The item number in hexadecimal, padded with zeros to 64 digits, gives each
                  // item a distinct hash: item 255 ends in ff.
                  item.fileHash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
                  item.mediaType = QStringLiteral("image");
                  item.indexedAt = kStart;
                  // The whole time line is about 160,000,000 seconds, a little over five years. A
                  // trip of 100 items thus lasts about 44 hours and one of 299 about five and a
                  // half days.
                  item.metadata.dateTaken = kStart + static_cast<qint64>(i) * 1'600;  // every 27 minutes
                  // Leaves 90,000 items with a position. The jitter of up to 0.02 degrees, about 2
                  // km of latitude, spreads the photos around one centre instead of stacking them
                  // on a point.
                  if (i % 10 != 0) {
                    const bool away = tripOf[i] >= 0;
                    item.metadata.latitude = (away ? destination[tripOf[i]]->latitude : 48.8566) + jitter(random);
                    item.metadata.longitude = (away ? destination[tripOf[i]]->longitude : 2.3522) + jitter(random);
                  }
                  filled.ids[i] = db.insertMedia(item);
                  // 7 and 10 share no factor, so ten consecutive items use all ten captions. With
                  // the number from 0 to 12 added below, the library holds 130 distinct texts.
                  std::string caption = kCaptions[(i * 7) % std::size(kCaptions)];
                  caption += " " + std::to_string(i % 13);
                  db.updateCaption(filled.ids[i], QString::fromStdString(caption));
                  // Moved only after the database call has used it.
                  filled.captions.push_back(std::move(caption));
                });
              }));
  reportSetup("400 named people on every 20th item", elapsedMs([&] {
                db.runInTransaction([&] {
                  for (int person = 0; person < 400; ++person) {
                    db.rawSelect(QStringLiteral("INSERT INTO face_clusters (name, photo_count, created_at) VALUES (?, 0, 1)"),
                                 {QStringLiteral("Person %1").arg(person)});
                  }
                  for (int i = 0; i < kItems; i += 20) {
                    // One face per chosen item. The extra i / 400 shifts the person by one after
                    // every 20 faces: item 380 gets offset 19, item 400 gets 20 + 1 = 21. The
                    // modulo keeps the offset below the 400 rows inserted above, so the subquery
                    // finds a cluster.
                    db.rawSelect(QStringLiteral("INSERT INTO faces (media_id, bbox_x, bbox_y, bbox_w, bbox_h, face_embedding, "
                                                "cluster_id, created_at) VALUES (?, 0.1, 0.1, 0.2, 0.2, zeroblob(16), "
                                                "(SELECT id FROM face_clusters LIMIT 1 OFFSET ?), 1)"),
                                 {filled.ids[static_cast<std::size_t>(i)], qint64{(i / 20 + i / 400) % 400}});
                  }
                });
              }));
  return filled;
}

// Drains the stream inside the timed call, then prints the time with a summary of the last event.
// Callers name Event explicitly because it cannot be deduced from a lambda passed as a
// std::function.
template <typename Event>
double timeJob(const char* what, QCoro::AsyncGenerator<Event> stream, const std::function<std::string(const Event&)>& describe) {
  std::vector<Event> events;
  const double ms = elapsedMs([&] { events = zentu::testing::collectStream(std::move(stream)); });
  // Has to come before events.back(), which is undefined on an empty vector.
  check(!events.empty(), std::string(what) + ": no events");
  std::printf("%s: %.0f ms (%s)\n", what, ms, describe(events.back()).c_str());
  // Shows each figure as soon as its job ends, even when the output is piped.
  std::fflush(stdout);
  return ms;
}

// The jobs share one library and run one after another, so each starts from the rows the earlier
// ones left.
void run() {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const SystemClock clock;
  // Declared after the folder and the clock, so it is destroyed before both and the database
  // closes before its folder is removed.
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  QFile table(QStringLiteral(ZENTU_GEONAMES_TABLE));
  check(table.open(QIODevice::ReadOnly), "the GeoNames table is missing (run scripts/setup)");
  const QByteArray tableText = table.readAll();
  std::vector<GeoCity> places = parseCities500(std::string_view(tableText.constData(), static_cast<std::size_t>(tableText.size())));
  // Narrows only this local list of trip destinations; the table file linked further down keeps
  // its smaller places.
  std::erase_if(places, [](const GeoCity& city) { return city.population < 50'000; });
  const Fill filled = fill(*db, places);

  std::size_t found = 0;
  // Adding up the sizes and printing the sum keeps the extraction from being optimised away as
  // unused work.
  const double extractMs = elapsedMs([&] {
    for (const std::string& caption : filled.captions) found += extractEntitiesFromCaption(caption).size();
  });
  std::printf("entity extraction of %d captions, the extractor alone: %.0f ms, %zu entities (goal under 1 s)\n", kItems,
              extractMs, found);
  // The temporary service lives until timeJob returns, by which time its stream has been drained.
  timeJob<EntityEnrichmentEvent>("entity extraction job (reads, extraction and one write per item)",
                                 EntityEnrichmentService(*db).run(), [](const EntityEnrichmentEvent& e) {
                                   // std::get throws if the last event is of another kind, so a
                                   // job that does not end in completion prints no figure.
                                   const auto& done = std::get<EntityEnrichmentCompleted>(e);
                                   return std::to_string(done.extracted) + " extracted";
                                 });
  timeJob<EntityAggregationEvent>("entity aggregation (goal under 1 s)", EntityAggregationService(*db, clock).run(),
                                  [](const EntityAggregationEvent& e) {
                                    const auto& done = std::get<EntityAggregationCompleted>(e);
                                    return std::to_string(done.clusters) + " clusters, " + std::to_string(done.links) + " links";
                                  });

  // The data folder of the application holds the table as the download leaves it.
  const QString dataFolder = dir.filePath(QStringLiteral("data"));
  QDir().mkpath(dataFolder);
  // A link avoids copying the table. The folder must exist first, and linking fails if the name is
  // already taken.
  check(QFile::link(QStringLiteral(ZENTU_GEONAMES_TABLE), dataFolder + QStringLiteral("/cities500.txt")), "link the table");
  QtTimerSource timers;
  LocationEnrichmentService locations(*db, LocationEnrichmentService::tableLoader(dataFolder),
                                      LocationEnrichmentService::tableReader(dataFolder), clock, timers);
  // The summary ignores the event and counts the stored places instead. It runs after the clock
  // has stopped, so that query is not part of the figure.
  timeJob<LocationEnrichmentEvent>("place names for 90,000 geotagged items, the table's loading and the places' "
                                   "other names included (goal under 5 s)",
                                   locations.run(), [&](const LocationEnrichmentEvent&) {
                                     return std::to_string(db->getAllLocations().size()) + " places";
                                   });
  timeJob<TripDetectionEvent>("trip detection (goal under 1 s)", TripDetectionService(*db, clock).run(),
                              [](const TripDetectionEvent& e) {
                                const auto& done = std::get<TripDetectionCompleted>(e);
                                return std::to_string(done.trips) + " trips, " + std::to_string(done.links) + " links";
                              });
  timeJob<RelationshipMiningEvent>("relationship mining (goal under 1 s)", RelationshipMiningService(*db, clock).run(),
                                   [](const RelationshipMiningEvent& e) {
                                     const auto& done = std::get<RelationshipMiningCompleted>(e);
                                     return std::to_string(done.appearsWith) + " appears_with, " +
                                            std::to_string(done.visited) + " visited, " +
                                            std::to_string(done.foundAt) + " found_at";
                                   });
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's timers and event loop need the application object, so it is created before any job runs.
  QCoreApplication application(argc, argv);
  return runReportingFailures(run);
}
