// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's open of a library one version older than this build: the update runs on
// a worker while the UI thread goes on, a window says so once it has taken long, and a close or a
// failure during it leaves the library as it was for the next start.

#include "app/app_root.h"
#include "app/screens/shell/library_update_page.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/worker_pool.h"

#include "support/await_task.h"
#include "support/fake_app_host.h"
#include "support/held_workers.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"
#include "support/root_test_options.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zentu::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The version before the step that counts every row (the kept counts): the update that takes long.
constexpr int kOlderVersion = 39;
constexpr qint64 kItems = 2'000;
constexpr qint64 kNoticeMs = 400;

// Holds the library's update on its worker until released (at the latest when it goes).
class UpdateHold {
 public:
  ~UpdateHold() { release(); }
  std::function<void()> hook() {
    return [this] {
      _thread = std::this_thread::get_id();
      _held = true;
      _released.wait_for(std::chrono::minutes(1));
    };
  }
  bool held() const { return _held; }
  std::thread::id thread() const { return _thread; }
  void release() {
    if (!std::exchange(_open, true)) _release.set_value();
  }

 private:
  std::promise<void> _release;
  std::shared_future<void> _released = _release.get_future().share();
  std::atomic<bool> _held = false;
  std::atomic<std::thread::id> _thread;
  bool _open = false;
};

class AppRootOpenTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000);
  QTemporaryDir dataRoot;
  AppFolders folders{dataRoot.path()};
  FakeAppHost host;
  ManualTimerSource timers;
  std::vector<QStringList> watcherStarts;
  int watcherStops = 0;
  QStringList infoLines;
  QStringList failures;

  AppRootOpenTest() { EXPECT_TRUE(folders.ensureAppFolder()); }
  ~AppRootOpenTest() override { host.dropShown(); }

  // A library of the version before this build's, with items in it.
  void makeOlderLibrary() {
    auto old = DatabaseService::_openAtSync(folders.databasePath(), *clock, kOlderVersion);
    old->rawSelect(QStringLiteral("INSERT INTO media (file_path, file_hash, indexed_at, camera_make) "
                                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 - 1) "
                                  "SELECT printf('/photos/%05d.jpg', i), printf('h%05d', i), 1, 'Canon' FROM n"),
                   {kItems});
  }

  // The update held on its worker until its page is due: the page is the first widget run.
  bool pageShownOnceHeld(const UpdateHold& hold) {
    if (!pumpUntil([&] { return hold.held(); })) return false;
    timers.advanceMs(kNoticeMs);
    return pumpUntil([&] { return host.runAppWidgets.size() == 1; });
  }

  std::unique_ptr<AppRoot> makeRoot(std::function<void()> whileLibraryUpdates = nullptr) {
    AppRoot::Options options = rootTestOptions(folders, clock, timers, watcherStarts, watcherStops);
    options.cloudBaseUrl = QStringLiteral("http://127.0.0.1:9");
    options.modelStoreUrl = QStringLiteral("http://127.0.0.1:9");
    options.modelHubUrl = QStringLiteral("http://127.0.0.1:9");
    options.openSecureStorage = [](AppFolders, DatabaseService&) -> QCoro::Task<std::unique_ptr<SecureStorage>> {
      co_return std::make_unique<MemorySecureStorage>();
    };
    options.logInfo = [this](const QString& tag, const QString& message) {
      infoLines << QStringLiteral("[%1] %2").arg(tag, message);
    };
    options.logError = [](const QString&, const QString&) {};
    options.rootWidget = [](AppServices&) -> QWidget* { return new QLabel(QStringLiteral("root")); };
    options.whileLibraryUpdates = std::move(whileLibraryUpdates);
    auto root = std::make_unique<AppRoot>(host, std::move(options));
    QObject::connect(root.get(), &AppRoot::startupFailed, [this](const QString& reason) { failures << reason; });
    return root;
  }

  // Whether the UI thread runs what is posted to it now.
  static bool uiThreadAnswers() {
    bool answered = false;
    QTimer::singleShot(0, [&answered] { answered = true; });
    return pumpUntil([&] { return answered; });
  }

  static QStringList labelsOf(QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) texts << label->text();
    return texts;
  }

  // The file's version and whether it holds the kept counts, read without migrating it.
  std::pair<qint64, bool> stateOfFile() {
    auto db = DatabaseService::_openAtSync(folders.databasePath(), *clock, kOlderVersion);
    const bool counts = !db->rawSelect(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'media_part_counts'")).empty();
    return {db->userVersion(), counts};
  }
};

