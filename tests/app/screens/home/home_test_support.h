#pragma once

// A Home page over a real library in a temporary folder, with virtual time, a real indexer
// without jobs, and scans that a test scripts event by event.

#include "app/screens/home/home_controller.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/event_channels.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace zentu::testing {

// A scan whose events the test hands over one at a time.
class ScriptedScan : public QObject {
  Q_OBJECT
 public:
  bool cancelCalled = false;
  int started = 0;

  void push(PipelineEvent event) {
    _pending.push_back(std::move(event));
    // One wake-up per wait: a signal awaiter woken twice before it resumed would be resumed twice.
    if (_waiting) {
      _waiting = false;
      emit more();
    }
  }

  ScanStarter starter() {
    return [this]() -> QCoro::Task<ScanSession> {
      ++started;
      co_return ScanSession{nullptr, _events(), [this] { cancelCalled = true; }};
    };
  }

 Q_SIGNALS:
  void more();

 private:
  QCoro::AsyncGenerator<PipelineEvent> _events() {
    for (;;) {
      while (_pending.empty()) {
        _waiting = true;
        co_await qCoro(this, &ScriptedScan::more);
      }
      PipelineEvent event = _pending.front();
      _pending.pop_front();
      const bool last = std::holds_alternative<PipelineCompleted>(event);
      co_yield event;
      if (last) co_return;
    }
  }

  std::deque<PipelineEvent> _pending;
  bool _waiting = false;
};

inline MediaItem mediaAt(const QString& path, const QString& hash, std::optional<qint64> dateTaken,
                         const QString& type = QStringLiteral("image")) {
  MediaItem item;
  item.filePath = path;
  item.fileHash = hash;
  item.mediaType = type;
  item.indexedAt = 1'700'000'000;
  item.metadata.dateTaken = dateTaken;
  return item;
}

class HomeFixture : public ::testing::Test {
 public:
  QTemporaryDir dir;
  AppFolders folders{dir.path()};
  ManualClock clock;
  ManualApiTimerSource timers;
  std::unique_ptr<DatabaseService> db = awaitTask(DatabaseService::open(folders, clock));
  std::unique_ptr<AnalyticsService> analytics = makeAnalytics();
  PrivateModeState privateMode;
  BackgroundIndexer indexer{*db, {}, clock};
  WatcherIndexEventChannel watcherEvents;
  OnlineChannel onlineChanges;
  CounterNotifier libraryChanged;
  CounterNotifier homeReset;
  ApiService api{QStringLiteral("http://127.0.0.1:9"),
                 []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, &timers};
  ScriptedScan scan;

  std::unique_ptr<AnalyticsService> makeAnalytics() {
    AnalyticsEnvironment environment;
    environment.timers = &timers;
    environment.clock = &clock;
    environment.osVersion = QStringLiteral("debian 12");
    return std::make_unique<AnalyticsService>(QStringLiteral("key"), QStringLiteral("1.0+1"), *db, QString(),
                                              environment);
  }

  HomeInputs inputs(bool initiallyOnline = true, ScanStarter starter = {}) {
    return HomeInputs{.database = *db,
                      .indexer = indexer,
                      .privateMode = privateMode,
                      .analytics = *analytics,
                      .timers = timers,
                      .clock = clock,
                      .thumbnailsFolder = folders.thumbnailsFolder(),
                      .scanStarter = starter ? std::move(starter) : scan.starter(),
                      .watcherIndexEvents = &watcherEvents,
                      .onlineChanges = &onlineChanges,
                      .initiallyOnline = initiallyOnline,
                      .api = &api,
                      .libraryChanged = &libraryChanged,
                      .homeReset = &homeReset,
                      .startUpload = {}};
  }

  qint64 addFolder(const QString& path, bool isPrivate = false) {
    ScanFolder folder;
    folder.path = path;
    folder.addedAt = 1;
    folder.isPrivate = isPrivate;
    return db->insertScanFolder(folder);
  }

  QStringList eventNames() const {
    QStringList names;
    for (const AnalyticsEvent& event : analytics->queue()) names << event.name;
    return names;
  }
  const AnalyticsEvent* lastEvent(const QString& name) const {
    const AnalyticsEvent* found = nullptr;
    for (const AnalyticsEvent& event : analytics->queue()) {
      if (event.name == name) found = &event;
    }
    return found;
  }
};

}  // namespace zentu::testing
