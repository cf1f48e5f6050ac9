// SPDX-License-Identifier: GPL-3.0-or-later
// Time to a visible window when the program starts on a large library one version older than
// this build, whose update (the kept counts per part of the library) counts every row, and the
// UI thread's longest slice meanwhile.
//
// The real program (zentu) starts as a child process on the offscreen platform with private XDG
// folders, on a copy of the library taken back one version; its output lines are timed as they
// arrive, until the screens' first frame:
//   "[boot] the library update is on screen": the window, saying the library is being updated;
//   "[boot] library open at": the open and its update done;
//   "[boot] first frame": the screens;
//   "[watchdog] UI-thread slice": a slice over 50 ms (builds with the watchdog).
// Printed next to the update alone (the open of the same older file in this process), which is
// how long a start that opens on the UI thread shows nothing but the splash. With
// UPDATE_BENCH_BASELINE naming another build's zentu (data/app.so beside it), the same start with
// it too, for a before and after.
//
// Usage: library_update_bench FOLDER [ROWS]
// FOLDER keeps the libraries (library-base.db and library-older.db, reused when there) and the
// program's folders; ROWS is 1,000,000 unless given.

#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "bench/support/program_runs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kRowsPerTransaction = 5'000;
constexpr double kStartLimitMs = 600'000;
// The version before the step that counts every row of the library.
constexpr int kVersionBeforeCounts = 39;

const std::string kUpdateShown = "[boot] the library update is on screen";
const std::string kOpened = "[boot] library open at";
const std::string kFirstFrame = "[boot] first frame";
const std::string kSlice = "[watchdog] UI-thread slice";

// The large library of the other benches (100,000 items with their people, places and trips) at
// this build's version, made once.
void ensureBaseLibrary(const QString& path) {
  const SystemClock clock;
  auto db = DatabaseService::_openAtSync(path, clock);
  // As after an earlier start: the one-time fingerprint pass is done.
  db->setFingerprintBackfillDone();
  if (db->countMedia() == large_library::kMediaRows) return;
  check(db->countMedia() == 0, "the folder holds a library of another size");
  const double ms = elapsedMs([&] {
    large_library::insertFolders(*db);
    large_library::insertPeoplePlacesTripsAndClusters(
        *db, large_library::insertMedia(*db, kRowsPerTransaction, large_library::kMediaRows));
  });
  std::printf("made the library of %d items in %.0f s\n", large_library::kMediaRows, ms / 1000);
}

void removeLibrary(const QString& path) {
  for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(path + suffix);
}

// The base library taken back to the version before the kept counts (that step, which counts every
// row, removed, as a library of that release holds them; the later steps create what they add only
// when it is missing), its items then copied under other
// paths up to `rows` (a whole multiple of 100,000); made once.
void ensureOlderLibrary(const QString& base, const QString& path, int rows) {
  const SystemClock clock;
  if (QFile::exists(path)) {
    auto db = DatabaseService::_openAtSync(path, clock, kVersionBeforeCounts);
    if (db->countMedia() == rows) return;
  }
  constexpr int kBase = large_library::kMediaRows;
  check(rows % kBase == 0, "the items are a whole multiple of 100,000");
  removeLibrary(path);
  check(QFile::copy(base, path), "cannot copy the library");
  auto db = DatabaseService::_openAtSync(path, clock);
  const double ms = elapsedMs([&] {
    db->runInTransaction([&] {
      for (const SqlRow& row :
           db->rawSelect(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                        "'media_part_counts_%'"))) {
        db->rawSelect(QStringLiteral("DROP TRIGGER %1").arg(*row.text(QStringLiteral("name"))));
      }
      db->rawSelect(QStringLiteral("DROP TABLE media_part_counts"));
      db->rawSelect(QStringLiteral("PRAGMA user_version = %1").arg(kVersionBeforeCounts));
    });
    QStringList columns;
    for (const SqlRow& column : db->rawSelect(QStringLiteral("SELECT name FROM pragma_table_info('media')"))) {
      const QString name = *column.text(QStringLiteral("name"));
      if (name != QStringLiteral("id")) columns << name;
    }
    QStringList copied = columns;
    copied.replaceInStrings(QRegularExpression(QStringLiteral("^(file_path|file_hash)$")),
                            QStringLiteral("\\1 || '~' || ?1"));
    for (int copy = 1; copy < rows / kBase; ++copy) {
      db->runInTransaction([&] {
        db->rawSelect(QStringLiteral("INSERT INTO media (%1) SELECT %2 FROM media WHERE id <= ?2")
                          .arg(columns.join(u','), copied.join(u',')),
                      {qint64{copy}, qint64{kBase}});
      });
    }
    db->rawSelect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  });
  check(db->countMedia() == rows, "the copies made the library's size");
  std::printf("made the library of %d items one version back in %.0f s\n", rows, ms / 1000);
}

