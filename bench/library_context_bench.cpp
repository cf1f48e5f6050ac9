// SPDX-License-Identifier: GPL-3.0-or-later
// The library context the query parser is given before every query, at 100,000 media: 10
// folders (3 of them private), six camera makes with 47 models each, 23 lenses, three file
// types, capture times over ten years, a place for one item in three, 400 people (every other
// one named) on every 20th item, 300 places, 120 trips and 80 entity clusters. With --million,
// the same library at 1,000,000 media as well (its people, places and links in proportion).
//
// Prints buildLibraryContext's time as a query after any write finds it (a change of one setting
// before each build, so that no context read before is reused) next to, in the same run, one
// plain pass over the media table reading the columns the context summarises (what the context
// cost before it was kept), and the time of each of the context's parts; with --million, each
// figure at both sizes and its growth from 100,000. The libraries live in a temporary folder
// that is removed at the end, unless a folder is given as the argument (libraries already there
// are reused).

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;
using namespace zentu::bench::large_library;

constexpr int kRowsPerTransaction = 5'000;
constexpr int kMillion = 1'000'000;

struct Figures {
  double contextMs = 0;
  double passMs = 0;
  std::vector<std::pair<const char*, double>> parts;
};

Figures measure(const QString& path, int rows) {
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(path, clock);
  if (db->countMedia() != rows) {
    insertFolders(*db);
    insertPeoplePlacesTripsAndClusters(*db, insertMedia(*db, kRowsPerTransaction, rows));
  }

  Figures figures;
  LibraryContext context;
  std::vector<double> times;
  for (int i = 0; i < 16; ++i) {
    db->setDetailPanelWidth(300 + i);
    const double ms = elapsedMs([&] { context = db->buildLibraryContext(); });
    if (i > 0) times.push_back(ms);  // the first fills the page cache
  }
  std::sort(times.begin(), times.end());
  figures.contextMs = times[times.size() / 2];
  check(context.totalPhotos == rows / kFolders * (kFolders - kPrivateFolders), "public total");
  figures.passMs = medianMs(15, [&] {
    const auto result = db->rawSelect(QStringLiteral(
        "SELECT COUNT(*), COUNT(DISTINCT camera_make), COUNT(DISTINCT camera_model), COUNT(DISTINCT lens_model), "
        "COUNT(DISTINCT lower(file_extension)) FROM media"));
    check(result.size() == 1, "one row");
  });
  std::printf("at %d media: context JSON %zu bytes; %zu makes, %zu models, %zu lenses, %zu types, %zu people, "
              "%zu trips, %zu cities\n",
              rows, context.toJson().dump().size(), context.cameraMakes.size(), context.cameraModels.size(),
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
      {"entity clusters", [&] { (void)db->listEntityClusters(LibraryPart::publicPart); }},
  };
  for (const auto& [what, action] : parts) figures.parts.emplace_back(what, medianMs(15, action));
  std::fflush(stdout);
  return figures;
}

void printFigure(const char* what, double small, std::optional<double> large) {
  if (!large) {
    std::printf("  %s: %.2f ms\n", what, small);
  } else {
    std::printf("  %s: %.2f ms at 100,000, %.2f ms at 1,000,000 (x%.1f)\n", what, small, *large, *large / small);
  }
}

void run(const QString& givenFolder, bool million) {
  QTemporaryDir dir;
  check(dir.isValid(), "temporary folder");
  const QString folder = givenFolder.isEmpty() ? dir.path() : givenFolder;
  const Figures small = measure(folder + QStringLiteral("/library.db"), kMediaRows);
  std::optional<Figures> large;
  if (million) large = measure(folder + QStringLiteral("/library-million.db"), kMillion);

  const auto at = [&](double Figures::*figure) {
    return large ? std::optional<double>((*large).*figure) : std::nullopt;
  };
  std::printf("buildLibraryContext after a write (median of 15; goal under 20 ms at 1,000,000):\n");
  printFigure("context", small.contextMs, at(&Figures::contextMs));
  printFigure("reference: one pass over the media table's columns it summarises", small.passMs, at(&Figures::passMs));
  for (size_t i = 0; i < small.parts.size(); ++i) {
    printFigure(small.parts[i].first, small.parts[i].second,
                large ? std::optional<double>(large->parts[i].second) : std::nullopt);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QString folder;
  bool million = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--million") == 0) {
      million = true;
    } else {
      folder = QString::fromLocal8Bit(argv[i]);
    }
  }
  return runReportingFailures([&] { run(folder, million); });
}
