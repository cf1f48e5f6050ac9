// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program at the user's scale, measured from outside. The library is either
//   - real: small JPEG files on disk in nested folders, indexed once by the real program's own
//     first scan (100,000 by default, or PHOTOS), whose stalls are reported too; or
//   - made (--made ITEMS): a library of ITEMS items (a million, say) written by the program's own
//     store code as a long-settled library holds it, every row pointing at a real file that
//     matches it, each item with its search vector of 768 values, a caption, a camera, places,
//     faces and people, trips (bench/support/synthetic_library.h); nothing is indexed.
// Then the real program (zentu) is started on it as a child process with private folders and
// watched (three minutes by default: the drive takes about two):
//   - time to its first frame: the later of its window becoming viewable on the X server and
//     the program's own word that the first frame is drawn;
//   - the longest stall of its UI thread (a slice of its event loop over 50 ms) that began after
//     the first frame (goal: none) and the longest that began before it, from the program's own
//     watchdog (a thread of its own, in builds made with it), which also sees a stall that never
//     ends: one still running when the watch ends is reported as a hang, never waited on; every
//     stall over 50 ms is listed with when it began and the top of its stack;
//   - while watched on Xvfb, after the first frame, clicks and typing open each page (Settings,
//     People, the Assistant, Help, Home, a photo's details, a place and a trip) and run
//     searches a few seconds apart; the longest stall that began after each input is reported
//     beside it, with its top frames. Each category menu's filter field (People, Locations,
//     Trips) and "Clear filters" are read on the screen: one not found, or a watch that ends
//     before the last input, fails the run instead of a click at a guess;
//   - the watcher's start-up catch-up, from its own log lines;
//   - its peak memory (the largest resident set, VmHWM);
//   - with --made, plain-language searches through zentu_mcp on the same library afterwards.
// Next to each, a reference from the same run: the same program started on an empty library
// (a new user on the consent screen) and watched as long, and for the catch-up a plain walk of
// the same tree that reads each file's size and time, the least a catch-up has to do.
//
// The real photos are one small JPEG written 100,000 times (or PHOTOS times), each copy with its
// own comment segment (so each has its own hash) and its own modification time, in 1,000 folders
// three levels deep. They and the indexed library are kept in ZENTU_BENCH_CACHE_DIR (under the
// build folder) and reused by later runs; delete that folder to start again. A made library is
// written to FOLDER (--dir, the build folder's cache by default) and kept there for another run
// (remade with --remake); delete it when done. The start is signed in (Home with its recents)
// to a local cloud stand-in of this run's own, on a free port that the sign-up records in the
// library for the program. Starts run under Xvfb when it is installed, on the offscreen platform
// otherwise; --screenshots FOLDER keeps a picture of the screen after each input.
//
// A program that ends by itself during its watch is reported with its last lines; --output FILE
// keeps all that the watched library start wrote.
//
// Usage: whole_program_bench [--made ITEMS] [--dir FOLDER] [--remake] [--screenshots FOLDER]
//                            [--output FILE] [SECONDS [PHOTOS]]
// (how long each start is watched, 180 s by default; how many real photos, 100,000 by default)

#include "app/models/scan_folder.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "bench/support/bench_photos.h"
#include "bench/support/mcp_searches.h"
#include "bench/support/process_memory.h"
#include "bench/support/program_runs.h"
#include "bench/support/sample_photos.h"
#include "bench/support/synthetic_library.h"
#include "bench/support/ui_stalls.h"
#include "bench/support/window_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kDefaultPhotos = 100'000;
constexpr double kIndexingLimitMs = 4.0 * 3600 * 1000;
const char* const kFirstFrameLine = "[boot] first frame";
constexpr int kMadeOwnFiles = 500;  // the newest items of a made library, with files of their own
const QString kMadeVersion = QStringLiteral("v4");  // bump when synthetic_library.cpp changes
const std::vector<std::string> kMcpQueries{"sunny beach",         "photos from 2019",       "Person 2 in Town 5",
                                           "videos of the sea",   "beach last summer",      "trip to Town 7",
                                           "pictures of Person 4", "sunset in July",        "photos from 2018 in Portugal",
                                           "a dog in the park"};
constexpr int kMcpRounds = 3;

// Bump when the photos or the way they are indexed change, so that a kept library is remade.
const QString kFixtureVersion = QStringLiteral("v2");

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "whole_program_bench: %s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

