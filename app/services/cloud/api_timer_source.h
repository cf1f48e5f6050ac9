#pragma once

// The timers of the cloud client (the request time limit, the decomposition time limit and the
// offline probe), behind a small interface so that tests run them on virtual time.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

namespace zentu {

// A started single-shot timer; destroying it cancels the timer if it has not fired yet.
class ApiTimer {
 public:
  virtual ~ApiTimer() = default;
};

class ApiTimerSource {
 public:
  virtual ~ApiTimerSource() = default;
  // Calls `fire` once on the event loop after `delayMs`, unless the handle is destroyed first.
  // The handle may be destroyed from inside `fire`.
  virtual std::unique_ptr<ApiTimer> startSingleShot(qint64 delayMs, std::function<void()> fire) = 0;
};

// Real timers on the Qt event loop.
class QtApiTimerSource final : public ApiTimerSource {
 public:
  std::unique_ptr<ApiTimer> startSingleShot(qint64 delayMs, std::function<void()> fire) override {
    return std::make_unique<Handle>(delayMs, std::move(fire));
  }

 private:
  class Handle final : public ApiTimer {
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
