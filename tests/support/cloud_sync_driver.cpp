// SPDX-License-Identifier: GPL-3.0-or-later
// A child process for the cloud sync tests: one bulk sync of a library against a stand-in, which
// it can leave half done. Given the library file, the thumbnails folder, the stand-in's address
// and, in ZENTU_TEST_SESSION, a session of its account. With a fourth argument n it prints
// "stopping" as the library begins to commit the n-th batch the cloud accepted and stops itself
// there (SIGSTOP), so that the test kills it after the cloud stored that batch and before the
// library recorded it.

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/timer_source.h"
#include "support/sqlite_commit_counter.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace zentu;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: cloud_sync_driver LIBRARY THUMBNAILS BASE_URL [STOP_AT_BATCH]\n");
    return 2;
  }
  const QString library = QString::fromLocal8Bit(argv[1]);
  const QString thumbnailsFolder = QString::fromLocal8Bit(argv[2]);
  const QString baseUrl = QString::fromLocal8Bit(argv[3]);
  const long long stopAtBatch = argc > 4 ? QByteArray(argv[4]).toLongLong() : -1;
  const QString session = qEnvironmentVariable("ZENTU_TEST_SESSION");

  // Each batch is one commit once the run has begun; the device id is made before that.
  long long runStartedAt = -1;
  const zentu::testing::SqliteCommitCounter commits([&runStartedAt, stopAtBatch](long long number) {
    if (runStartedAt < 0 || number - runStartedAt != stopAtBatch) return;
    std::printf("stopping\n");
    std::fflush(stdout);
    std::raise(SIGSTOP);
  });
  SystemClock clock;
  QtTimerSource timers;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(library, clock);
  db->getOrCreateDeviceId();
  ThumbnailService thumbnails(thumbnailsFolder, defaultHeicDecoder(), clock);
  ApiService api(baseUrl, [session]() -> QCoro::Task<std::optional<QString>> {
    co_return std::optional<QString>(session);
  });
  CloudSyncService sync(api, nullptr, *db, thumbnails, nullptr, timers);
  sync.setCloudEnabled(true);
  sync.cancelPendingM12Sync();

  int exitCode = 1;
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      runStartedAt = commits.commits();
      const CloudSyncRunResult result = co_await sync.run();
      std::printf("synced %lld\n", static_cast<long long>(result.counts.synced));
      exitCode = result.terminated || result.disabled ? 1 : 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "run failed: %s\n", error.what());
    }
    QCoreApplication::exit(exitCode);
  };
  auto running = runner();
  return app.exec();
}
