// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/ui_watchdog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zentu {

qint64 SteadyWatchdogClock::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Nobody else notifies this local condition and the predicate is always false, so only the
// deadline or the stop request ends the wait. The deadline counts from the same steady clock epoch
// as nowMs().
void SteadyWatchdogClock::sleepUntil(qint64 deadlineMs, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadlineMs)};
  woken.wait_until(lock, stop, deadline, [] { return false; });
}

UiWatchdog::UiWatchdog(WatchdogClock& clock, std::function<QStringList()> sampleStack,
                       std::function<void(const QString&)> log, qint64 thresholdMs, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _sampleStack(std::move(sampleStack)),
      _log(std::move(log)),
      _thresholdMs(thresholdMs) {}

// The stop request also ends the watcher's sleep, so the join need not sit out the interval. The
// watcher uses this object's members and must be gone before they are; it is not joinable if
// start() never ran.
UiWatchdog::~UiWatchdog() {
  _watcher.request_stop();
  if (_watcher.joinable()) _watcher.join();
}

void UiWatchdog::watchCurrentThread() {
  auto* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher != nullptr) {
    // A loop may go back to its wait without saying it woke: the first event delivered after
    // the wait begins the slice too (sliceBegan is a no-op inside one).
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &UiWatchdog::sliceBegan, Qt::DirectConnection);
    // Direct, because the mark must be made at the moment the loop goes to wait; a queued call
    // would run only in a later turn.
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &UiWatchdog::sliceEnded, Qt::DirectConnection);
  }
  QCoreApplication::instance()->installEventFilter(this);
  start();
}

// The filter sits on the application, hence the check that the receiver lives in the watched
// thread. The event itself is passed on unchanged.
bool UiWatchdog::eventFilter(QObject* watched, QEvent* event) {
  if (watched->thread() == thread()) sliceBegan();
  return QObject::eventFilter(watched, event);
}

// The start time is written before the thread exists, so the watcher can read it without a lock.
void UiWatchdog::start() {
  _startedMs = _clock.nowMs();
  _log(QStringLiteral("watching the UI thread from a thread of its own: slices over %1 ms are reported with its stack")
           .arg(_thresholdMs));
  _watcher = std::jthread([this](std::stop_token stop) { watch(stop); });
}

// The number goes up before the start time is released, so a watcher that sees this start also
// sees its number.
void UiWatchdog::sliceBegan() {
  if (_sliceBeganMs.load(std::memory_order_relaxed) >= 0) return;
  _slice.fetch_add(1, std::memory_order_relaxed);
  _sliceBeganMs.store(_clock.nowMs(), std::memory_order_release);
}

// The end time is stored before the slice number that vouches for it, and the start is cleared
// last: a watcher that sees -1 finds the finished slice's end already in place.
void UiWatchdog::sliceEnded() {
  if (_sliceBeganMs.load(std::memory_order_relaxed) < 0) return;
  _endedMs.store(_clock.nowMs(), std::memory_order_relaxed);
  _endedSlice.store(_slice.load(std::memory_order_relaxed), std::memory_order_release);
  _sliceBeganMs.store(-1, std::memory_order_release);
}

void UiWatchdog::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const qint64 now = _clock.nowMs();
    look(now);
    _clock.sleepUntil(now + kLookEveryMs, stop);
  }
}

// With a threshold of 50, a slice begun at 1000 is reported with its stack by a look at 1060;
// looks at 1070 and later stay silent until it ends, and then its length is logged.
void UiWatchdog::look(qint64 nowMs) {
  // The slice running now, read so that its number and start belong together.
  const quint64 slice = _slice.load(std::memory_order_acquire);
  const qint64 beganMs = _sliceBeganMs.load(std::memory_order_acquire);
  // A number that changed between the two reads means the start may belong to another slice, so
  // this look treats none as running and leaves it to the next.
  const bool running = beganMs >= 0 && _slice.load(std::memory_order_acquire) == slice;

  if (_reported && !(running && slice == _reported->slice)) {
    // When later slices have ended since, the reported one ended no later than the last of them.
    const quint64 endedSlice = _endedSlice.load(std::memory_order_acquire);
    const qint64 endedMs = _endedMs.load(std::memory_order_relaxed);
    // If slice 7 was reported and slice 9 is the last ended, only 9's end is known, which gives
    // the "at most". When no end is visible yet, the time of this look is the bound.
    const bool exact = endedSlice == _reported->slice;
    _log(QStringLiteral("UI-thread slice began %1 ms after the start, ended after %2%3 ms")
             .arg(_reported->beganMs - _startedMs)
             .arg(exact ? QString() : QStringLiteral("at most "))
             .arg((endedSlice >= _reported->slice ? endedMs : nowMs) - _reported->beganMs));
    _reported.reset();
  }
  // Exactly the threshold is not yet over it. A slice that crosses the threshold and ends between
  // two looks is not reported.
  if (!running || nowMs - beganMs <= _thresholdMs || (_reported && _reported->slice == slice)) return;
  _reported = Reported{slice, beganMs};
  // The watched thread keeps running meanwhile, so the stack shows where it is at the sampling,
  // slightly after the time given in the line.
  const QStringList stack = _sampleStack();
  _log(QStringLiteral("UI-thread slice began %1 ms after the start, running for %2 ms; its stack: %3")
           .arg(beganMs - _startedMs)
           .arg(nowMs - beganMs)
           .arg(stack.isEmpty() ? QStringLiteral("(unread)") : stack.join(QStringLiteral(" <- "))));
}

}  // namespace zentu
