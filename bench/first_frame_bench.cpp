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

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace {

using namespace zentu;
using namespace zentu::bench;
using Steady = std::chrono::steady_clock;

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

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return "unknown";
  return file.readLine().trimmed().toStdString();
}

// ---- child processes

// The environment of this process with `replaced` set and `removed` gone.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& replaced,
                                         const std::set<std::string>& removed) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (replaced.count(name) == 0 && removed.count(name) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : replaced) result.push_back(name + '=' + value);
  return result;
}

// Starts `argv` with `environment`; its standard output and error go to `outputFd`, or to
// /dev/null when negative; `extraFd`, when not negative, is handed on as descriptor 3.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int outputFd,
            int extraFd = -1) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  pid_t pid = -1;
  const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) die("cannot start " + argv[0] + ": " + std::strerror(result));
  return pid;
}

// Reads what is there until EOF or `limitMs`; true at EOF.
bool drainUntilEof(int fd, int limitMs) {
  const auto start = Steady::now();
  char buffer[4096];
  for (;;) {
    const int left = limitMs - static_cast<int>(msSince(start));
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR) return true;
  }
}

struct Line {
  double ms;
  std::string text;
};

struct Run {
  bool reached = false;
  double firstFrameMs = -1;
  std::vector<Line> lines;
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
  const pid_t pid = spawn({program}, environment, ends[1]);
  close(ends[1]);
  std::string pending;
  char buffer[4096];
  bool open = true;
  while (open && !run.reached) {
    const int left = kFirstFrameTimeoutMs - static_cast<int>(msSince(start));
    if (left <= 0) break;
    pollfd p{ends[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    const double at = msSince(start);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      open = false;
      break;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
      Line line{at, pending.substr(0, newline)};
      pending.erase(0, newline + 1);
      if (line.text.find(kFirstFrameLine) != std::string::npos) {
        run.reached = true;
        run.firstFrameMs = at;
      }
      run.lines.push_back(std::move(line));
      if (run.reached) break;
    }
  }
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

// ---- the signed-in state

// The local cloud stand-in on kStandinPort with its database in `folder`, or none when it
// cannot listen there (another one already does, say).
struct Standin {
  pid_t pid = -1;
};

Standin startStandin(const QString& folder) {
  const std::string log = QDir(folder).filePath(QStringLiteral("standin.log")).toStdString();
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) die("cannot write the stand-in's log");
  const std::string db = QDir(folder).filePath(QStringLiteral("standin.db")).toStdString();
  const pid_t pid = spawn({ZENTU_CLOUD_STANDIN_PATH, "--host", "127.0.0.1", "--port", std::to_string(kStandinPort),
                           "--db", db, "--pbkdf2-iterations", "1000"},
                          environmentWith({}, {}), logFd);
  close(logFd);
  const auto start = Steady::now();
  while (msSince(start) < 10'000) {
    QFile file(QString::fromStdString(log));
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains("listening on")) return Standin{pid};
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return Standin{};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return Standin{};
}

void stopStandin(Standin& standin) {
  if (standin.pid <= 0) return;
  kill(standin.pid, SIGTERM);
  waitpid(standin.pid, nullptr, 0);
  standin.pid = -1;
}

// Signs up against the stand-in through the application's own client and returns the session
// as the plain-text session file holds it. Records the account's address in the library, as a
// sign-in in the program does.
QByteArray signUp(const AppFolders& folders) {
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  ApiService api(QStringLiteral("http://127.0.0.1:%1").arg(kStandinPort),
                 []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  MemorySecureStorage storage;
  AuthService auth(api, *db, storage, []() -> QCoro::Task<void> { co_return; }, clock);
  QCoro::waitFor(auth.signUp(QStringLiteral("bench@example.test"), QStringLiteral("first-frame-bench"),
                             QStringLiteral("Bench"), QStringLiteral("User"), false));
  const std::optional<QString> token = QCoro::waitFor(storage.read(AuthService::kTokenKey));
  const std::optional<QString> user = QCoro::waitFor(storage.read(AuthService::kUserKey));
  if (!token || !user) die("the sign-up left no session");
  return encodeSecureMap({{AuthService::kTokenKey, *token}, {AuthService::kUserKey, *user}});
}

// ---- Xvfb

struct Xvfb {
  pid_t pid = -1;
  std::string display;
};

Xvfb startXvfb() {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return {};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe failed");
  const pid_t pid = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                          environmentWith({}, {}), -1, ends[1]);
  close(ends[1]);
  std::string number;
  const auto start = Steady::now();
  char c = 0;
  while (msSince(start) < 10'000) {
    pollfd p{ends[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(ends[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(ends[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return Xvfb{pid, ':' + number};
}

void stopXvfb(Xvfb& xvfb) {
  if (xvfb.pid <= 0) return;
  kill(xvfb.pid, SIGTERM);
  waitpid(xvfb.pid, nullptr, 0);
  xvfb.pid = -1;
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

std::map<std::string, std::string> folderEnvironment(const QString& root) {
  const auto path = [&](const char* name) { return QDir(root).filePath(QString::fromLatin1(name)).toStdString(); };
  return {{"HOME", path("home")},
          {"XDG_DATA_HOME", path("data")},
          {"XDG_CONFIG_HOME", path("config")},
          {"XDG_CACHE_HOME", path("cache")},
          {"XDG_RUNTIME_DIR", path("run")}};
}

void makeFolders(const QString& root) {
  for (const char* name : {"home", "data", "config", "cache", "run"}) {
    QDir().mkpath(QDir(root).filePath(QString::fromLatin1(name)));
  }
  QFile::setPermissions(QDir(root).filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

Run measure(const State& state, const Platform& platform) {
  std::map<std::string, std::string> replaced = platform.environment;
  if (!state.root.isEmpty()) {
    for (const auto& [name, value] : folderEnvironment(state.root)) replaced[name] = value;
  }
  if (!state.session.isEmpty()) {
    const AppFolders folders(QDir(state.root).filePath(QStringLiteral("data")));
    QFile file(QDir(folders.appFolder()).filePath(QStringLiteral("auth.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(state.session) != state.session.size()) {
      die("cannot write the session file");
    }
  }
  const std::set<std::string> removed{"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                                      "QT_QPA_PLATFORM"};
  Run run = timeStart(state.program, environmentWith(replaced, removed));
  if (!run.reached) {
    std::fprintf(stderr, "first_frame_bench: %s (%s): no first frame within %d ms; its output:\n", state.name.c_str(),
                 platform.name.c_str(), kFirstFrameTimeoutMs);
    for (const Line& line : run.lines) std::fprintf(stderr, "  %s\n", line.text.c_str());
    std::exit(EXIT_FAILURE);
  }
  if (!state.expectedGate.empty()) {
    const bool shown = std::any_of(run.lines.begin(), run.lines.end(), [&](const Line& line) {
      return line.text == "[gate] " + state.expectedGate;
    });
    if (!shown) {
      std::fprintf(stderr, "first_frame_bench: %s (%s): not on the %s; its output:\n", state.name.c_str(),
                   platform.name.c_str(), state.expectedGate.c_str());
      for (const Line& line : run.lines) std::fprintf(stderr, "  %s\n", line.text.c_str());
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

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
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

  Standin standin = startStandin(base);
  QByteArray session;
  if (standin.pid > 0) {
    session = signUp(libraryFolders);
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
          for (const Line& line : run.lines) {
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
