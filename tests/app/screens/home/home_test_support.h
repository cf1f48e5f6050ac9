// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Home page over a real library in a temporary folder, with virtual time, a real indexer
// whose only job is a folder scan the test scripts, and scans started from Home, uploads, model checks and downloads that a test scripts step by step.

#include "app/screens/home/home_controller.h"
#include "support/analytics_events.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"
#include "app/services/query/search_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/counter_notifier.h"
#include "app/utils/event_channels.h"
#include "app/utils/worker_pool.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <coroutine>
#include <deque>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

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

// An awaited answer that the test gives when it wants: open() with a value or fail() with an
// error resumes the waiting caller at once. An answer never given fails when the gate goes, so
// that no waiting coroutine outlives the test.
template <typename T>
class ScriptedAnswer {
 public:
  int calls = 0;

  ScriptedAnswer() = default;
  ScriptedAnswer(const ScriptedAnswer&) = delete;
  ScriptedAnswer& operator=(const ScriptedAnswer&) = delete;
  ~ScriptedAnswer() {
    if (_waiting) fail(std::make_exception_ptr(std::runtime_error("never answered")));
  }

  std::function<QCoro::Task<T>()> callable() {
    return [this] { return _wait(); };
  }
  bool waiting() const { return static_cast<bool>(_waiting); }
  void open(T value) {
    _value.emplace(std::move(value));
    _wake();
  }
  void fail(std::exception_ptr error) {
    _error = std::move(error);
    _wake();
  }

 private:
  struct Awaiter {
    ScriptedAnswer* gate;
    bool await_ready() const { return gate->_value.has_value() || gate->_error != nullptr; }
    void await_suspend(std::coroutine_handle<> handle) { gate->_waiting = handle; }
    void await_resume() const {}
  };

  QCoro::Task<T> _wait() {
    ++calls;
    co_await Awaiter{this};
    if (_error) std::rethrow_exception(_error);
    T value = std::move(*_value);
    _value.reset();
    co_return value;
  }
  void _wake() {
    if (auto handle = std::exchange(_waiting, {})) handle.resume();
  }

  std::optional<T> _value;
  std::exception_ptr _error;
  std::coroutine_handle<> _waiting;
};

// Model downloads whose events the test hands over; each call of the download starts a new run,
// and the test can tell whether a run was dropped by its listener before it ended.
class ScriptedDownload {
 public:
  struct Run {
    // An event, the stream's failure, or (monostate) its end.
    std::deque<std::variant<std::monostate, DownloadEvent, std::exception_ptr>> pending;
    std::coroutine_handle<> waiting;
    bool ended = false;
    bool destroyed = false;
  };
  std::vector<std::shared_ptr<Run>> runs;

  std::function<QCoro::AsyncGenerator<DownloadEvent>()> callable() {
    return [this] {
      runs.push_back(std::make_shared<Run>());
      return _produce(runs.back());
    };
  }
  void push(DownloadEvent event) { _add(std::move(event)); }
  void fail(const std::string& message) { _add(std::make_exception_ptr(std::runtime_error(message))); }
  void end() { _add(std::monostate()); }
  bool dropped(size_t run) const { return runs.at(run)->destroyed && !runs.at(run)->ended; }

 private:
  struct Sentinel {
    std::shared_ptr<Run> run;
    ~Sentinel() { run->destroyed = true; }
  };
  struct Awaiter {
    std::shared_ptr<Run> run;
    Awaiter(std::shared_ptr<Run> r) : run(std::move(r)) {}
    Awaiter(const Awaiter&) = delete;
    ~Awaiter() { run->waiting = {}; }
    bool await_ready() const { return !run->pending.empty(); }
    void await_suspend(std::coroutine_handle<> handle) { run->waiting = handle; }
    void await_resume() const {}
  };

  void _add(std::variant<std::monostate, DownloadEvent, std::exception_ptr> item) {
    Run& run = *runs.back();
    run.pending.push_back(std::move(item));
    if (auto handle = std::exchange(run.waiting, {})) handle.resume();
  }

