// SPDX-License-Identifier: GPL-3.0-or-later
// A bulk cloud sync of a large library to the local stand-in over loopback: its time, its commits
// and the program's peak memory growth during the run (VmHWM after the run less VmRSS before it,
// the peak reset first), at 1,000 and 10,000 items, so that growth that follows the library's size
// shows. Each item carries a 768-value embedding and a 24 KiB display thumbnail, as real rows do.
// The library is built, closed and opened anew before the run, its building's freed heap given
// back, so that the run starts as after a start: cold page cache, no heap it can reuse. The
// reference, measured in the same run and from the library opened anew as well: building the same
// rows without sending them. Goal: memory flat, under 100 MB of growth whatever the size (the
// candidates are queried batch by batch).
//
// Usage: cloud_sync_bench [ITEMS...]   (default: 1000 10000)

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "bench/support/process_memory.h"
#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/sqlite_commit_counter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

using namespace zentu;
using zentu::bench::resetPeak;
using zentu::bench::statusKiB;

constexpr double kGoalMiB = 100;

// The stand-in's account and a client signed in to it.
struct Cloud {
  zentu::testing::CloudStandinProcess standin;
  QString session;
  ApiService api{standin.baseUrl(),
                 [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(session); }};

  Cloud() {
    session = zentu::testing::awaitTask(api.registerAccount(QStringLiteral("bench@example.org"), QStringLiteral("Be"),
                                                            QStringLiteral("Nch"), false, QStringLiteral("long enough 1")))
                  .token;
    zentu::testing::awaitTask(api.enableCloud());
  }
};

// A library as a start finds it: opened anew on its file, with a cold page cache.
struct OpenLibrary {
  std::unique_ptr<DatabaseService> db;
  std::unique_ptr<ThumbnailService> thumbnails;
};

OpenLibrary openLibrary(const QDir& root, const Clock& clock) {
  return OpenLibrary{
      DatabaseService::_openAtSync(root.filePath(QStringLiteral("zentu.db")), clock),
      std::make_unique<ThumbnailService>(root.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock)};
}

// Writes the library's file and thumbnails, then closes it.
void buildLibrary(const QDir& root, const Clock& clock, int items) {
  const std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(root.filePath(QStringLiteral("zentu.db")), clock);
  const QString folder = root.filePath(QStringLiteral("photos"));
  db->insertScanFolder(ScanFolder{std::nullopt, folder, 1, std::nullopt, false, true});
  QDir().mkpath(root.filePath(QStringLiteral("thumbnails")));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  const QString model = db->getActiveModelId();
  db->runInTransaction([&] {
    for (int n = 0; n < items; ++n) {
      MediaItem item;
      item.fileHash = QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
      item.filePath = folder + QStringLiteral("/IMG_%1.jpg").arg(n);
      item.mediaType = QStringLiteral("image");
      item.indexedAt = 1'700'000'000;
      item.metadata.dateTaken = 1'600'000'000 + n;
      item.metadata.fileExtension = QStringLiteral("jpg");
      item.thumbnailPath = root.filePath(QStringLiteral("thumbnails/%1.jpg").arg(item.fileHash));
      QByteArray bytes(24 * 1024, '\0');
      for (char& byte : bytes) byte = static_cast<char>(random());
      QFile file(*item.thumbnailPath);
      if (file.open(QIODevice::WriteOnly)) file.write(bytes);
      const qint64 id = db->insertMedia(item);
      std::vector<float> vector(768);
      for (float& v : vector) v = value(random);
      db->upsertEmbedding(EmbeddingRecord{id, model, 0, std::move(vector), 1});
    }
  });
}

// The heap that what was closed before gave back goes back to the system, so that a pass reusing
// it is not measured as growing less than it does.
void giveBackFreedHeap() { malloc_trim(0); }

// A pass's peak memory growth: VmHWM after it less VmRSS before it, the peak reset first.
struct Peak {
  qint64 beforeKiB = statusKiB("VmRSS:");
  Peak() { resetPeak(); }
  double growthMiB() const { return static_cast<double>(statusKiB("VmHWM:") - beforeKiB) / 1024.0; }
};

void measure(int items) {
  Cloud cloud;
  QTemporaryDir dir;
  const QDir root(dir.path());
  SystemClock clock;
  QtTimerSource timers;
  buildLibrary(root, clock, items);

  // The sync, from the library opened anew.
  giveBackFreedHeap();
  const zentu::testing::SqliteCommitCounter commits;
  OpenLibrary library = openLibrary(root, clock);
  auto sync = std::make_unique<CloudSyncService>(cloud.api, nullptr, *library.db, *library.thumbnails, nullptr, timers);
  sync->setCloudEnabled(true);
  sync->cancelPendingM12Sync();
  const Peak syncPeak;
  const long long commitsBefore = commits.commits();
  QElapsedTimer took;
  took.start();
  const CloudSyncRunResult result = zentu::testing::awaitTask(sync->run());
  const double syncMs = static_cast<double>(took.elapsed());
  const double syncGrowthMiB = syncPeak.growthMiB();
  const long long syncCommits = commits.commits() - commitsBefore;
  library.db->resetCloudSyncStatus();
  sync.reset();
  library = {};

  // The reference: every row built, none sent, from the library opened anew as well.
  giveBackFreedHeap();
  library = openLibrary(root, clock);
  CloudSyncService builder(cloud.api, nullptr, *library.db, *library.thumbnails, nullptr, timers);
  const Peak buildPeak;
  took.restart();
  qint64 built = 0;
  for (const MediaItem& item : library.db->getMediaNotSyncedToCloud(items)) {
    const CloudMediaRowOrSkip row = zentu::testing::awaitTask(builder.buildRowFor(item));
    built += std::holds_alternative<model_json::Json>(row) ? 1 : 0;
  }
  const double buildMs = static_cast<double>(took.elapsed());
  const double buildGrowthMiB = buildPeak.growthMiB();

  std::printf("%6d items  sync %8.0f ms (%5.2f ms/item, synced %lld, failed %lld, %lld commits)  peak growth %6.1f MiB "
              "%s  reference: building the rows alone %8.0f ms (%lld rows), peak growth %6.1f MiB\n",
              items, syncMs, syncMs / items, static_cast<long long>(result.counts.synced),
              static_cast<long long>(result.counts.failed), syncCommits, syncGrowthMiB,
              syncGrowthMiB < kGoalMiB ? "(goal met)" : "(OVER GOAL)", buildMs, static_cast<long long>(built),
              buildGrowthMiB);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000};
  std::printf("cloud sync to the stand-in over loopback (goal: peak growth under %.0f MiB, flat)\n", kGoalMiB);
  for (const int items : sizes) measure(items);
  return 0;
}
