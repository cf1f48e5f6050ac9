// An opt-in watch on the UI thread's event loop, for measuring stalls in a whole-program run:
// a timer due every few milliseconds notes how long the loop kept it waiting, and once a second
// the longest of those gaps is logged with its time when it was notable. Off by default, since it wakes the
// thread a hundred times a second; ZENTU_STALL_MONITOR=1 turns it on at start-up.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>

class QTimer;

namespace zentu {

class UiStallMonitor final : public QObject {
 public:
  static constexpr int kIntervalMs = 10;
  static constexpr int kPeriodMs = 1000;
  // Shorter gaps are the timer's own interval and ordinary scheduling, not worth a line.
  static constexpr int kNotableGapMs = 2 * kIntervalMs;

  // `elapsedMs` is a monotonic clock; `log` takes each line.
  UiStallMonitor(std::function<qint64()> elapsedMs, std::function<void(const QString&)> log,
                 QObject* parent = nullptr);

  // A monitor on the calling thread's loop, logging through the application's log, when the
  // environment asks for one; null otherwise.
  static UiStallMonitor* startIfRequested(QObject* parent);

  // Starts the timer on the calling thread's loop and says so; times are counted from here.
  void start();
  // One turn of the timer.
  void tick();

 private:
  std::function<qint64()> _elapsedMs;
  std::function<void(const QString&)> _log;
  QTimer* _timer = nullptr;
  qint64 _startedMs = 0;
  qint64 _lastTickMs = 0;
  qint64 _periodStartMs = 0;
  qint64 _longestInPeriodMs = 0;
  qint64 _longestEndedMs = 0;
};

}  // namespace zentu