  static QCoro::AsyncGenerator<DownloadEvent> _produce(std::shared_ptr<Run> run) {
    Sentinel sentinel{run};
    for (;;) {
      co_await Awaiter(run);
      auto item = std::move(run->pending.front());
      run->pending.pop_front();
      if (std::holds_alternative<std::monostate>(item)) {
        run->ended = true;
        co_return;
      }
      if (auto* error = std::get_if<std::exception_ptr>(&item)) {
        run->ended = true;
        std::rethrow_exception(*error);
      }
      DownloadEvent event = std::get<DownloadEvent>(item);
      co_yield event;
    }
  }
};

// An upload run whose events the test hands over one at a time.
class ScriptedUpload : public QObject {
  Q_OBJECT
 public:
  bool cancelCalled = false;
  int started = 0;

  void push(UploadEvent event) {
    _pending.push_back(std::move(event));
    if (_waiting) {
      _waiting = false;
      emit more();
    }
  }

  UploadStarter starter() {
    return [this]() -> QCoro::Task<UploadRunSession> {
      ++started;
      co_return UploadRunSession{nullptr, _events(), [this] { cancelCalled = true; }};
    };
  }

 Q_SIGNALS:
  void more();

 private:
  QCoro::AsyncGenerator<UploadEvent> _events() {
    for (;;) {
      while (_pending.empty()) {
        _waiting = true;
        co_await qCoro(this, &ScriptedUpload::more);
      }
      UploadEvent event = _pending.front();
      _pending.pop_front();
      const bool last = std::holds_alternative<UploadCompleted>(event);
      co_yield event;
      if (last) co_return;
    }
  }

  std::deque<UploadEvent> _pending;
  bool _waiting = false;
};

// The indexer's folder scans, as the onboarding and Settings start them: each reports what the
// test hands it and runs until the test finishes it. Every scan started must be finished before
// the indexer goes.
class ScriptedFolderScans {
 public:
  QStringList folders;

  BackgroundIndexer::Callbacks jobs() {
    BackgroundIndexer::Callbacks jobs;
    jobs.scanFolder = [this](QString folder, PipelineEventSink report) -> QCoro::Task<void> {
      folders << folder;
      _report = std::move(report);
      co_await _end.callable()();
      _report = nullptr;
    };
    return jobs;
  }
  // An event of the scan under way.
  void report(const PipelineEvent& event) { _report(event); }
  // Ends the scan under way.
  void finish() { _end.open(true); }

 private:
  PipelineEventSink _report;
  ScriptedAnswer<bool> _end;
};

// Lets the writes Home hands to a worker's connection (the viewed mark, the recent search) land.
inline void landWorkerWrites() {
  for (int round = 0; round < 3; ++round) {
    workerPool()->waitForDone();
    QCoreApplication::processEvents();
  }
}

// The rows of the results on display are in: they are read on a worker, a page at a time.
inline ::testing::AssertionResult resultRowsIn(const HomeController& home) {
  if (pumpUntil([&] { return !home.resultRows().reading(); })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the results' rows never came in";
}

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

// An entity cluster with `photos` photos of its own under `folder`: what the search field
// suggests of it, and with which count, on the folder's side of the library.
inline qint64 entityClusterWithPhotos(DatabaseService& db, const QString& name, const std::optional<QString>& displayName,
                                      qint64 photos, const QString& folder = QStringLiteral("/things")) {
  const qint64 id = db.insertEntityCluster(QStringLiteral("animal"), name, displayName, photos, std::nullopt, 1);
  for (qint64 i = 0; i < photos; ++i) {
    const QString path = QStringLiteral("%1/%2-%3.jpg").arg(folder, name).arg(i);
    db.linkMediaEntityCluster(db.insertMedia(mediaAt(path, path, std::nullopt)), id);
  }
  return id;
}

// Home's search field takes the focus, as a click into it gives it: while it is empty, its
// suggestions open under it where the page offers them. The page's window is made the active one
// first, for a widget in an inactive window is only told of the focus once its window is active.
inline void focusSearchField(QWidget& page) {
  QWidget* window = page.window();
  window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window));
  auto* field = page.findChild<QLineEdit*>(QStringLiteral("homeSearchField"));
  ASSERT_NE(field, nullptr);
  // A field that took the focus with its window is entered anew.
  if (field->hasFocus()) field->clearFocus();
  field->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
}

