// SPDX-License-Identifier: GPL-3.0-or-later
// Headless background indexing: the scheduler stays inert on this platform; one chunk of the
// runner over scripted import and upload jobs and manual timers.

#include "app/services/cloud/upload_relay_service.h"
#include "app/services/ingest/background_index_runner.h"
#include "app/services/ingest/background_index_scheduler.h"
#include "app/utils/clock.h"
#include "support/await_task.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <map>

namespace zentu::testing {
namespace {

// Timers that fire only when the test says so.
class ManualTimers {
 public:
  // Each timer lives as long as the QObject handed back: destroying the handle erases its entry,
  // so dropping it is how a caller disarms. The lambda holds this object's address, so the
  // ManualTimers must outlive every handle it gave out.
  ChunkTimerSource source() {
    return [this](std::chrono::milliseconds delay, bool, std::function<void()> fired) -> std::unique_ptr<QObject> {
      auto handle = std::make_unique<QObject>();
      const QObject* key = handle.get();
      _armed[key] = {delay, std::move(fired)};
      QObject::connect(handle.get(), &QObject::destroyed, [this, key] { _armed.erase(key); });
      return handle;
    };
  }
  // Fires every armed timer of that delay; false when none is armed.
  bool fire(std::chrono::milliseconds delay) {
    // The callbacks are copied out before any runs, because one may destroy its own handle, which
    // erases from the map and would break the loop over it. Firing doesn't disarm: an entry stays
    // until its handle goes, so a second call would run it again.
    std::vector<std::function<void()>> due;
    for (const auto& [key, timer] : _armed) {
      if (timer.first == delay) due.push_back(timer.second);
    }
    for (auto& f : due) f();
    return !due.empty();
  }
  std::size_t armed() const { return _armed.size(); }

 private:
  std::map<const QObject*, std::pair<std::chrono::milliseconds, std::function<void()>>> _armed;
};

// A gate that stays open once opened. Being a QObject with its own signal in a .cpp, it needs the
// .moc include at the end.
class Latch : public QObject {
  Q_OBJECT
 public:
  bool isOpen = false;
  void open() {
    // Set before the signal, so that whoever calls pass() from then on goes straight through.
    isOpen = true;
    emit opened();
  }
  QCoro::Task<void> pass() {
    // The flag is checked first because a signal emitted before the wait began would be missed,
    // and the coroutine would never resume.
    if (!isOpen) co_await qCoro(this, &Latch::opened);
  }
 signals:
  void opened();
};

class BackgroundIndexRunnerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  ManualTimers timers;
  std::vector<QString> phases;
  BgProgress lastProgress;
  // Ready items first, then the total: {3, 10} leaves 7 pending.
  SearchReadiness readiness{0, 0};
  int importsStarted = 0;
  int uploadsStarted = 0;
  int importCancels = 0;
  Latch importLatch;
  // When true, the import parks at the latch until importCancel opens it.
  bool importWaits = false;

  BackgroundIndexRunner::Jobs jobs() {
    BackgroundIndexRunner::Jobs j;
    j.progress = [this](const BgProgress& progress) {
      // The phase is read from the first pair whatever its key, so each report has to be non-empty
      // and lead with its phase.
      phases.push_back(progress.front().second.toString());
      lastProgress = progress;
    };
    j.importStart = [this]() -> QCoro::AsyncGenerator<PhotoImportEvent> {
      ++importsStarted;
      if (importWaits) co_await importLatch.pass();
      // Read after the latch, not before, so that a cancel arriving during the wait makes this run
      // end as cancelled with nothing imported.
      const bool cancelled = importCancels > 0;
      if (!cancelled) {
        co_yield PhotoImportEvent(PhotoImportedOne{1, 2});
        co_yield PhotoImportEvent(PhotoImportedOne{2, 2});
      }
      PhotoImportCompleted done;
      done.imported = cancelled ? 0 : 2;
      done.cancelled = cancelled;
      co_yield PhotoImportEvent(done);
    };
    j.importCancel = [this] {
      // Counted before the latch opens, so the import it releases already sees the cancel.
      ++importCancels;
      importLatch.open();
    };
    j.uploadStart = [this]() -> QCoro::Task<UploadSession> {
      ++uploadsStarted;
      UploadSession session;
      // The generator reaches the fixture through this closure, so the session holding it has to
      // stay alive while the events are read.
      session.events = [this]() -> QCoro::AsyncGenerator<QString> {
        // One item becomes ready when a pass's events are read, not when the pass starts, and
        // never beyond the total. From {0, 5}, two passes give {2, 5}, which leaves 3 pending.
        readiness.ready = std::min(readiness.total, readiness.ready + 1);
        co_yield QStringLiteral("UploadProgress");
      };
      session.cancel = [] {};
      co_return session;
    };
    j.readiness = [this] { return readiness; };
    return j;
  }

