// The library context the query parser is given before every query, at 100,000 media: 10
// folders (3 of them private), six camera makes with 47 models each, 23 lenses, three file
// types, capture times over ten years, a place for one item in three, 400 people (every other
// one named) on every 20th item, 300 places, 120 trips and 80 entity clusters.
//
// Prints buildLibraryContext's time next to, in the same run, one plain pass over the media
// table reading the columns the context summarises (what the context cost before it was
// answered from indexes), and the time of each of the context's parts. The library lives in a
// temporary folder that is removed at the end, unless a folder is given as the argument (a
// library already there is reused).

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

using namespace zentu;
using namespace zentu::bench;
using namespace zentu::bench::large_library;

constexpr int kRowsPerTransaction = 5'000;

void fillLibrary(DatabaseService& db) {
  insertFolders(db);
  insertPeoplePlacesTripsAndClusters(db, insertMedia(db, kRowsPerTransaction));
}

void run(const QString& givenFolder) {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const QString folder = givenFolder.isEmpty() ? dir.path() : givenFolder;
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folder + QStringLiteral("/library.db"), clock);
  if (db->countMedia() != kMediaRows) fillLibrary(*db);

  LibraryContext context;
  const double contextMs = medianMs(15, [&] { context = db->buildLibraryContext(); });
  check(context.totalPhotos == kMediaRows / kFolders * (kFolders - kPrivateFolders), "public total");
  const double passMs = medianMs(15, [&] {
    const auto rows = db->rawSelect(QStringLiteral(
        "SELECT COUNT(*), COUNT(DISTINCT camera_make), COUNT(DISTINCT camera_model), COUNT(DISTINCT lens_model), "
        "COUNT(DISTINCT lower(file_extension)) FROM media"));
    check(rows.size() == 1, "one row");
  });
  std::printf("buildLibraryContext: %.1f ms (median of 15; goal under 20 ms)\n", contextMs);
  std::printf("  reference: one pass over the media table's columns it summarises: %.1f ms\n", passMs);
  std::printf("  (context JSON: %zu bytes; %zu makes, %zu models, %zu lenses, %zu types, %zu people, %zu trips, "
              "%zu cities)\n",
              context.toJson().dump().size(), context.cameraMakes.size(), context.cameraModels.size(),
              context.lensModels.size(), context.fileExtensions.size(), context.facePeopleNames.size(),
              context.trips.size(), context.resolvedCities.size());

  // Its parts, each as the context asks them.
  const std::pair<const char*, std::function<void()>> parts[] = {
      {"people (clusters and remote names)",
       [&] {
         FaceClusterOptions options;
         options.minPhotos = 0;
         options.hidden = false;
         (void)db->getAllFaceClusters(options);
         (void)db->getRemotePeopleNames();
       }},
      {"trips", [&] { (void)db->listAllTrips(); }},
      {"entity clusters", [&] { (void)db->listEntityClusters(); }},
  };
  for (const auto& [what, action] : parts) std::printf("  %s: %.2f ms\n", what, medianMs(15, action));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingFailures([&] { run(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString()); });
}