// The suggestion of that name is on screen: its popover is open.
inline bool suggestionShown(const QWidget& page, const QString& name) {
  const auto* entry = page.findChild<QWidget*>(name);
  return entry != nullptr && entry->isVisible();
}

// The scan's word that it indexed `item`, its n-th file.
inline PipelineFileProcessed processed(qint64 n, const MediaItem& item) {
  PipelineFileProcessed event;
  event.processed = n;
  event.item = item;
  return event;
}

class HomeFixture : public ::testing::Test {
 public:
  QTemporaryDir dir;
  AppFolders folders{dir.path()};
  ManualClock clock;
  ManualTimerSource timers;
  std::unique_ptr<DatabaseService> db = awaitTask(DatabaseService::open(folders, clock));
  std::unique_ptr<AnalyticsService> analytics = makeAnalytics();
  PrivateModeState privateMode;
  ScriptedFolderScans folderScans;
  BackgroundIndexer indexer{*db, folderScans.jobs(), clock};
  WatcherIndexEventChannel watcherEvents;
  OnlineChannel onlineChanges;
  CounterNotifier libraryChanged;
  CounterNotifier homeReset;
  CounterNotifier homeLeft;
  ApiService api{QStringLiteral("http://127.0.0.1:9"),
                 []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, &timers};
  ScriptedScan scan;
  ScriptedUpload upload;

  // A page's reads on workers (its figures, the search index) may outlive the test that started
  // them: they end, and their results come in, before the library's folder goes. A connection
  // still open on the removed file keeps SQLite's state of that file, which the next test's
  // library can meet when the file system gives it the same inode: its reads then fail with
  // disk I/O errors. A chain of reads takes a round per step.
  ~HomeFixture() override {
    for (int round = 0; round < 20; ++round) {
      workerPool()->waitForDone();
      QCoreApplication::processEvents();
    }
  }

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
                      .homeLeft = &homeLeft,
                      .startUpload = {}};
  }

  qint64 addFolder(const QString& path, bool isPrivate = false) {
    ScanFolder folder;
    folder.path = path;
    folder.addedAt = 1;
    folder.isPrivate = isPrivate;
    return db->insertScanFolder(folder);
  }

  // The page's changes are written, and the page and the figures read off the event loop
  // (recents, folders, pending count, insights, videos, stale index) are in.
  static ::testing::AssertionResult figuresIn(const HomeController& home) {
    if (pumpUntil([&] {
          return !home.pageWritesPending() && !home.pageReadPending() && !home.libraryFiguresPending();
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the library figures never came in";
  }

  // The items the recents section holds now: in the "ingested" mode the whole library's rows
  // read so far, else the recently viewed.
  static std::vector<MediaItem> heldItems(const HomeController& home) {
    if (!home.showsTimeline()) return home.recentItems();
    std::vector<MediaItem> items;
    const LibraryTimelineModel& timeline = home.timeline();
    for (int row = 0; row < timeline.rowCount(); ++row) {
      if (const MediaItem* item = timeline.itemAt(row)) items.push_back(*item);
    }
    return items;
  }

  // The items the recents section shows, every row of the whole library's read first.
  static std::vector<MediaItem> shownItems(HomeController& home) {
    LibraryTimelineModel& timeline = home.timeline();
    if (home.showsTimeline()) {
      EXPECT_TRUE(pumpUntil([&] { return timeline.outlineRead() && !timeline.reading(); }));
      timeline.want(0, timeline.rowCount() - 1);
      EXPECT_TRUE(pumpUntil([&] { return !timeline.reading(); }));
    }
    return heldItems(home);
  }

  QStringList eventNames() const { return testing::eventNames(analytics->queue()); }
  const AnalyticsEvent* lastEvent(const QString& name) const {
    return testing::lastEventNamed(analytics->queue(), name);
  }
};

}  // namespace zentu::testing
