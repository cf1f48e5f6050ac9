// SPDX-License-Identifier: GPL-3.0-or-later
// Time to the window on a large library at its first start: from the composition root's creation
// to its hand-over of the root widget (AppHost::runApp), over libraries of 100,000 and 1,000,000
// items, next to the same start over an empty library measured in the same run. Each library is
// at its first start after its data folder moved: the start's pass over the rows (the prune of
// rows outside every folder, the rebase of every thumbnail path onto the new folder) has never
// run. The first frame is taken to come at once after runApp, and the time to the end of that
// pass is printed beside the window's.
//
// The rows are written by SQL alone, under the photo library's pseudo folder, which no watcher
// or scan walks: no file is needed, so a million items take seconds to make. Each run starts
// from a copy of the library as it was made, so that every run is a first start. Signed out; the
// session comes from memory rather than the desktop keyring. Each figure is the median of RUNS.
//
// Usage: startup_rows_bench [RUNS [ITEMS...]]   (ITEMS: 100000 1000000 by default)

#include "app/app_root.h"
#include "app/main.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/clock.h"
#include "bench/support/bench_app_host.h"
#include "bench/support/quiet_start_options.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr double kGoalMs = 1000.0;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(EXIT_FAILURE);
}

// `items` rows under the photo library's folder, each with a thumbnail path of an older data
// folder; the library's start has never run its pass over them.
void makeLibrary(const AppFolders& folders, int items) {
  folders.ensureAppFolder();
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  db->insertScanFolder(ScanFolder{std::nullopt, DatabaseService::kPhotoKitLibraryFolder, 1, std::nullopt, false, false});
  db->markInitialScanComplete(DatabaseService::kPhotoKitLibraryFolder);
  if (items > 0) {
    db->runInTransaction([&] {
      db->rawSelect(
          QStringLiteral("INSERT INTO media (file_path, file_hash, media_type, indexed_at, file_size, file_modified_at, "
                         "date_taken, thumbnail_path) "
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?2 - 1) "
                         "SELECT printf('%s/%04d/IMG_%07d.jpg', ?1, i / 1000, i), printf('%064x', i), 'image', 1, 1, "
                         "1500000000, 1500000000 + i * 600, printf('/an/older/place/thumbnails/%064x.jpg', i) FROM n"),
          {DatabaseService::kPhotoKitLibraryFolder, qint64{items}});
    });
  }
  db->setFingerprintBackfillDone();
  db->setEntityCleanupDone();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct StartTimes {
  double window = -1;    // root creation to runApp
  double rowPass = -1;   // root creation to the end of the pass over the rows
};

StartTimes timeStart(const AppFolders& folders) {
  BenchHost host;
  QEventLoop loop;
  QElapsedTimer timer;
  StartTimes times;
  bool failed = false;
  AppRoot* started = nullptr;
  host.onRunApp = [&] {
    times.window = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    loop.quit();
  };
  timer.start();
  AppRoot root(host, quietStartOptions(folders));
  started = &root;
  QObject::connect(&root, &AppRoot::startupFailed, &loop, [&] {
    failed = true;
    loop.quit();
  });
  auto running = root.start();
  if (times.window < 0 && !failed) loop.exec();
  if (failed) fail("start-up failed");
  // The first frame, at once.
  QEventLoop passEnded;
  QObject::connect(&root, &AppRoot::journalChanged, &passEnded, [&] {
    if (times.rowPass < 0 && started->journal().contains(QStringLiteral("store.pruneOrphanMedia"))) {
      times.rowPass = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      passEnded.quit();
    }
  });
  // Before the change under measure the pass ran before runApp.
  if (root.journal().contains(QStringLiteral("store.pruneOrphanMedia"))) times.rowPass = times.window;
  host.drawFirstFrame();
  if (times.rowPass < 0) passEnded.exec();
  // Let the work it started settle before the next run.
  QEventLoop settle;
  QObject::connect(&root, &AppRoot::jobsIdle, &settle, &QEventLoop::quit);
  if (root.runningJobs() > 0) settle.exec();
  return times;
}

// A fresh copy of the library as it was made, so that every run is a first start.
void restore(const QString& pristine, const AppFolders& folders) {
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
    QFile::remove(folders.databasePath() + suffix);
  }
  if (!QFile::copy(pristine, folders.databasePath())) fail("could not copy the library");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::max(0, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {100'000, 1'000'000};
  sizes.insert(sizes.begin(), 0);

  bool within = true;
  double reference = 0;
  for (const int items : sizes) {
    QTemporaryDir dir;
    if (!dir.isValid()) fail("no temporary folder");
    const AppFolders folders(QDir(dir.path()).filePath(QStringLiteral("data")));
    QElapsedTimer making;
    making.start();
    makeLibrary(folders, items);
    const QString pristine = QDir(dir.path()).filePath(QStringLiteral("pristine.db"));
    {
      // One file, its journal folded in, to copy before each run.
      const SystemClock clock;
      DatabaseService::_openAtSync(folders.databasePath(), clock)
          ->rawSelect(QStringLiteral("VACUUM INTO ?"), {pristine});
    }
    std::printf("library of %d item(s) made in %.0f ms\n", items, static_cast<double>(making.elapsed()));
    std::vector<double> window;
    std::vector<double> rowPass;
    for (int run = 0; run < runs; ++run) {
      restore(pristine, folders);
      const StartTimes times = timeStart(folders);
      window.push_back(times.window);
      rowPass.push_back(times.rowPass);
      std::printf("  run %d: window %.1f ms, pass over the rows ended %.1f ms\n", run + 1, times.window,
                  times.rowPass);
    }
    const double windowMs = median(window);
    if (items == 0) reference = windowMs;
    std::printf("%9d items: window %8.1f ms (empty library, same run: %.1f ms), pass ended %8.1f ms, median of %d\n",
                items, windowMs, reference, median(rowPass), runs);
    within = within && windowMs < kGoalMs;
  }
  std::printf("%s (goal: the window within %.0f ms)\n", within ? "within the goal" : "OVER THE GOAL", kGoalMs);
  return within ? EXIT_SUCCESS : EXIT_FAILURE;
}
