// SPDX-License-Identifier: GPL-3.0-or-later
// The lists zentu_mcp's list tools answer from (people, places, countries, trips) at 100,000 and
// 1,000,000 items of the large library (bench_library.h): each list from the kept counts, the
// same list counted from every public link as it was before, and next to them a plain
// SELECT COUNT(*) FROM media measured in the same run. The library is made one schema version
// older, so that the update that counts the people, countries and trips of every row is timed too.
//   mcp_lists_bench [items ...]   (default: 100000 1000000)

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kRowsPerTransaction = 5'000;
constexpr int kRepeats = 20;
constexpr qint64 kLimit = 50;  // the tools' default

// The lists as they were counted before: every public link joined at each call.
const char* const kPeopleBefore =
    "SELECT fc.id, fc.name, COUNT(DISTINCT f.media_id) AS n FROM face_clusters fc "
    "JOIN faces f ON f.cluster_id = fc.id JOIN public_media m ON m.id = f.media_id "
    "WHERE fc.hidden = 0 AND fc.name IS NOT NULL AND TRIM(fc.name) != '' "
    "GROUP BY fc.id ORDER BY n DESC, fc.id LIMIT 50";
const char* const kPlacesBefore =
    "SELECT l.id, COALESCE(NULLIF(l.display_name, ''), l.name), l.country, l.country_code, "
    "COUNT(DISTINCT m.id) AS n FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
    "JOIN public_media m ON m.id = ml.media_id GROUP BY l.id ORDER BY n DESC, l.id LIMIT 50";
const char* const kCountriesBefore =
    "SELECT l.country_code, COALESCE(MAX(l.country), l.country_code), COUNT(DISTINCT m.id) AS n "
    "FROM locations l JOIN media_locations ml ON ml.location_id = l.id "
    "JOIN public_media m ON m.id = ml.media_id WHERE l.country_code IS NOT NULL "
    "AND l.country_code != '' GROUP BY l.country_code ORDER BY n DESC, l.country_code";
const char* const kTripsBefore =
    "SELECT t.id, COALESCE(t.user_name, t.name), t.start_date, t.end_date, COUNT(DISTINCT m.id) AS n FROM trips t "
    "JOIN media_trips mt ON mt.trip_id = t.id JOIN public_media m ON m.id = mt.media_id "
    "GROUP BY t.id ORDER BY t.start_date DESC, t.id LIMIT 50";

void benchAt(int items) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("zentu.db"));
  ManualClock clock;
  {
    std::unique_ptr<DatabaseService> old =
        DatabaseService::_openAtSync(path, clock, DatabaseService::kSchemaVersion - 1);
    large_library::insertFolders(*old);
    const std::vector<qint64> ids = large_library::insertMedia(*old, kRowsPerTransaction, items);
    large_library::insertPeoplePlacesTripsAndClusters(*old, ids);
  }
  std::unique_ptr<DatabaseService> db;
  const double updateMs = elapsedMs([&] { db = DatabaseService::_openAtSync(path, clock); });
  check(db->userVersion() == DatabaseService::kSchemaVersion, "the library was not updated");

  std::printf("%d items:\n", items);
  std::printf("  update from version %d (counts every row's people, countries and trips): %.0f ms\n",
              DatabaseService::kSchemaVersion - 1, updateMs);
  auto row = [&](const char* what, const std::function<std::size_t()>& kept, const char* before) {
    std::size_t keptRows = 0;
    std::size_t beforeRows = 0;
    const double keptMs = medianMs(kRepeats, [&] { keptRows = kept(); });
    const double beforeMs = medianMs(3, [&] { beforeRows = db->rawSelect(QString::fromLatin1(before)).size(); });
    check(keptRows == beforeRows, std::string(what) + ": the kept counts list another number of entries");
    std::printf("  %-10s from the kept counts %7.2f ms   counted from every link (before) %8.1f ms   (%zu entries)\n",
                what, keptMs, beforeMs, keptRows);
  };
  row("people", [&] { return db->listCatalogPeople(kLimit).size(); }, kPeopleBefore);
  row("places", [&] { return db->listCatalogPlaces(kLimit).size(); }, kPlacesBefore);
  row("countries", [&] { return db->listCatalogCountries().size(); }, kCountriesBefore);
  row("trips", [&] { return db->listCatalogTrips(kLimit).size(); }, kTripsBefore);
  const double referenceMs = medianMs(kRepeats, [&] { db->rawSelect(QStringLiteral("SELECT COUNT(*) FROM media")); });
  std::printf("  reference, SELECT COUNT(*) FROM media: %.2f ms\n", referenceMs);

  // Trip detection replaces every trip and link at once: one item in five in trips of 1,000.
  std::vector<TripDraft> drafts;
  for (int start = 0; start + 1'000 <= items; start += 5'000) {
    TripRecord trip{.name = QStringLiteral("Trip %1").arg(start), .startDate = start, .endDate = start + 1,
                    .photoCount = 1'000, .createdAt = 1};
    std::vector<qint64> members;
    for (int k = 0; k < 1'000; ++k) members.push_back(start + k + 1);
    drafts.push_back(TripDraft{trip, std::move(members)});
  }
  const double firstMs = elapsedMs([&] { db->replaceTrips(drafts); });
  const double againMs = elapsedMs([&] { db->replaceTrips(drafts); });
  std::printf("  trips detected, %zu trips of 1,000 items: %.0f ms; detected again over them: %.0f ms\n",
              drafts.size(), firstMs, againMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingFailures([&] {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100'000, 1'000'000};
    for (const int items : sizes) benchAt(items);
  });
}
