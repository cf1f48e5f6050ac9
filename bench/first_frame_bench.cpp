// SPDX-License-Identifier: GPL-3.0-or-later
// Time from the process start to the first frame of the real program (the host, zentu, which
// loads the application through the engine), on a real indexed library: PHOTOS small JPEG files
// (100,000 by default) in nested folders, indexed by the program's own first scan (as a new user
// who picked that folder would have it), with their thumbnails and whatever the scan left for later.
// Each run starts zentu as a child process with private XDG folders, reads its output and stops
// the clock when the line "[boot] first frame" arrives; the process is then killed (its end is
// tested elsewhere). Measured states:
//   - a new user with an empty library (the consent screen), as the reference start;
//   - the indexed library, terms accepted, signed out (the sign-in screen);
//   - the indexed library, signed in and onboarded (the navigation shell on Home with its
//     recents) to a local cloud stand-in of this run's own, on a free port that the sign-up
//     records in the library for the program. The session comes from that sign-up, handed to
//     the program as the plain-text session file that it takes over when no desktop keyring is
//     reachable, as here.
// Next to them, the smallest Qt Widgets program's start to its first paint (first_paint_probe),
// the floor the toolkit alone sets. Every state runs on the offscreen platform and, when Xvfb is
// installed, again on one Xvfb server started for all those runs.
//
// The photos and the indexed library are kept in ZENTU_BENCH_CACHE_DIR/first_frame-PHOTOS (under
// the build folder) and reused by later runs; delete that folder to index again. No session bus:
// the keyring and the desktop portal are unreachable, as in the window tests.
//
// Each figure is the median of RUNS runs after one warm-up start per state (the first start of a
// data folder does one-time work: the URL handler's registration, the device id). Runs of the
// different states alternate, so that the load of a shared machine falls on all of them alike.
// Besides the first frame, the median time at which the start-up's own log lines arrive shows
// where the time goes.
//
// Usage: first_frame_bench [RUNS [PHOTOS]]
// The library's folders (home/, data/, config/, cache/, run/) are then in the cache folder's
// library-v1, for a look at a start with perf or strace. With FIRST_FRAME_BENCH_BASELINE naming
// another build's zentu (a copy of its host folder, with data/app.so beside it), the library's
// states are measured with it too, in the same runs, for a before and after.

#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/models/scan_folder.h"
#include "bench/support/bench_photos.h"
#include "bench/support/program_runs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kDefaultPhotos = 100'000;
constexpr double kGoalMs = 1000.0;
constexpr int kFirstFrameTimeoutMs = 30'000;
constexpr double kIndexingLimitMs = 4.0 * 3600 * 1000;
const char* const kFirstFrameLine = "[boot] first frame";

// Bump when the photos or the way they are indexed change, so that a kept library is remade.
const QString kFixtureVersion = QStringLiteral("v1");

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "first_frame_bench: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

std::string withThousands(long long value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > (value < 0 ? 1 : 0); at -= 3) digits.insert(at, ",");
  return digits;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---- child processes

struct Run {
  bool reached = false;
  double firstFrameMs = -1;
  std::vector<OutputLine> lines;
};

