// SPDX-License-Identifier: GPL-3.0-or-later
// A small program that keeps a library in step with one folder the way the application does:
// the in-process watcher host, the watcher service on real timers, the index updater with a
// stand-in for the cloud's embeddings, and the catch-up after the watcher has started. Tests
// kill it in the middle of a burst of changes and start it again.
//
// Usage: watcher_burst_helper LIBRARY_FILE THUMBNAILS_FOLDER FOLDER
// Prints "ready" once the folder is watched and caught up, then one line per index event.

#include "app/platform/local_fs_watcher_host.h"
#include "app/utils/timer_source.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QCoreApplication>

#include <cstdio>

using namespace zentu;

namespace {

void say(const QString& line) {
  std::fputs((line + u'\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QCoro::Task<void> begin(WatcherService& watcher, WatcherIndexUpdater& updater, QString folder) {
  co_await watcher.start({folder});
  co_await updater.catchUp({folder});
  say(QStringLiteral("ready"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4) {
    std::fputs("usage: watcher_burst_helper LIBRARY_FILE THUMBNAILS_FOLDER FOLDER\n", stderr);
    return 2;
  }
  const QString libraryFile = QString::fromLocal8Bit(argv[1]);
  const QString thumbnailsFolder = QString::fromLocal8Bit(argv[2]);
  const QString folder = QString::fromLocal8Bit(argv[3]);

  SystemClock clock;
  std::unique_ptr<DatabaseService> database = DatabaseService::_openAtSync(libraryFile, clock);
  ThumbnailService thumbnails(thumbnailsFolder, defaultHeicDecoder(), clock);
  LocalFsWatcherHost host;
  PlatformFsEventTransport transport(host);
  SettleTimerSource timers;
  WatcherService watcher(transport, timers);
  WatcherIndexUpdater updater(
      [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
        co_return EmbedResponse{{std::vector<float>(4, 0.25f)}, QStringLiteral("stand-in")};
      },
      *database, thumbnails, clock, timers);

  QObject::connect(&watcher, &WatcherService::settled, &updater,
                   [&updater](const WatcherEvent& event) { updater.enqueue(event); });
  QObject::connect(&updater, &WatcherIndexUpdater::indexed, [](const WatcherIndexEvent& event) {
    say(typeName(event) + u' ' + pathOf(event));
  });
  auto started = begin(watcher, updater, folder);
  return application.exec();
}
