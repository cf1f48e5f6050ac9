// SPDX-License-Identifier: GPL-3.0-or-later
// Time to the first frame at the size of a large library: from the composition root's creation
// to its hand-over of the root widget (AppHost::runApp), over a library of 100,000 photos in one
// watched folder, signed out. Printed next to the time it takes only to open that same library,
// measured in the same run, which is the floor of any start-up.
//
// The photos are there as one-byte files, so that the catch-up after the watcher starts finds the
// library in step with its folder, as it would after a normal quit.
//
// The session comes from memory rather than the desktop keyring, whose time depends on the
// desktop, not on this program. Each figure is the median of a few runs over the same files.
//
// Usage: startup_bench [RUNS]

#include "app/app_root.h"
#include "app/main.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_app_host.h"
#include "bench/support/quiet_start_options.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

using startup_library::kMediaRows;

constexpr double kGoalMs = 1000.0;

void fillLibrary(const AppFolders& folders, const QString& photos, const Clock& clock) {
  folders.ensureAppFolder();
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  startup_library::fill(
      *db, photos, folders.thumbnailsFolder(), [](int, const MediaItem&) {},
      [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::exit(EXIT_FAILURE);
      });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from the root's creation to runApp.
double timeToRunApp(const AppFolders& folders) {
  BenchHost host;
  QEventLoop loop;
  QElapsedTimer timer;
  double elapsed = -1;
  bool failed = false;
  host.onRunApp = [&] {
    elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    loop.quit();
  };
  timer.start();
  AppRoot root(host, quietStartOptions(folders));
  QObject::connect(&root, &AppRoot::startupFailed, &loop, [&] {
    failed = true;
    loop.quit();
  });
  auto running = root.start();
  if (elapsed < 0 && !failed) loop.exec();
  if (failed) {
    std::fprintf(stderr, "start-up failed\n");
    std::exit(EXIT_FAILURE);
  }
  // Let the work it started settle before the next run opens the same files.
  QEventLoop settle;
  QObject::connect(&root, &AppRoot::jobsIdle, &settle, &QEventLoop::quit);
  if (root.runningJobs() > 0) settle.exec();
  return elapsed;
}

double timeToOpenStore(const AppFolders& folders) {
  const SystemClock clock;
  QElapsedTimer timer;
  timer.start();
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir dir;
  if (!dir.isValid()) return EXIT_FAILURE;
  const AppFolders folders(dir.path());
  const QString photos = QDir(dir.path()).filePath(QStringLiteral("photos"));
  QDir().mkpath(photos);

  QElapsedTimer filling;
  filling.start();
  const SystemClock clock;
  fillLibrary(folders, photos, clock);
  std::printf("library: %d media rows in one watched folder, made in %.0f ms\n", kMediaRows,
              static_cast<double>(filling.elapsed()));

  std::vector<double> open;
  std::vector<double> firstFrame;
  for (int i = 0; i < runs; ++i) {
    open.push_back(timeToOpenStore(folders));
    firstFrame.push_back(timeToRunApp(folders));
    std::printf("  run %d: open %.1f ms, root to runApp %.1f ms\n", i + 1, open.back(), firstFrame.back());
  }
  {
    const SystemClock check;
    const qint64 rows = DatabaseService::_openAtSync(folders.databasePath(), check)->countMedia();
    if (rows != kMediaRows) {
      std::fprintf(stderr, "the library changed during the runs: %lld rows\n", static_cast<long long>(rows));
      return EXIT_FAILURE;
    }
  }
  const double rootMs = median(firstFrame);
  std::printf("open the library only (reference):     %8.1f ms (median of %d)\n", median(open), runs);
  std::printf("composition root creation to runApp:   %8.1f ms (median of %d; goal under %.0f ms)\n", rootMs, runs,
              kGoalMs);
  std::printf("%s\n", rootMs < kGoalMs ? "within the goal" : "OVER THE GOAL");
  return rootMs < kGoalMs ? EXIT_SUCCESS : EXIT_FAILURE;
}