std::string withThousands(long long value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > (value < 0 ? 1 : 0); at -= 3) digits.insert(at, ",");
  return digits;
}

// ---- runs of the program

struct Start {
  QString root;        // holds home/, data/, config/, cache/ and run/
  std::string platform;
  std::map<std::string, std::string> environment;
};

struct Watched {
  std::vector<OutputLine> lines;
  std::optional<double> firstFrameMs;  // the program's own line
  std::optional<double> viewableMs;    // its window on the X server
  std::vector<DriverInput> inputs;
  std::size_t plannedInputs = 0;             // 0: the window was not driven
  std::vector<std::string> driverFailures;  // what the driver did not find on the screen
  std::vector<UiStall> stalls;
  double peakMiB = -1;
  bool stopped = false;  // `until` said so before the time ran out
  std::string ending;    // how the program ended by itself before the watch did; empty: it did not
};

// Starts the program and reads its output for `limitMs`, or until `until` is true of a line;
// then takes its peak memory and ends it. On an X server, its window is watched for when it
// becomes viewable and, when `drive`, driven by input after the first frame (with a picture of
// the screen after each input in `screenshots`, when named).
Watched watch(const Start& start, double limitMs, const std::function<bool(const OutputLine&)>& until = {},
              bool drive = false, const QString& screenshots = {}) {
  std::map<std::string, std::string> replaced = start.environment;
  for (const auto& [name, value] : folderEnvironment(start.root)) replaced[name] = value;
  const std::set<std::string> removed{"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                                      "QT_QPA_PLATFORM"};
  const std::vector<std::string> environment = environmentWith(replaced, removed);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe failed");
  const auto started = Steady::now();
  const pid_t pid = spawnProgram({ZENTU_HOST_PATH}, environment, ends[1]);
  close(ends[1]);
  std::optional<WindowDriver> driver;
  if (start.environment.count("DISPLAY") != 0) driver.emplace(environment, pid, started, drive, screenshots.toStdString());
  Watched watched;
  const bool open = readLines(ends[0], started, limitMs, [&](const OutputLine& line) {
    watched.lines.push_back(line);
    if (!watched.firstFrameMs && line.text.find(kFirstFrameLine) != std::string::npos) {
      watched.firstFrameMs = line.ms;
      if (driver) driver->firstFrameSeen();
    }
    if (until && until(line)) {
      watched.stopped = true;
      return false;
    }
    return true;
  });
  const double endMs = msSince(started);
  if (!watchdogWatched(watched.lines)) die("the program did not start its UI watchdog (a build without it?)");
  watched.stalls = uiStallsOf(watched.lines, endMs);
  if (driver) {
    watched.viewableMs = driver->viewableMs();
    watched.inputs = driver->inputs();
    watched.plannedInputs = driver->plannedInputs();
    watched.driverFailures = driver->failures();
    driver.reset();
  }
  watched.peakMiB = peakResidentMiB(pid);
  // A program that closed its output before the watch ended has ended, or is ending, by itself.
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; !open && ended == 0 && tries < 100; ++tries) {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == pid) {
    watched.ending = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                         : "exited with status " + std::to_string(WEXITSTATUS(status));
  } else {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  if (open && !drainUntilEof(ends[0], 10'000)) std::fprintf(stderr, "whole_program_bench: the splash outlived the host\n");
  close(ends[0]);
  return watched;
}

// What a watched start showed.
struct Figures {
  std::optional<double> firstFrameMs;
  std::optional<UiStall> longestBefore;  // began before the first frame
  std::optional<UiStall> longestAfter;
  int stallsAfter = 0;  // over 50 ms, begun after the first frame
  // Each input and the longest stall that began after it and before the next.
  std::vector<std::pair<DriverInput, std::optional<UiStall>>> inputs;
  std::optional<double> catchUpStartedMs;
  std::optional<double> catchUpDoneMs;
  std::optional<long long> catchUpReportedMs;
  double peakMiB = -1;
};

Figures figuresOf(const Watched& watched) {
  static const std::regex catchUpDone(R"(\[watcher\] catch-up done in (\d+) ms)");
  Figures figures;
  // The window is there for the user once the server shows it and the program has drawn it.
  figures.firstFrameMs = watched.firstFrameMs;
  if (figures.firstFrameMs && watched.viewableMs) {
    figures.firstFrameMs = std::max(*figures.firstFrameMs, *watched.viewableMs);
  }
  figures.peakMiB = watched.peakMiB;
  const double frameMs = figures.firstFrameMs.value_or(std::numeric_limits<double>::infinity());
  const double endMs = std::numeric_limits<double>::infinity();
  figures.longestBefore = longestStall(watched.stalls, 0, frameMs);
  figures.longestAfter = longestStall(watched.stalls, frameMs, endMs);
  for (const UiStall& stall : watched.stalls) {
    if (stall.beganMs >= frameMs) ++figures.stallsAfter;
  }
  for (size_t i = 0; i < watched.inputs.size(); ++i) {
    const double until = i + 1 < watched.inputs.size() ? watched.inputs[i + 1].ms : endMs;
    figures.inputs.emplace_back(watched.inputs[i], longestStall(watched.stalls, watched.inputs[i].ms, until));
  }
  for (const OutputLine& line : watched.lines) {
    std::smatch match;
    if (line.text.rfind("[watcher] catch-up of", 0) == 0) {
      figures.catchUpStartedMs = line.ms;
    } else if (std::regex_search(line.text, match, catchUpDone)) {
      figures.catchUpDoneMs = line.ms;
      figures.catchUpReportedMs = std::stoll(match[1]);
    }
  }
  return figures;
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

// Whether the library's folders have had their first scan, read while the program runs.
bool firstScansDone(const QString& root) {
  const AppFolders folders(QDir(root).filePath(QStringLiteral("data")));
  sqlite3* db = nullptr;
  bool done = false;
  if (sqlite3_open_v2(QFile::encodeName(folders.databasePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(db, 5'000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM scan_folders WHERE initial_scan_complete = 0", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      done = sqlite3_column_int64(statement, 0) == 0;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return done;
}

qint64 countMedia(const QString& root) {
  const AppFolders folders(QDir(root).filePath(QStringLiteral("data")));
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(folders.databasePath(), clock);
  return db->countMedia();
}

// Indexes the photos by the program's own first scan: starts it on the prepared library and
// ends it once the scan is done (the indexer's policy pass follows it) and recorded.
void indexLibrary(const Start& start, int photos) {
  bool resumed = false;
  const auto began = Steady::now();
  const Watched watched = watch(start, kIndexingLimitMs, [&](const OutputLine& line) {
    if (line.text.find("[indexer] scan failed") != std::string::npos) die("the first scan failed: " + line.text);
    if (line.text.find("[indexer] resuming the interrupted first scan") != std::string::npos) resumed = true;
    return resumed && line.text.find("[indexer] policy=") != std::string::npos && firstScansDone(start.root);
  });
  if (!watched.stopped) {
    for (const OutputLine& line : watched.lines) std::fprintf(stderr, "  %s\n", line.text.c_str());
    die("the program's first scan did not finish");
  }
  const double seconds = msSince(began) / 1000.0;
  const qint64 indexed = countMedia(start.root);
  if (indexed != photos) die("the first scan indexed " + std::to_string(indexed) + " of the photos");
  std::printf("setup: indexed by the program's first scan in %.0f s (%.0f files/s), peak memory %.0f MiB\n", seconds,
              photos / seconds, watched.peakMiB);
  const std::optional<UiStall> longest = longestStall(watched.stalls, 0, std::numeric_limits<double>::infinity());
  std::printf("setup: the indexing run's UI-thread stalls over 50 ms: %zu, the longest %s%s%s\n", watched.stalls.size(),
              stallText(longest).c_str(), longest ? " at " : "", longest ? topFrames(longest->stack, 3).c_str() : "");
}

// The least a catch-up has to do: every photo's size and modification time, in milliseconds.
double walkTree(const QString& photos, int count) {
  const auto began = Steady::now();
  int files = 0;
  QDirIterator it(photos, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    if (info.size() > 0 && info.lastModified().isValid()) ++files;
  }
  if (files != count) die("the walk found " + std::to_string(files) + " photos");
  return msSince(began);
}

std::string msText(const std::optional<double>& value) {
  return value ? withThousands(std::llround(*value)) + " ms" : "none";
}


// What the command line asks.
struct Options {
  double watchMs = 180'000;
  int photos = kDefaultPhotos;
  std::optional<int> made;  // items of a made library
  QString dir;
  bool remake = false;
  QString screenshots;
  QString output;  // where the watched library start's output goes, when named
};

Options parseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--made" && hasValue) {
      options.made = std::max(kMadeOwnFiles, std::atoi(argv[++i]));
    } else if (argument == "--dir" && hasValue) {
      options.dir = QString::fromLocal8Bit(argv[++i]);
    } else if (argument == "--screenshots" && hasValue) {
      options.screenshots = QString::fromLocal8Bit(argv[++i]);
    } else if (argument == "--output" && hasValue) {
      options.output = QString::fromLocal8Bit(argv[++i]);
    } else if (argument == "--remake") {
      options.remake = true;
    } else if (argument.rfind("--", 0) == 0) {
      die("unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }
  if (!positional.empty()) options.watchMs = std::max(10, std::atoi(positional[0].c_str())) * 1000.0;
  if (positional.size() > 1) options.photos = std::max(1000, std::atoi(positional[1].c_str()));
  return options;
}

// The library a start is watched on: its root (home/, data/, ...) and the folder it watches.
struct Library {
  QString root;
  QString photos;
  int items = 0;
  std::string kind;
};

// Real photos indexed by the program's own first scan, kept for later runs.
Library indexedLibrary(const Options& options) {
  const int count = options.photos;
  // Each size keeps its own photos and library.
  const QString cache = QDir(QStringLiteral(ZENTU_BENCH_CACHE_DIR))
                            .filePath(count == kDefaultPhotos ? QStringLiteral("whole_program")
                                                              : QStringLiteral("whole_program-%1").arg(count));
  const QString photos = QDir(cache).filePath(QStringLiteral("photos-") + kFixtureVersion);
  const QString photosDone = photos + QStringLiteral(".complete");
  const QString libraryRoot = QDir(cache).filePath(QStringLiteral("library-") + kFixtureVersion);
  const QString libraryDone = libraryRoot + QStringLiteral(".indexed");
  QDir().mkpath(cache);
  if (!QFileInfo::exists(photosDone)) {
    QFile::remove(libraryDone);
    const auto began = Steady::now();
    writeSmallPhotos(photos, count);
    QFile(photosDone).open(QIODevice::WriteOnly);
    std::printf("setup: %s JPEG files written in %.1f s to %s\n", withThousands(count).c_str(),
                msSince(began) / 1000.0, photos.toUtf8().constData());
  } else {
    std::printf("setup: the photos kept in %s\n", photos.toUtf8().constData());
  }
  const Start indexing{libraryRoot, "offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}};
  if (!QFileInfo::exists(libraryDone)) {
    prepareLibrary(libraryRoot, photos);
    indexLibrary(indexing, count);
    QFile(libraryDone).open(QIODevice::WriteOnly);
  } else {
    std::printf("setup: the library kept in %s (already started on; delete it to index again)\n",
                libraryRoot.toUtf8().constData());
  }
  return Library{libraryRoot, photos, count, "photos indexed by the program"};
}

// A library written by the store code (synthetic_library.h), kept for later runs.
Library madeLibrary(const Options& options) {
  const int items = *options.made;
  const QString dir = options.dir.isEmpty()
                          ? QDir(QStringLiteral(ZENTU_BENCH_CACHE_DIR)).filePath(QStringLiteral("whole_program-made"))
                          : options.dir;
  const QString base = QDir(dir).filePath(QStringLiteral("made-%1-%2").arg(items).arg(kMadeVersion));
  const QString done = base + QStringLiteral(".complete");
  const Library library{QDir(base).filePath(QStringLiteral("library")), QDir(base).filePath(QStringLiteral("photos")),
                        items, "items in a made library"};
  if (options.remake || !QFileInfo::exists(done)) {
    QFile::remove(done);
    QDir(base).removeRecursively();
    makeFolders(library.root);
    const auto began = Steady::now();
    synthetic_library::make(
        synthetic_library::Layout{library.photos, QDir(base).filePath(QStringLiteral("shared")),
                                  QDir(library.root).filePath(QStringLiteral("data")),
                                  QStringLiteral(ZENTU_TEXT_MODEL_FILE), items, kMadeOwnFiles},
        [](const std::string& message) { die(message); });
    QFile(done).open(QIODevice::WriteOnly);
    std::printf("setup: made in %.0f s\n", msSince(began) / 1000.0);
  } else {
    std::printf("setup: the made library kept in %s (--remake to make it again)\n", base.toUtf8().constData());
  }
  return library;
}

// Every stall over 50 ms of a watched start, when it began (from the start and from the first
// frame), how long, and the top of its stack.
void printStalls(const Watched& watched, const Figures& figures) {
  std::printf("\nevery UI-thread stall over 50 ms (began after the start / after the first frame, length, top of the stack):\n");
  if (watched.stalls.empty()) std::printf("  none\n");
  const double frameMs = figures.firstFrameMs.value_or(std::numeric_limits<double>::quiet_NaN());
  for (const UiStall& stall : watched.stalls) {
    std::printf("  %9s ms / %+9.0f ms  %-14s %s\n", withThousands(std::llround(stall.beganMs)).c_str(),
                stall.beganMs - frameMs, stallText(stall).c_str(), topFrames(stall.stack, 3).c_str());
  }
}

void printMcpSearches(const McpSearches& searches, int items) {
  std::printf("\nzentu_mcp on the same library afterwards (%s items):\n", withThousands(items).c_str());
  std::printf("  start-up to the answer of initialize: %.0f ms\n", searches.startupMs);
  std::printf("  first search (loads the search index, starts the text model): %.0f ms\n", searches.firstSearchMs);
  if (!searches.searchMs.empty()) {
    std::vector<double> sorted = searches.searchMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %zu searches after it: median %.1f ms, worst %.1f ms (goal: median under 50 ms, worst under 150 ms)\n",
                sorted.size(), sorted[sorted.size() / 2], sorted.back());
  }
  std::printf("  peak memory of zentu_mcp: %.0f MiB\n", searches.peakMiB);
  if (searches.failures > 0) {
    std::printf("  %d search(es) FAILED, the first: %s\n", searches.failures, searches.firstFailure.c_str());
  }
}

int run(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const double watchMs = options.watchMs;
  std::printf("load average at the start: %s (%u cores)\n", loadAverage().c_str(), std::thread::hardware_concurrency());
  const Library library = options.made ? madeLibrary(options) : indexedLibrary(options);
  const int count = library.items;

  QTemporaryDir temporary;
  if (!temporary.isValid()) die("no temporary folder");
  const QString emptyRoot = QDir(temporary.path()).filePath(QStringLiteral("empty"));
  makeFolders(emptyRoot);

  Standin standin = startStandin(ZENTU_CLOUD_STANDIN_PATH, temporary.path());
  const QString data = QDir(library.root).filePath(QStringLiteral("data"));
  writeSession(data, signUp(AppFolders(data), standin));
  const std::string state = "signed in (Home with recents)";
  Xvfb xvfb = startXvfb();
  std::string platform = "offscreen";
  std::map<std::string, std::string> environment{{"QT_QPA_PLATFORM", "offscreen"}};
  if (xvfb.pid > 0) {
    platform = "Xvfb";
    environment = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", xvfb.display}};
  }

  const std::string items = withThousands(count) + " " + library.kind;
  std::printf("watching each start for %.0f s on %s; %s, %s\n", watchMs / 1000.0, platform.c_str(), items.c_str(),
              state.c_str());
  std::fflush(stdout);
  const Figures reference = figuresOf(watch(Start{emptyRoot, platform, environment}, watchMs));
  const Watched watchedLibrary =
      watch(Start{library.root, platform, environment}, watchMs, {}, true, options.screenshots);
  const Figures figures = figuresOf(watchedLibrary);
  if (!options.output.isEmpty()) {
    QFile output(options.output);
    if (output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      for (const OutputLine& line : watchedLibrary.lines) {
        output.write(QByteArray::number(std::llround(line.ms)) + " ms  " + QByteArray::fromStdString(line.text) + "\n");
      }
    }
  }
  const double walkMs = walkTree(library.photos, count);
  stopXvfb(xvfb);
  stopStandin(standin);

  const std::string column = withThousands(count) + " items";
  std::printf("\n%-48s %22s %22s\n", "", column.c_str(), "empty library (ref.)");
  std::printf("%-48s %22s %22s\n", "time to first frame", msText(figures.firstFrameMs).c_str(),
              msText(reference.firstFrameMs).c_str());
  std::printf("%-48s %22s %22s\n", "longest UI-thread stall after it (goal 50 ms)",
              stallText(figures.longestAfter).c_str(), stallText(reference.longestAfter).c_str());
  std::printf("%-48s %22d %22d\n", "  stalls over 50 ms after it", figures.stallsAfter, reference.stallsAfter);
  std::printf("%-48s %22s %22s\n", "longest UI-thread stall before it", stallText(figures.longestBefore).c_str(),
              stallText(reference.longestBefore).c_str());
  std::printf("%-48s %19.0f MiB %19.0f MiB\n", "peak memory (largest resident set)", figures.peakMiB, reference.peakMiB);
  for (const auto& [input, stall] : figures.inputs) {
    std::printf("  after %-40s %22s %22s\n", input.name.c_str(), stallText(stall).c_str(), "");
    if (stall) std::printf("      %s\n", topFrames(stall->stack, 3).c_str());
  }
  if (figures.longestAfter) std::printf("longest after the first frame: %s\n", topFrames(figures.longestAfter->stack, 3).c_str());
  if (figures.longestBefore) std::printf("longest before it: %s\n", topFrames(figures.longestBefore->stack, 3).c_str());
  if (figures.catchUpReportedMs) {
    std::printf("watcher catch-up: %s ms by the program's count, from %s to %s after the start\n",
                withThousands(*figures.catchUpReportedMs).c_str(), msText(figures.catchUpStartedMs).c_str(),
                msText(figures.catchUpDoneMs).c_str());
  } else if (figures.catchUpStartedMs) {
    std::printf("watcher catch-up: started %s after the start, not done within %.0f s\n",
                msText(figures.catchUpStartedMs).c_str(), watchMs / 1000.0);
  } else {
    std::printf("watcher catch-up: not started within %.0f s\n", watchMs / 1000.0);
  }
  std::printf("reference: walking the same tree for each file's size and time, %s ms\n",
              withThousands(std::llround(walkMs)).c_str());
  if (!watchedLibrary.ending.empty()) {
    std::printf("THE PROGRAM ENDED BY ITSELF during the watch (%s) %s after the start; its last lines:\n",
                watchedLibrary.ending.c_str(),
                watchedLibrary.lines.empty() ? "?" : msText(watchedLibrary.lines.back().ms).c_str());
    const size_t from = watchedLibrary.lines.size() > 15 ? watchedLibrary.lines.size() - 15 : 0;
    for (size_t i = from; i < watchedLibrary.lines.size(); ++i) {
      std::printf("  %s\n", watchedLibrary.lines[i].text.substr(0, 400).c_str());
    }
  }
  printStalls(watchedLibrary, figures);
  std::fflush(stdout);

  if (options.made) {
    std::map<std::string, std::string> mcpEnvironment = folderEnvironment(library.root);
    mcpEnvironment["QT_QPA_PLATFORM"] = "offscreen";
    printMcpSearches(searchThroughMcp(ZENTU_MCP_PROGRAM,
                                      environmentWith(mcpEnvironment, {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"}),
                                      kMcpQueries, kMcpRounds),
                     count);
  }
  std::printf("\nload average at the end: %s\n", loadAverage().c_str());
  // A drive that missed a menu or stopped short measured less than it claims: the run fails.
  bool driven = true;
  if (platform == "Xvfb") {
    for (const std::string& failure : watchedLibrary.driverFailures) {
      std::printf("THE WINDOW DRIVER FAILED: it %s\n", failure.c_str());
    }
    if (watchedLibrary.plannedInputs == 0) {
      std::printf("THE WINDOW DRIVER FAILED: it gave no input (no first frame, or no window)\n");
    } else if (watchedLibrary.inputs.size() < watchedLibrary.plannedInputs) {
      std::printf("THE WINDOW DRIVER FAILED: it gave %zu of its %zu inputs before the watch ended (watch longer)\n",
                  watchedLibrary.inputs.size(), watchedLibrary.plannedInputs);
    }
    driven = watchedLibrary.driverFailures.empty() && watchedLibrary.plannedInputs > 0 &&
             watchedLibrary.inputs.size() == watchedLibrary.plannedInputs;
    std::printf("inputs given: %zu of %zu\n", watchedLibrary.inputs.size(), watchedLibrary.plannedInputs);
  }
  const bool withinGoal = figures.firstFrameMs && !figures.longestAfter;
  std::printf("%s\n", !driven ? "DRIVE FAILED" : withinGoal ? "within the goal" : "OVER THE GOAL");
  return withinGoal && driven ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    die(error.what());
  }
}
