// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/live_activity_service.h"

namespace zentu {

// Registers at most one lifecycle observer with the host, and only when the gate answers true at
// attach. The gate is asked again at each state change, and a resume then empties the samples.
LiveActivityService::LiveActivityService(PlatformGate gate) : _gate(std::move(gate)) {}

void LiveActivityService::attach(engine::AppHost& host) {
  if (!_gate() || _attached) return;
  _attached = true;
  host.addLifecycleObserver([this](engine::LifecycleState state) { onLifecycle(state); });
}

QCoro::Task<bool> LiveActivityService::startIfNeeded() { co_return false; }

void LiveActivityService::onLifecycle(engine::LifecycleState state) {
  if (!_gate()) return;
  if (state == engine::LifecycleState::resumed) _samples.clear();
}

}  // namespace zentu
