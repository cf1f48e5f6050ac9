// Time from the process start to the first frame of the real program (the host, zentu, which
// loads the application through the engine), with a library of 100,000 items. Each run starts
// zentu as a child process with private XDG folders, reads its output and stops the clock when
// the line "[boot] first frame" arrives; the process is then killed (its end is tested
// elsewhere). Measured states:
//   - a new user with an empty library (the consent screen), as the reference start;
//   - 100,000 items, terms accepted, signed out (the sign-in screen);
//   - 100,000 items, signed in and onboarded (the navigation shell on Home with its recents),
//     when the local cloud stand-in can listen where this build's program looks for the service
//     (127.0.0.1:8787). The session comes from a sign-up against that stand-in, handed to the
//     program as the plain-text session file that it takes over when no desktop keyring is
//     reachable, as here.
// Next to them, the smallest Qt Widgets program's start to its first paint (first_paint_probe),
// the floor the toolkit alone sets. Every state runs on the offscreen platform and, when Xvfb is
// installed, again on one Xvfb server started for all those runs.
//
// The 100,000 photos are one-byte files in the watched folder (the library is in step with it,
// as after a normal quit), each with a thumbnail in the cache (hard links to one small JPEG). No
// session bus: the keyring and the desktop portal are unreachable, as in the window tests.
//
// Each figure is the median of RUNS runs after one warm-up start per state (the first start of a
// data folder does one-time work: the URL handler's registration, the device id). Runs of the
// different states alternate, so that the load of a shared machine falls on all of them alike.
// Besides the first frame, the median time at which the start-up's own log lines arrive shows
// where the time goes.
//
// Usage: first_frame_bench [RUNS [FOLDER]]
// With a folder, the data folders are made there and kept, for a look at a start with perf or
// strace: FOLDER/library holds home/, data/, config/, cache/ and run/ of the 100,000 items.
// With FIRST_FRAME_BENCH_BASELINE naming another build's zentu (a copy of its host folder, with
// data/app.so beside it), the 100,000-item states are measured with it too, in the same runs,
// for a before and after.

#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/program_runs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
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
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

using startup_library::kMediaRows;
constexpr double kGoalMs = 1000.0;
constexpr int kLinksPerThumbnail = 10'000;
constexpr int kFirstFrameTimeoutMs = 30'000;
// Where this build's program looks for the cloud service (it names no other).
constexpr int kStandinPort = 8787;
const char* const kFirstFrameLine = "[boot] first frame";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "first_frame_bench: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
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

// 100,000 photos in one watched folder whose first scan is done, each with its thumbnail; the
// current terms accepted and the first-run wizard done.
void fillLibrary(const AppFolders& folders, const QString& photos) {
  const SystemClock clock;
  folders.ensureAppFolder();
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  const QString thumbnails = folders.thumbnailsFolder();
  QDir().mkpath(thumbnails);
  // One picture per 10,000 thumbnails: a file system bounds the links to one file.
  std::vector<QByteArray> thumbnailSources;
  for (int k = 0; k * kLinksPerThumbnail < kMediaRows; ++k) {
    const QString source = QDir(folders.appFolder()).filePath(QStringLiteral("bench-thumbnail-%1.jpg").arg(k));
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv((k * 37) % 360, 120, 180));
    if (!picture.save(source, "JPEG", 80)) die("cannot write the thumbnail");
    thumbnailSources.push_back(QFile::encodeName(source));
  }
  startup_library::fill(
      *db, photos, thumbnails,
      [&](int i, const MediaItem& item) {
        const QByteArray& source = thumbnailSources[static_cast<std::size_t>(i / kLinksPerThumbnail)];
        if (link(source.constData(), QFile::encodeName(*item.thumbnailPath).constData()) != 0) {
          die(std::string("cannot link a thumbnail: ") + std::strerror(errno));
        }
      },
      die);
  for (const QByteArray& source : thumbnailSources) QFile::remove(QFile::decodeName(source));
  TermsAcceptanceState terms(*db);
  terms.accept();
  OnboardingState onboarding(*db);
  onboarding.markOnboarded();
}

// ---- the measured starts

struct State {
  std::string name;
  std::string program;
  QString root;                    // holds home/, data/, config/, cache/, run/; empty for the probe
  QByteArray session;              // written as the session file before each start when not empty
  std::string expectedGate;        // the "[gate] " line it must show; empty: none is checked
  bool counts = false;             // a 100,000-item state held to the goal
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
  if (!state.session.isEmpty()) writeSession(QDir(state.root).filePath(QStringLiteral("data")), state.session);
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
  std::optional<QTemporaryDir> temporary;
  QString base;
  if (argc > 2) {
    base = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    if (QDir(base).exists(QStringLiteral("library"))) die("the folder already holds a library");
    QDir().mkpath(base);
  } else {
    temporary.emplace();
    if (!temporary->isValid()) die("no temporary folder");
    base = temporary->path();
  }
  std::printf("load average at the start: %s (%u cores)\n", loadAverage().c_str(), std::thread::hardware_concurrency());

  const QString emptyRoot = QDir(base).filePath(QStringLiteral("empty"));
  const QString libraryRoot = QDir(base).filePath(QStringLiteral("library"));
  makeFolders(emptyRoot);
  makeFolders(libraryRoot);
  const AppFolders libraryFolders(QDir(libraryRoot).filePath(QStringLiteral("data")));
  const QString photos = QDir(libraryRoot).filePath(QStringLiteral("home/Pictures"));
  QDir().mkpath(photos);
  const auto filling = Steady::now();
  fillLibrary(libraryFolders, photos);
  std::printf("library: %d items with thumbnails in one watched folder, made in %.0f ms\n", kMediaRows,
              msSince(filling));

  Standin standin = startStandin(ZENTU_CLOUD_STANDIN_PATH, base, kStandinPort);
  QByteArray session;
  if (standin.pid > 0) {
    session = signUp(libraryFolders, kStandinPort);
  } else {
    std::printf("the cloud stand-in cannot listen on 127.0.0.1:%d: the signed-in state is left out\n", kStandinPort);
  }

  std::vector<State> states;
  states.push_back({"new user, empty library (consent screen)", ZENTU_HOST_PATH, emptyRoot, {}, "consent screen"});
  states.push_back(
      {"100,000 items, signed out (sign-in screen)", ZENTU_HOST_PATH, libraryRoot, {}, "sign-in screen", true});
  if (!session.isEmpty()) {
    states.push_back({"100,000 items, signed in (Home, recents)", ZENTU_HOST_PATH, libraryRoot, session,
                      "navigation shell", true});
  }
  if (const char* baseline = std::getenv("FIRST_FRAME_BENCH_BASELINE"); baseline != nullptr && *baseline != '\0') {
    states.push_back({"  the same, baseline build", baseline, libraryRoot, {}, "sign-in screen"});
    if (!session.isEmpty()) {
      states.push_back({"  the same signed in, baseline build", baseline, libraryRoot, session, "navigation shell"});
    }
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
    std::printf("\nprocess start to first frame, %s platform (median of %d; goal under %.0f ms at 100,000 items):\n",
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