TEST_F(AppRootOpenTest, ALongUpdateShowsItsPageWhileTheUiThreadRunsAndTheLibraryIsWholeAfterIt) {
  makeOlderLibrary();
  UpdateHold hold;
  auto root = makeRoot(hold.hook());
  RunningTask start(root->start());
  ASSERT_TRUE(pumpUntil([&] { return hold.held(); }));
  EXPECT_NE(hold.thread(), std::this_thread::get_id());
  EXPECT_TRUE(uiThreadAnswers());

  // Not before it has been long.
  timers.advanceMs(kNoticeMs - 1);
  EXPECT_TRUE(uiThreadAnswers());
  EXPECT_TRUE(host.runAppWidgets.empty());
  timers.advanceMs(1);
  ASSERT_TRUE(pumpUntil([&] { return host.runAppWidgets.size() == 1; }));
  QWidget* page = host.runAppWidgets.front();
  EXPECT_EQ(page->objectName(), QStringLiteral("libraryUpdatePage"));
  EXPECT_THAT(labelsOf(page), Contains(libraryUpdateTitle()));
  EXPECT_THAT(labelsOf(page), Contains(libraryUpdateText()));
  host.drawFirstFrame();
  EXPECT_THAT(infoLines, Contains(QStringLiteral("[boot] the library update is on screen")));
  EXPECT_TRUE(uiThreadAnswers());
  EXPECT_EQ(root->services(), nullptr);

  hold.release();
  ASSERT_TRUE(pumpUntil([&] { return start.done(); }, 60'000));
  EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
  // The screens replace the page.
  ASSERT_EQ(host.runAppWidgets.size(), 2u);
  EXPECT_EQ(qobject_cast<QLabel*>(host.runAppWidgets.back())->text(), QStringLiteral("root"));
  DatabaseService& store = root->services()->store;
  EXPECT_EQ(store.userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(store.countMediaIn(LibraryPart::wholeLibrary).items, kItems);
  EXPECT_EQ(store.buildLibraryContext().cameraMakes, std::vector<QString>{QStringLiteral("Canon")});
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
}

// A new library is made, not updated: its first long open says so in its own words.
TEST_F(AppRootOpenTest, TheFirstOpenOfANewLibrarySaysItIsPrepared) {
  UpdateHold hold;
  auto root = makeRoot(hold.hook());
  RunningTask start(root->start());
  ASSERT_TRUE(pageShownOnceHeld(hold));
  QWidget* page = host.runAppWidgets.front();
  EXPECT_THAT(labelsOf(page), Contains(libraryUpdateTitle(LibraryWork::firstOpen)));
  EXPECT_THAT(labelsOf(page), Contains(libraryUpdateText(LibraryWork::firstOpen)));
  for (const QString& label : labelsOf(page)) EXPECT_FALSE(label.contains(QStringLiteral("update"))) << label.toStdString();
  hold.release();
  ASSERT_TRUE(pumpUntil([&] { return start.done(); }, 60'000));
  EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
}

// Only an update says it is one: an open that waits for a worker but has nothing to update, or an
// update that ends before the page is due, starts as it always did.
TEST_F(AppRootOpenTest, AnOpenWithNothingToUpdateOrAQuickUpdateShowsNoPage) {
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "a quick update" : "nothing to update");
    QTemporaryDir otherRoot;
    folders = AppFolders(otherRoot.path());
    ASSERT_TRUE(folders.ensureAppFolder());
    if (older) {
      makeOlderLibrary();
    } else {
      DatabaseService::_openAtSync(folders.databasePath(), *clock);
    }
    auto root = makeRoot();
    std::optional<RunningTask> start;
    {
      // The open waits in the worker queue past the time the page would be due.
      HeldWorkers workers;
      ASSERT_TRUE(workers.hold());
      start.emplace(root->start());
      timers.advanceMs(older ? 0 : 10 * kNoticeMs);
      EXPECT_TRUE(host.runAppWidgets.empty());
      workers.release();
    }
    ASSERT_TRUE(pumpUntil([&] { return start->done(); }, 60'000));
    timers.advanceMs(10 * kNoticeMs);
    ASSERT_EQ(host.runAppWidgets.size(), 1u);
    EXPECT_EQ(qobject_cast<QLabel*>(host.runAppWidgets.front())->text(), QStringLiteral("root"));
    EXPECT_THAT(root->journal(), Not(Contains(QStringLiteral("libraryUpdate"))));
    ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
    host.dropShown();
  }
}

TEST_F(AppRootOpenTest, AClosedWindowStopsTheUpdateWhichRollsBackAndRunsWholeAtTheNextStart) {
  makeOlderLibrary();
  {
    UpdateHold hold;
    auto root = makeRoot(hold.hook());
    RunningTask start(root->start());
    ASSERT_TRUE(pageShownOnceHeld(hold));

    awaitTask(root->prepareToTerminate());
    hold.release();
    ASSERT_TRUE(pumpUntil([&] { return start.done(); }, 60'000));
    // Stopped by the close, not failed: the start-up simply ends.
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_EQ(infoLines.filter(QStringLiteral("the update runs again at the next start")).size(), 1)
        << infoLines.join(u'\n').toStdString();
    EXPECT_EQ(host.runAppWidgets.size(), 1u);
    EXPECT_EQ(root->services(), nullptr);
  }
  EXPECT_EQ(stateOfFile(), std::make_pair(qint64{kOlderVersion}, false));

  host.dropShown();
  auto root = makeRoot();
  awaitTask(root->start());
  ASSERT_NE(root->services(), nullptr);
  EXPECT_EQ(root->services()->store.userVersion(), DatabaseService::kSchemaVersion);
  EXPECT_EQ(root->services()->store.countMediaIn(LibraryPart::wholeLibrary).items, kItems);
  ASSERT_TRUE(pumpUntil([&] { return root->runningJobs() == 0; }, 60'000));
}

TEST_F(AppRootOpenTest, ARootThatGoesDuringTheUpdateStopsItAndItsResultFindsNothingToFill) {
  makeOlderLibrary();
  UpdateHold hold;
  auto root = makeRoot(hold.hook());
  RunningTask start(root->start());
  ASSERT_TRUE(pumpUntil([&] { return hold.held(); }));
  root.reset();
  hold.release();
  workerPool()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(stateOfFile(), std::make_pair(qint64{kOlderVersion}, false));
}

TEST_F(AppRootOpenTest, AFailedUpdateEndsTheStartUpWithItsReasonAndLosesNothing) {
  makeOlderLibrary();
  auto root = makeRoot([] { throw DatabaseException(SQLITE_FULL, QStringLiteral("database or disk is full")); });
  awaitTask(root->start());
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.front().toStdString(),
              HasSubstr(QStringLiteral("cannot open the library %1: the update from version %2 failed and left the "
                                       "library as it was: database or disk is full")
                            .arg(folders.databasePath())
                            .arg(kOlderVersion)
                            .toStdString()));
  EXPECT_EQ(root->services(), nullptr);
  EXPECT_EQ(stateOfFile(), std::make_pair(qint64{kOlderVersion}, false));
  EXPECT_EQ(DatabaseService::_openAtSync(folders.databasePath(), *clock, kOlderVersion)->countMedia(), kItems);
}

}  // namespace
}  // namespace zentu::testing
