// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/overnight_ritual_service.h"

namespace zentu {

// Attaches one lifecycle observer when the gate allows it and asks the gate again on each state
// change. QCoro tasks start when called, so onLifecycle runs the scheduling coroutine without
// awaiting it, and its result reaches nobody.
OvernightRitualService::OvernightRitualService(PlatformGate gate) : _gate(std::move(gate)) {}

void OvernightRitualService::attach(engine::AppHost& host) {
  if (!_gate() || _attached) return;
  _attached = true;
  host.addLifecycleObserver([this](engine::LifecycleState state) { onLifecycle(state); });
}

QCoro::Task<void> OvernightRitualService::maybeRequestPermission() { co_return; }

QCoro::Task<void> OvernightRitualService::scheduleEveningIfBacklog() { co_return; }

void OvernightRitualService::onLifecycle(engine::LifecycleState state) {
  if (!_gate()) return;
  if (state == engine::LifecycleState::paused || state == engine::LifecycleState::resumed) scheduleEveningIfBacklog();
}

}  // namespace zentu
