// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decides when the library's enrichment run goes (its places, then its trips, then its entities),
// so that what a scan or the folder watcher added can be found by place and trip in the same
// session. Never two runs at once: a request while one runs asks for exactly one more after it,
// however many requests came. A change of one item asks after a quiet time, so that a burst of
// changes (a folder of photos copied in) gives one run after its last change; the end of a scan
// asks at once.

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zentu {

class Timer;
class TimerSource;

class EnrichmentScheduler : public QObject {
  Q_OBJECT

 public:
  // Longer than the folder watcher's settling time, so that the files of one copy fall into one
  // burst.
  static constexpr qint64 kQuietMs = 10'000;

  // One enrichment run; completes when it has ended.
  using Run = std::function<QCoro::Task<void>()>;
  // Starts the given work without waiting, and reports its failure.
  using Starter = std::function<void(std::function<QCoro::Task<void>()>)>;

  // The timers must outlive the scheduler.
  EnrichmentScheduler(Run run, Starter start, TimerSource& timers, qint64 quietMs = kQuietMs,
                      QObject* parent = nullptr);
  ~EnrichmentScheduler() override;

  // A run now, or one more once the run under way ends. A quiet wait under way is over: this
  // run covers what it waited for.
  void requestNow();
  // A run once `quietMs` passed without another such request.
  void requestAfterQuiet();

  bool isRunning() const { return _running; }
  bool isWaitingForQuiet() const { return _quiet != nullptr; }

 private:
  // The runs, one after the other while more were asked for; a failed run does not keep the
  // next from running, and the first failure is reported once they end.
  QCoro::Task<void> _drive();

  Run _run;
  Starter _start;
  TimerSource& _timers;
  const qint64 _quietMs;
  std::unique_ptr<Timer> _quiet;
  bool _running = false;
  bool _again = false;
};

}  // namespace zentu
