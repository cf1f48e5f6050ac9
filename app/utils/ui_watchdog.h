// SPDX-License-Identifier: GPL-3.0-or-later
// A watch on the UI thread from a thread of its own, for debug builds: the UI thread's event loop
// marks where each of its slices (one turn of work between two waits) begins and ends, and the
// watching thread, looking every few milliseconds, reports a slice that has run past the
// threshold once, with the UI thread's stack as it was then, and again with its length when it
// ends. A slice that never ends is reported all the same, which a timer on the UI thread could
// not do.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace zentu {

// The watchdog's clock: monotonic milliseconds, and a wait on them, so that a test can drive it.
class WatchdogClock {
 public:
  virtual ~WatchdogClock() = default;
  virtual qint64 nowMs() const = 0;
  // Returns once nowMs() has reached `deadlineMs` or `stop` is requested.
  virtual void sleepUntil(qint64 deadlineMs, std::stop_token stop) = 0;
};

// The process's monotonic clock and a real wait.
class SteadyWatchdogClock final : public WatchdogClock {
 public:
  qint64 nowMs() const override;
  void sleepUntil(qint64 deadlineMs, std::stop_token stop) override;
};

class UiWatchdog final : public QObject {
 public:
  static constexpr qint64 kDefaultThresholdMs = 50;
  static constexpr qint64 kLookEveryMs = 10;

  // `sampleStack` reads the watched thread's stack from the watching thread, a frame a line;
  // `log` takes each report, also on the watching thread. Times in reports count from start().
  UiWatchdog(WatchdogClock& clock, std::function<QStringList()> sampleStack, std::function<void(const QString&)> log,
             qint64 thresholdMs = kDefaultThresholdMs, QObject* parent = nullptr);
  ~UiWatchdog() override;

  // Hooks the calling thread's event loop (its dispatcher's waits and every event delivered to
  // its objects) to the heartbeat, then starts watching.
  void watchCurrentThread();
  // Starts the watching thread and says so.
  void start();

  // The heartbeat, called on the watched thread: a slice begins (a no-op inside one) or ends.
  void sliceBegan();
  void sliceEnded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Reported {
    quint64 slice;
    qint64 beganMs;
  };

  void watch(std::stop_token stop);
  void look(qint64 nowMs);

  WatchdogClock& _clock;
  std::function<QStringList()> _sampleStack;
  std::function<void(const QString&)> _log;
  const qint64 _thresholdMs;
  qint64 _startedMs = 0;
  // Written by the watched thread. A slice's number grows when it begins; its start is -1 between
  // slices; the last ended slice's number and end let the watcher time a reported slice exactly.
  std::atomic<quint64> _slice{0};
  std::atomic<qint64> _sliceBeganMs{-1};
  std::atomic<quint64> _endedSlice{0};
  std::atomic<qint64> _endedMs{0};
  // The watching thread's own.
  std::optional<Reported> _reported;
  std::jthread _watcher;
};

}  // namespace zentu
