/*
 * Measures how late the event loop delivers a repeating timer, as the time between consecutive
 * ticks. start() sets every time mark to the same moment, and each tick() then compares the clock
 * with the previous tick, keeps the longest gap and closes the period once it is over. Clock and
 * log are passed in, so both can be replaced.
 */
#include "app/utils/ui_stall_monitor.h"

#include "app/utils/log.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace zentu {

UiStallMonitor::UiStallMonitor(std::function<qint64()> elapsedMs, std::function<void(const QString&)> log,
                               QObject* parent)
    : QObject(parent), _elapsedMs(std::move(elapsedMs)), _log(std::move(log)) {}

UiStallMonitor* UiStallMonitor::startIfRequested(QObject* parent) {
  if (qEnvironmentVariable("ZENTU_STALL_MONITOR") != QLatin1String("1")) return nullptr;
  // Shared because the monitor's clock function outlives this call and keeps the timer alive
  // through its capture.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto* monitor = new UiStallMonitor([clock] { return clock->elapsed(); },
                                     [](const QString& line) { logInfo(QStringLiteral("stall"), line); }, parent);
  monitor->start();
  return monitor;
}

void UiStallMonitor::start() {
  _startedMs = _lastTickMs = _periodStartMs = _elapsedMs();
  _longestInPeriodMs = 0;
  // A second start() resets the marks but reuses the timer, so tick stays connected only once.
  if (_timer == nullptr) {
    _timer = new QTimer(this);
    _timer->setTimerType(Qt::PreciseTimer);
    _timer->setInterval(kIntervalMs);
    connect(_timer, &QTimer::timeout, this, &UiStallMonitor::tick);
  }
  _timer->start();
  _log(QStringLiteral("watching the UI thread's event loop every %1 ms").arg(kIntervalMs));
}

void UiStallMonitor::tick() {
  const qint64 now = _elapsedMs();
  if (now - _lastTickMs > _longestInPeriodMs) {
    _longestInPeriodMs = now - _lastTickMs;
    _longestEndedMs = now;
  }
  _lastTickMs = now;
  if (now - _periodStartMs < kPeriodMs) return;
  // A gap counts in the period in which it ended.
  if (_longestInPeriodMs >= kNotableGapMs) {
    _log(QStringLiteral("UI-thread gap of %1 ms ending %2 ms after the monitor started (the longest of its second)")
             .arg(_longestInPeriodMs)
             .arg(_longestEndedMs - _startedMs));
  }
  // Counting restarts from now, so a stall of several seconds closes one period instead of a
  // backlog of them.
  _periodStartMs = now;
  _longestInPeriodMs = 0;
}

}  // namespace zentu
