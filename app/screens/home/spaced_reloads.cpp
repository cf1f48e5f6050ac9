#include "app/screens/home/spaced_reloads.h"

#include "app/utils/timer_source.h"

#include <utility>

namespace zentu::home {

SpacedReloads::SpacedReloads(TimerSource& timers, qint64 periodMs, std::function<void()> reload)
    : _timers(timers), _periodMs(periodMs), _reload(std::move(reload)) {}

SpacedReloads::~SpacedReloads() = default;

void SpacedReloads::changed() {
  if (_period) {
    _again = true;
    return;
  }
  _reloadNow();
}

void SpacedReloads::_reloadNow() {
  _again = false;
  _period = _timers.startSingleShot(_periodMs, [this] {
    _period.reset();
    if (_again) _reloadNow();
  });
  _reload();
}

}  // namespace zentu::home
