// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/ui_watchdog.h"

#include "app/platform/signal_stack_sampler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zentu {
namespace {

// A clock that moves only when the test moves it, and lets the test wait until the watchdog has
// looked at the new time and gone back to sleep.
class SteppedClock final : public WatchdogClock {
 public:
  explicit SteppedClock(qint64 startMs) : _nowMs(startMs) {}

  // The test's thread moves the time while other threads read it, so reading takes the lock too.
  qint64 nowMs() const override {
    std::lock_guard lock(_mutex);
    return _nowMs;
  }

  // The deadline is published before the wait so that advanceTo() can see the watchdog is asleep
  // again, and cleared after it so that an old deadline is not taken for a new one. A stop request
  // also ends the wait, even if the time never reaches the deadline.
  void sleepUntil(qint64 deadlineMs, std::stop_token stop) override {
    std::unique_lock lock(_mutex);
    _sleepingUntil = deadlineMs;
    _changed.notify_all();
    _changed.wait(lock, stop, [&] { return _nowMs >= deadlineMs; });
    _sleepingUntil.reset();
  }

  void advanceTo(qint64 ms) {
    std::unique_lock lock(_mutex);
    _nowMs = ms;
    _changed.notify_all();
    // A sleeper whose deadline has come does not count yet: with a deadline of 1'000'050 and the
    // time set to 1'000'060, this waits until the watchdog has woken, done its work and gone to
    // sleep with a later deadline. What it logs for the new time is therefore there on return.
    // Without a running watchdog this waits forever.
    _changed.wait(lock, [&] { return _sleepingUntil && *_sleepingUntil > _nowMs; });
  }

 private:
  mutable std::mutex _mutex;
  // The plain std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any _changed;
  qint64 _nowMs;
  std::optional<qint64> _sleepingUntil;
};

// A gate the watched thread blocks at until the test opens it.
class BlockingGate {
 public:
  // Neither flag is ever set back, so a gate serves once; a thread that arrives after open()
  // passes straight through.
  void blockHere() {
    std::unique_lock lock(_mutex);
    _blocked = true;
    _changed.notify_all();
    _changed.wait(lock, [&] { return _open; });
  }
  void waitUntilBlocked() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return _blocked; });
  }
  void open() {
    std::lock_guard lock(_mutex);
    _open = true;
    _changed.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _blocked = false;
  bool _open = false;
};

// Gathers the lines reported from another thread; all() hands out a copy, so the test can index it
// while more may arrive.
class Lines {
 public:
  void add(const QString& line) {
    std::lock_guard lock(_mutex);
    _lines.append(line);
  }
  QStringList all() const {
    std::lock_guard lock(_mutex);
    return _lines;
  }

 private:
  mutable std::mutex _mutex;
  QStringList _lines;
};

// Not zero, so that a report giving the clock's own reading instead of the time since the start
// would fail.
constexpr qint64 kStartMs = 1'000'000;

TEST(UiWatchdogTest, ReportsASlicePastTheThresholdOnceWithTheBlockedThreadsStackThenItsLength) {
  SteppedClock clock(kStartMs);
  Lines lines;
  BlockingGate gate;
  // The sampler needs the thread's handle, the thread needs the watchdog, and the watchdog's
  // callback needs the sampler. The empty optional breaks that circle; it is filled before
  // start(), so that the callback finds it set.
  std::optional<SignalStackSampler> sampler;
  UiWatchdog watchdog(clock, [&] { return sampler->sample(); }, [&](const QString& line) { lines.add(line); });
  std::thread watched([&] {
    watchdog.sliceBegan();
    gate.blockHere();
    watchdog.sliceEnded();
  });
  sampler.emplace(watched.native_handle());
  watchdog.start();
  // The slice must have begun before the clock moves, or it would not begin 0 ms after the start.
  gate.waitUntilBlocked();

  clock.advanceTo(kStartMs + UiWatchdog::kDefaultThresholdMs);
  ASSERT_EQ(lines.all().size(), 1) << "only the start is said at the threshold itself";

  clock.advanceTo(kStartMs + 60);
  ASSERT_EQ(lines.all().size(), 2);
  const QString report = lines.all().at(1);
  EXPECT_TRUE(report.startsWith(QStringLiteral("UI-thread slice began 0 ms after the start, running for 60 ms; its stack: ")))
      << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("pthread_cond_wait"))) << report.toStdString();

  clock.advanceTo(kStartMs + 300);
  EXPECT_EQ(lines.all().size(), 2) << "a slice is reported once however long it runs";

  // The time moves before the gate opens, so the slice ends at 320. The step to 330 after the join
  // only lets the watchdog notice the end, and the length must still read 320.
  clock.advanceTo(kStartMs + 320);
  gate.open();
  watched.join();
  clock.advanceTo(kStartMs + 330);
  ASSERT_EQ(lines.all().size(), 3);
  EXPECT_EQ(lines.all().at(2), QStringLiteral("UI-thread slice began 0 ms after the start, ended after 320 ms"));
}

TEST(UiWatchdogTest, ShortSlicesAreNotReported) {
  SteppedClock clock(kStartMs);
  Lines lines;
  UiWatchdog watchdog(clock, [] { return QStringList{QStringLiteral("frame")}; },
                      [&](const QString& line) { lines.add(line); });
  watchdog.start();
  // Thirteen slices of 40 ms follow each other without a pause, 520 ms in all. Since none is
  // reported, each slice has to be timed by itself.
  for (qint64 at = kStartMs; at < kStartMs + 500; at += 40) {
    watchdog.sliceBegan();
    clock.advanceTo(at + 40);
    watchdog.sliceEnded();
  }
  clock.advanceTo(kStartMs + 600);
  EXPECT_EQ(lines.all().size(), 1) << lines.all().join(QLatin1Char('\n')).toStdString();
}

// The event loop's own hooks: an event whose handler blocks begins a slice the watchdog sees
// from its thread, and the loop's next wait ends it.
TEST(UiWatchdogTest, TheEventLoopsHooksTimeAHandlerThatBlocks) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  SteppedClock clock(kStartMs);
  Lines lines;
  BlockingGate gate;
  // The test's own thread is the watched one and will be blocked in the handler, so a second
  // thread has to move the clock and open the gate.
  SignalStackSampler sampler(pthread_self());
  UiWatchdog watchdog(clock, [&] { return sampler.sample(); }, [&](const QString& line) { lines.add(line); });
  watchdog.watchCurrentThread();
  std::thread test([&] {
    gate.waitUntilBlocked();
    clock.advanceTo(kStartMs + 80);
    gate.open();
  });
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&] {
    gate.blockHere();
    // The quit comes from a second timer, so the loop takes another turn after the blocked handler
    // instead of being ended from inside it.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
  });
  loop.exec();
  test.join();
  clock.advanceTo(kStartMs + 90);
  const QStringList all = lines.all();
  ASSERT_EQ(all.size(), 3) << all.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(all.at(1).contains(QStringLiteral("running for 80 ms; its stack: "))) << all.at(1).toStdString();
  // Qt delivers events through the notify functions of QCoreApplication, so such a frame shows
  // that the stack reaches from the handler back into the event loop.
  EXPECT_TRUE(all.at(1).contains(QStringLiteral("notify"))) << all.at(1).toStdString();
  EXPECT_TRUE(all.at(2).endsWith(QStringLiteral("ended after 80 ms"))) << all.at(2).toStdString();
}

}  // namespace
}  // namespace zentu