// One start of `program`: the time from just before the spawn to the first-frame line on its
// output, and every line before it with its time of arrival. The program is killed afterwards;
// its other writers (the splash, which ends when the host's pipe to it closes) are waited for
// through the end of the output.
Run timeStart(const std::string& program, const std::vector<std::string>& environment) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe failed");
  Run run;
  const auto start = Steady::now();
  const pid_t pid = spawnProgram({program}, environment, ends[1]);
  close(ends[1]);
  const bool open = readLines(ends[0], start, kFirstFrameTimeoutMs, [&run](const OutputLine& line) {
    run.lines.push_back(line);
    if (line.text.find(kFirstFrameLine) == std::string::npos) return true;
    run.reached = true;
    run.firstFrameMs = line.ms;
    return false;
  });
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (open && !drainUntilEof(ends[0], 10'000)) std::fprintf(stderr, "first_frame_bench: the splash outlived the host\n");
  close(ends[0]);
  return run;
}

// ---- the library

// A library whose one scan folder `photos` waits for its first scan, the terms accepted and the
// first-run wizard done, as after the onboarding of a new user who picked that folder.
void prepareLibrary(const QString& root, const QString& photos) {
  QDir(root).removeRecursively();
  makeFolders(root);
  const AppFolders folders(QDir(root).filePath(QStringLiteral("data")));
  folders.ensureAppFolder();
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  db->insertScanFolder(ScanFolder{std::nullopt, photos, clock.nowSeconds(), std::nullopt, false, false});
  TermsAcceptanceState terms(*db);
  terms.accept();
  OnboardingState onboarding(*db);
  onboarding.markOnboarded();
}

std::unique_ptr<DatabaseService> openLibrary(const QString& root) {
  static const SystemClock clock;
  const AppFolders folders(QDir(root).filePath(QStringLiteral("data")));
  return DatabaseService::openExistingAtSync(folders.databasePath(), clock, DatabaseService::Access::readOnly);
}

// Indexes the photos by the program's own first scan: starts it (offscreen) on the prepared
// library and ends it once the scan is done and recorded (the indexer's policy pass follows it).
void indexLibrary(const QString& root, int photos) {
  std::map<std::string, std::string> replaced{{"QT_QPA_PLATFORM", "offscreen"}};
  for (const auto& [name, value] : folderEnvironment(root)) replaced[name] = value;
  const std::set<std::string> removed{"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe failed");
  const auto start = Steady::now();
  const pid_t pid = spawnProgram({ZENTU_HOST_PATH}, environmentWith(replaced, removed), ends[1]);
  close(ends[1]);
  bool resumed = false;
  bool done = false;
  std::vector<std::string> last;
  const bool open = readLines(ends[0], start, kIndexingLimitMs, [&](const OutputLine& line) {
    last.push_back(line.text);
    if (last.size() > 40) last.erase(last.begin());
    if (line.text.find("[indexer] scan failed") != std::string::npos) die("the first scan failed: " + line.text);
    if (line.text.find("[indexer] resuming the interrupted first scan") != std::string::npos) resumed = true;
    done = resumed && line.text.find("[indexer] policy=") != std::string::npos &&
           openLibrary(root)->getFoldersNeedingInitialScan().isEmpty();
    return !done;
  });
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  if (open) drainUntilEof(ends[0], 10'000);
  close(ends[0]);
  if (!done) {
    for (const std::string& line : last) std::fprintf(stderr, "  %s\n", line.c_str());
    die("the program's first scan did not finish");
  }
  const double seconds = msSince(start) / 1000.0;
  const qint64 indexed = openLibrary(root)->countMedia();
  if (indexed != photos) die("the first scan indexed " + std::to_string(indexed) + " of the photos");
  std::printf("setup: indexed by the program's first scan in %.0f s (%.0f files/s)\n", seconds, photos / seconds);
}

// ---- the measured starts

struct State {
  std::string name;
  std::string program;
  QString root;                    // holds home/, data/, config/, cache/, run/; empty for the probe
  QByteArray session;              // written as the session file before each start when not empty
  std::string expectedGate;        // the "[gate] " line it must show; empty: none is checked
  bool counts = false;             // a state of the indexed library, held to the goal
};

struct Platform {
  std::string name;
  std::map<std::string, std::string> environment;
};

Run measure(const State& state, const Platform& platform) {
  std::map<std::string, std::string> replaced = platform.environment;
  if (!state.root.isEmpty()) {
    for (const auto& [name, value] : folderEnvironment(state.root)) replaced[name] = value;
  }
  if (!state.root.isEmpty()) {
    const QString data = QDir(state.root).filePath(QStringLiteral("data"));
    state.session.isEmpty() ? removeSession(data) : writeSession(data, state.session);
  }
  const std::set<std::string> removed{"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                                      "QT_QPA_PLATFORM"};
  Run run = timeStart(state.program, environmentWith(replaced, removed));
  if (!run.reached) {
    std::fprintf(stderr, "first_frame_bench: %s (%s): no first frame within %d ms; its output:\n", state.name.c_str(),
                 platform.name.c_str(), kFirstFrameTimeoutMs);
    for (const OutputLine& line : run.lines) std::fprintf(stderr, "  %s\n", line.text.c_str());
    std::exit(EXIT_FAILURE);
  }
  if (!state.expectedGate.empty()) {
    const bool shown = std::any_of(run.lines.begin(), run.lines.end(), [&](const OutputLine& line) {
      return line.text == "[gate] " + state.expectedGate;
    });
    if (!shown) {
      std::fprintf(stderr, "first_frame_bench: %s (%s): not on the %s; its output:\n", state.name.c_str(),
                   platform.name.c_str(), state.expectedGate.c_str());
      for (const OutputLine& line : run.lines) std::fprintf(stderr, "  %s\n", line.text.c_str());
      std::exit(EXIT_FAILURE);
    }
  }
  return run;
}

// The start-up's own lines whose arrival shows where the time goes.
const std::vector<std::pair<std::string, std::string>> kMilestones = {
    {"[boot] library open", "library open"},
    {"[auth] signed", "session restored"},
    {"[gate] ", "screen chosen"},
    {kFirstFrameLine, "first frame"},
};

}  // namespace

int run(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int count = argc > 2 ? std::max(100, std::atoi(argv[2])) : kDefaultPhotos;
  // Each size keeps its own photos and library.
  const QString cache =
      QDir(QStringLiteral(ZENTU_BENCH_CACHE_DIR)).filePath(QStringLiteral("first_frame-%1").arg(count));
  const QString photos = QDir(cache).filePath(QStringLiteral("photos-") + kFixtureVersion);
  const QString photosDone = photos + QStringLiteral(".complete");
  const QString libraryRoot = QDir(cache).filePath(QStringLiteral("library-") + kFixtureVersion);
  const QString libraryDone = libraryRoot + QStringLiteral(".indexed");
  QDir().mkpath(cache);
  QTemporaryDir temporary;
  if (!temporary.isValid()) die("no temporary folder");
  const QString base = temporary.path();
  std::printf("load average at the start: %s (%u cores)\n", loadAverage().c_str(), std::thread::hardware_concurrency());

  if (!QFileInfo::exists(photosDone)) {
    QFile::remove(libraryDone);
    const auto began = Steady::now();
    writeSmallPhotos(photos, count);
    QFile(photosDone).open(QIODevice::WriteOnly);
    std::printf("setup: %s JPEG files written in %.1f s to %s\n", withThousands(count).c_str(), msSince(began) / 1000.0,
                photos.toUtf8().constData());
  }
  if (!QFileInfo::exists(libraryDone)) {
    prepareLibrary(libraryRoot, photos);
    indexLibrary(libraryRoot, count);
    QFile(libraryDone).open(QIODevice::WriteOnly);
  } else {
    std::printf("setup: the library kept in %s (delete it to index again)\n", libraryRoot.toUtf8().constData());
  }
  const AppFolders libraryFolders(QDir(libraryRoot).filePath(QStringLiteral("data")));
  const QString emptyRoot = QDir(base).filePath(QStringLiteral("empty"));
  makeFolders(emptyRoot);
  const std::string items = withThousands(count) + " photos";

  // The stand-in's database and log are this run's own, as its port is.
  QTemporaryDir standinFolder;
  if (!standinFolder.isValid()) throw std::runtime_error("no temporary folder for the cloud stand-in");
  Standin standin = startStandin(ZENTU_CLOUD_STANDIN_PATH, standinFolder.path());
  const QByteArray session = signUp(libraryFolders, standin);

  std::vector<State> states;
  states.push_back({"new user, empty library (consent screen)", ZENTU_HOST_PATH, emptyRoot, {}, "consent screen"});
  states.push_back({items + ", signed out (sign-in screen)", ZENTU_HOST_PATH, libraryRoot, {}, "sign-in screen", true});
  states.push_back({items + ", signed in (Home, recents)", ZENTU_HOST_PATH, libraryRoot, session, "navigation shell",
                    true});
  if (const char* baseline = std::getenv("FIRST_FRAME_BENCH_BASELINE"); baseline != nullptr && *baseline != '\0') {
    states.push_back({"  the same, baseline build", baseline, libraryRoot, {}, "sign-in screen"});
    states.push_back({"  the same signed in, baseline build", baseline, libraryRoot, session, "navigation shell"});
  }
  states.push_back({"minimal Qt widget program (first paint)", ZENTU_FIRST_PAINT_PROBE_PATH, QString(), {}, {}});

  Xvfb xvfb = startXvfb();
  std::vector<Platform> platforms{{"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}}};
  if (xvfb.pid > 0) {
    platforms.push_back({"Xvfb", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", xvfb.display}}});
  } else {
    std::printf("no Xvfb: the figures on an X server are left out\n");
  }

  // results[platform][state]
  std::vector<std::vector<std::vector<Run>>> results(platforms.size(), std::vector<std::vector<Run>>(states.size()));
  std::vector<std::vector<double>> warmUp(platforms.size(), std::vector<double>(states.size()));
  for (std::size_t p = 0; p < platforms.size(); ++p) {
    for (std::size_t s = 0; s < states.size(); ++s) warmUp[p][s] = measure(states[s], platforms[p]).firstFrameMs;
  }
  for (int i = 0; i < runs; ++i) {
    for (std::size_t p = 0; p < platforms.size(); ++p) {
      for (std::size_t s = 0; s < states.size(); ++s) results[p][s].push_back(measure(states[s], platforms[p]));
    }
  }
  stopXvfb(xvfb);
  stopStandin(standin);

  bool withinGoal = true;
  for (std::size_t p = 0; p < platforms.size(); ++p) {
    std::printf("\nprocess start to first frame, %s platform (median of %d; goal under %.0f ms on the indexed library):\n",
                platforms[p].name.c_str(), runs, kGoalMs);
    for (std::size_t s = 0; s < states.size(); ++s) {
      std::vector<double> times;
      for (const Run& run : results[p][s]) times.push_back(run.firstFrameMs);
      const double ms = median(times);
      std::printf("  %-46s %8.1f ms  (min %.1f, max %.1f; warm-up start %.1f)\n", states[s].name.c_str(), ms,
                  *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                  warmUp[p][s]);
      if (states[s].counts && p == 0 && ms >= kGoalMs) withinGoal = false;
    }
    std::printf("  where the time goes (median arrival of the start-up's own lines):\n");
    for (std::size_t s = 0; s < states.size(); ++s) {
      if (states[s].root.isEmpty()) continue;
      std::printf("    %-44s", states[s].name.c_str());
      for (const auto& [prefix, label] : kMilestones) {
        std::vector<double> times;
        for (const Run& run : results[p][s]) {
          for (const OutputLine& line : run.lines) {
            if (line.text.rfind(prefix, 0) == 0) {
              times.push_back(line.ms);
              break;
            }
          }
        }
        if (!times.empty()) std::printf("  %s %.0f", label.c_str(), median(times));
      }
      std::printf(" (ms)\n");
    }
  }
  std::printf("\nload average at the end: %s\n", loadAverage().c_str());
  std::printf("%s\n", withinGoal ? "within the goal" : "OVER THE GOAL");
  return withinGoal ? EXIT_SUCCESS : EXIT_FAILURE;
}

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    die(error.what());
  }
}