// A copy of the older library where a start opens it.
void copyLibrary(const QString& from, const QString& to) {
  removeLibrary(to);
  QDir().mkpath(QFileInfo(to).absolutePath());
  check(QFile::copy(from, to), "cannot copy the library");
}

struct Start {
  std::optional<double> updateShownMs;
  std::optional<double> openedMs;
  std::optional<double> firstFrameMs;
  // UI-thread slices over 50 ms while the library opened, and after it until the screens.
  int slicesWhileOpening = 0;
  int slicesAfter = 0;
  std::vector<std::string> sliceLines;
};

Start timeStart(const std::string& program, const QString& root) {
  std::map<std::string, std::string> replaced = folderEnvironment(root);
  replaced["QT_QPA_PLATFORM"] = "offscreen";
  const std::set<std::string> removed{"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"};
  int ends[2];
  check(pipe2(ends, O_CLOEXEC) == 0, "pipe failed");
  Start start;
  const auto began = Steady::now();
  const pid_t pid = spawnProgram({program}, environmentWith(replaced, removed), ends[1]);
  close(ends[1]);
  readLines(ends[0], began, kStartLimitMs, [&](const OutputLine& line) {
    if (line.text.rfind(kUpdateShown, 0) == 0) start.updateShownMs = line.ms;
    if (line.text.rfind(kOpened, 0) == 0) start.openedMs = line.ms;
    if (line.text.rfind(kSlice, 0) == 0) {
      ++(start.openedMs ? start.slicesAfter : start.slicesWhileOpening);
      start.sliceLines.push_back(line.text.substr(0, 160));
    }
    if (line.text.rfind(kFirstFrame, 0) != 0) return true;
    start.firstFrameMs = line.ms;
    return false;
  });
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  drainUntilEof(ends[0], 10'000);
  close(ends[0]);
  return start;
}

std::string figure(const std::optional<double>& ms) {
  if (!ms) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", *ms);
  return text;
}

void measure(const char* name, const std::string& program, const QString& folder, const QString& older) {
  const QString root = QDir(folder).filePath(QStringLiteral("run"));
  QDir(root).removeRecursively();
  makeFolders(root);
  const AppFolders folders(QDir(root).filePath(QStringLiteral("data")));
  copyLibrary(older, folders.databasePath());
  const Start start = timeStart(program, root);
  std::printf("%s:\n  window on screen: %s (the update page: %s; the library open: %s; the screens: %s)\n"
              "  UI-thread slices over 50 ms: %d while the library opened, %d after it until the screens\n",
              name, figure(start.updateShownMs ? start.updateShownMs : start.firstFrameMs).c_str(),
              figure(start.updateShownMs).c_str(), figure(start.openedMs).c_str(), figure(start.firstFrameMs).c_str(),
              start.slicesWhileOpening, start.slicesAfter);
  for (const std::string& line : start.sliceLines) std::printf("    %s\n", line.c_str());
  std::fflush(stdout);
  QDir(root).removeRecursively();
}

void run(const QString& folder, int rows) {
  QDir().mkpath(folder);
  const QString base = QDir(folder).filePath(QStringLiteral("library-base.db"));
  const QString older = QDir(folder).filePath(QStringLiteral("library-older.db"));
  ensureBaseLibrary(base);
  ensureOlderLibrary(base, older, rows);

  const QString alone = QDir(folder).filePath(QStringLiteral("update-alone.db"));
  copyLibrary(older, alone);
  const SystemClock clock;
  const double updateMs = elapsedMs([&] { (void)DatabaseService::_openAtSync(alone, clock); });
  removeLibrary(alone);
  std::printf("at %d items, one version back:\n  the open with its update alone: %.0f ms\n", rows, updateMs);
  std::fflush(stdout);

  measure("this build", ZENTU_HOST_PATH, folder, older);
  if (const char* baseline = std::getenv("UPDATE_BENCH_BASELINE")) measure("baseline build", baseline, folder, older);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: library_update_bench FOLDER [ROWS]\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const int rows = argc > 2 ? std::atoi(argv[2]) : 1'000'000;
  return runReportingFailures([&] { run(folder, rows); });
}
