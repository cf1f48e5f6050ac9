// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Single-shot timers behind a small interface, so that tests run them on virtual time: the cloud
// client's time limits and probes, the services' waits and debounces, and the screens' delays
// (a notice's display time, a long press, the wait for a second click).

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace zentu {

// A started single-shot timer; destroying it cancels the timer if it has not fired yet.
class Timer {
 public:
  virtual ~Timer() = default;
};

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // Calls `fire` once on the event loop after `delayMs`, unless the handle is destroyed first.
  // The handle may be destroyed from inside `fire`.
  virtual std::unique_ptr<Timer> startSingleShot(qint64 delayMs, std::function<void()> fire) = 0;
};

// Real timers on the Qt event loop.
class QtTimerSource final : public TimerSource {
 public:
  std::unique_ptr<Timer> startSingleShot(qint64 delayMs, std::function<void()> fire) override {
    return std::make_unique<Handle>(delayMs, std::move(fire));
  }

 private:
  class Handle final : public Timer {
   public:
    Handle(qint64 delayMs, std::function<void()> fire) : _timer(new QTimer) {
      _timer->setSingleShot(true);
      _timer->setTimerType(Qt::CoarseTimer);
      QObject::connect(_timer, &QTimer::timeout, _timer, std::move(fire));
      _timer->start(static_cast<int>(std::min<qint64>(delayMs, std::numeric_limits<int>::max())));
    }
    ~Handle() override {
      // deleteLater: the handle may go while its own timeout slot runs.
      if (_timer) {
        _timer->stop();
        _timer->deleteLater();
      }
    }

   private:
    QPointer<QTimer> _timer;
  };
};

}  // namespace zentu
