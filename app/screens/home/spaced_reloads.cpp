// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/spaced_reloads.h"

#include "app/utils/clock.h"
#include "app/utils/timer_source.h"

#include <algorithm>
#include <utility>

namespace zentu::home {

// Moves between calm, running and pausing: changed() reloads when calm and otherwise only sets
// _again, landed() ends the run and starts the pause, and the pause's timer picks up _again.
SpacedReloads::SpacedReloads(TimerSource& timers, const Clock& clock, qint64 periodMs, std::function<bool()> reload)
    : _timers(timers), _clock(clock), _periodMs(periodMs), _reload(std::move(reload)) {}

SpacedReloads::~SpacedReloads() = default;

void SpacedReloads::changed() {
  if (_running || _pauseTimer) {
    _again = true;
    return;
  }
  _reloadNow();
}

void SpacedReloads::landed() {
  if (!_running) return;
  _running = false;
  const qint64 cost = std::max<qint64>(0, _clock.nowMs() - _startedMs);
  // With a period of 500 ms, a reload of 400 ms pauses 1,200 ms and one of 100 ms pauses 500 ms.
  _pause(std::max(_periodMs, kPauseToCost * cost));
}

void SpacedReloads::_reloadNow() {
  _again = false;
  _startedMs = _clock.nowMs();
  // landed() must come after _reload() has returned, since it is ignored until _running is set.
  _running = _reload();
  // Nothing to read (no question yet): the period still spaces the next change.
  if (!_running) _pause(_periodMs);
}

void SpacedReloads::_pause(qint64 ms) {
  _pauseTimer = _timers.startSingleShot(ms, [this] {
    _pauseTimer.reset();
    if (_again) _reloadNow();
  });
}

}  // namespace zentu::home
