// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/enrichment/enrichment_scheduler.h"

#include "app/utils/timer_source.h"

#include <QPointer>

#include <exception>

namespace zentu {

EnrichmentScheduler::EnrichmentScheduler(Run run, Starter start, TimerSource& timers, qint64 quietMs, QObject* parent)
    : QObject(parent), _run(std::move(run)), _start(std::move(start)), _timers(timers), _quietMs(quietMs) {}

EnrichmentScheduler::~EnrichmentScheduler() = default;

void EnrichmentScheduler::requestNow() {
  _quiet.reset();
  if (_running) {
    _again = true;
    return;
  }
  // Set before the start, so that a request made while the work is being started only sets
  // `_again`.
  _running = true;
  _start([this] { return _drive(); });
}

void EnrichmentScheduler::requestAfterQuiet() {
  // Each request starts the wait again: the run follows the last change of a burst.
  _quiet = _timers.startSingleShot(_quietMs, [this] { requestNow(); });
}

QCoro::Task<void> EnrichmentScheduler::_drive() {
  QPointer<EnrichmentScheduler> guard(this);
  std::exception_ptr failure;
  do {
    // Cleared before the run, not after it: three requests during the run leave it true, and the
    // loop goes round once more.
    _again = false;
    try {
      co_await _run();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The scheduler may be destroyed during the await; `_again` must not be read then, and a
    // caught failure is dropped.
    if (!guard) co_return;
  } while (_again);
  // Reset before the rethrow, or a failed run would block every later one.
  _running = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zentu