  QVariant progressValue(const QString& name) const {
    for (const auto& [key, value] : lastProgress) {
      if (key == name) return value;
    }
    // An unknown key gives an invalid QVariant, which converts to 0 or an empty string, so a
    // missing entry fails the checks that expect 2 or a name.
    return {};
  }
};

// The headless entry's chunk between the relay's turns, on this platform: the chunk runs as on
// its own, work left pending is offered to the relay, whose closed gate takes none, so nothing
// is logged and no relay folder appears in the application folder.
TEST_F(BackgroundIndexRunnerTest, BetweenTheRelaysClosedTurnsAChunkKeepsItsResultAndCreatesNothing) {
  QTemporaryDir app;
  UploadRelayService relay(app.path(), [] { return false; });
  std::vector<QString> logged;
  readiness = {0, 5};
  BackgroundIndexRunner runner(jobs(), false, clock, timers.source());
  const BgChunkResult result =
      awaitTask(runChunkWithRelay(runner, relay, [&logged](const QString& line) { logged.push_back(line); }));
  EXPECT_EQ(result.imported, 2);
  EXPECT_EQ(result.embedded, 2);
  EXPECT_EQ(result.pending, 3);
  EXPECT_EQ(uploadsStarted, 2);
  EXPECT_EQ(phases.back(), QStringLiteral("done"));
  EXPECT_TRUE(logged.empty());
  EXPECT_FALSE(QFileInfo::exists(relay.relayFolder()));
  // Hidden entries are listed too, so a dot folder would also be noticed.
  EXPECT_TRUE(QDir(app.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(BackgroundIndexRunnerTest, AChunkImportsWithUploadsAlongsideAndOneLastPass) {
  readiness = {0, 2};
  BackgroundIndexRunner runner(jobs(), false, clock, timers.source());
  const BgChunkResult result = awaitTask(runner.run());
  EXPECT_EQ(result.imported, 2);
  EXPECT_EQ(result.embedded, 2);
  EXPECT_EQ(result.pending, 0);
  EXPECT_FALSE(result.expired);
  EXPECT_FALSE(result.reschedule);
  EXPECT_FALSE(result.requiresPower);
  // A pass while the import ran, one more after it.
  EXPECT_EQ(uploadsStarted, 2);
  EXPECT_EQ(phases, (std::vector<QString>{QStringLiteral("start"), QStringLiteral("upload-pass"),
                                          QStringLiteral("upload-pass"), QStringLiteral("done")}));
  EXPECT_EQ(progressValue(QStringLiteral("imported")).toLongLong(), 2);
  EXPECT_EQ(progressValue(QStringLiteral("uploadPasses")).toLongLong(), 2);
  EXPECT_EQ(progressValue(QStringLiteral("lastUploadEvent")).toString(), QStringLiteral("UploadProgress"));
  EXPECT_EQ(timers.armed(), 0u);  // the budget and the ticker are gone with the chunk
}

TEST_F(BackgroundIndexRunnerTest, AnExpiryBeforeTheChunkRunsNothing) {
  readiness = {3, 10};
  BackgroundIndexRunner runner(jobs(), false, clock, timers.source());
  runner.expire();
  runner.expire();  // a second call does nothing
  const BgChunkResult result = awaitTask(runner.run());
  // No job started, yet the pending count is still taken from readiness: 10 - 3 = 7. That asks for
  // another chunk but is too few to require power.
  EXPECT_EQ(result, (BgChunkResult{0, 0, 0, 0, 7, true, true, false}));
  EXPECT_EQ(importsStarted, 0);
  EXPECT_EQ(uploadsStarted, 0);
  EXPECT_EQ(importCancels, 1);
}

TEST_F(BackgroundIndexRunnerTest, TheBudgetEndsARunningChunk) {
  readiness = {0, 5};
  importWaits = true;
  BackgroundIndexRunner runner(jobs(), false, clock, timers.source());
  // The task starts running on the call, so by the next line the import is already waiting at the
  // latch and the budget timer is armed.
  auto chunk = runner.run();
  ASSERT_EQ(importsStarted, 1);
  // The manual timers don't follow the clock, so the time is moved and the timer fired separately.
  // Expiry then cancels the import, which opens the latch and lets the chunk finish.
  clock.advanceMs(BackgroundIndexRunner::kBudget.count());
  ASSERT_TRUE(timers.fire(BackgroundIndexRunner::kBudget));
  const BgChunkResult result = awaitTask(std::move(chunk));
  EXPECT_TRUE(result.expired);
  EXPECT_TRUE(result.reschedule);
  EXPECT_EQ(result.imported, 0);
  EXPECT_EQ(importCancels, 1);
  EXPECT_EQ(uploadsStarted, 1);  // no further pass once expired
}

TEST_F(BackgroundIndexRunnerTest, PendingItemsDecideRescheduleAndPower) {
  struct Case {
    qint64 pending;
    bool keepOnBattery;
    bool requiresPower;
  };
  // Power is required from 800 pending upwards, 799 being just below. Keeping on battery lifts
  // that even at 5000, and nothing pending means no further chunk.
  for (const Case c : {Case{800, false, true}, Case{799, false, false}, Case{5000, true, false}, Case{0, false, false}}) {
    readiness = {0, c.pending + 2};  // the two upload passes make two items ready
    uploadsStarted = 0;
    BackgroundIndexRunner runner(jobs(), c.keepOnBattery, clock, timers.source());
    const BgChunkResult result = awaitTask(runner.run());
    EXPECT_EQ(result.pending, c.pending);
    EXPECT_EQ(result.requiresPower, c.requiresPower) << c.pending;
    EXPECT_EQ(result.reschedule, c.pending > 0) << c.pending;
  }
}

TEST_F(BackgroundIndexRunnerTest, AFailingImportZeroesTheDurationsAndTheChunkGoesOn) {
  readiness = {1, 1};
  BackgroundIndexRunner::Jobs failing = jobs();
  failing.importStart = [&]() -> QCoro::AsyncGenerator<PhotoImportEvent> {
    // Time passes before the throw, so a duration measured up to the failure would be 500 ms and
    // not the 0 expected below.
    clock.advanceMs(500);
    throw std::runtime_error("library gone");
    // Never reached, but the co_yield is what makes the lambda a generator: the exception then
    // reaches the runner as it reads the events, not from the call itself.
    co_yield PhotoImportEvent(PhotoImportCompleted{});
  };
  // With readiness failing as well, the chunk reports 0 embedded and 0 pending, and so asks for no
  // further chunk.
  failing.readiness = [] () -> SearchReadiness { throw std::runtime_error("database closed"); };
  BackgroundIndexRunner runner(std::move(failing), false, clock, timers.source());
  const BgChunkResult result = awaitTask(runner.run());
  EXPECT_EQ(result, (BgChunkResult{0, 0, 0, 0, 0, false, false, false}));
  EXPECT_EQ(phases.back(), QStringLiteral("done"));
}

TEST(BackgroundIndexSchedulerTest, OnThisPlatformNothingIsEverScheduled) {
  int asked = 0;
  BackgroundIndexScheduler inert([] { return false; }, [&]() -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  });
  inert.attach();
  EXPECT_FALSE(inert.isAttached());
  // Called directly, as if attached, to show that the platform check also holds without attach().
  inert.onLifecycleStateChanged(QStringLiteral("paused"));
  EXPECT_FALSE(awaitTask(inert.scheduleIfBacklog()));
  EXPECT_EQ(asked, 0);

  // A platform that can wake the application: a pause asks for a launch.
  BackgroundIndexScheduler waking([] { return true; }, [&]() -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  });
  waking.attach();
  EXPECT_TRUE(waking.isAttached());
  waking.onLifecycleStateChanged(QStringLiteral("resumed"));
  EXPECT_EQ(asked, 0);
  waking.onLifecycleStateChanged(QStringLiteral("paused"));
  // Checked without running an event loop, so the pause has to reach the launch request within the
  // call. The counter is shared with the inert scheduler, which left it at 0.
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace zentu::testing

#include "background_index_runner_test.moc"
