// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An evening reminder to leave indexing running overnight, on hosts that suspend applications
// and offer scheduled notifications. Elsewhere the platform gate answers false and every
// operation returns at once, scheduling and showing nothing.

#include "engine/app_host.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class OvernightRitualService {
 public:
  using PlatformGate = std::function<bool()>;

  explicit OvernightRitualService(PlatformGate gate);

  void attach(engine::AppHost& host);
  QCoro::Task<void> maybeRequestPermission();
  QCoro::Task<void> scheduleEveningIfBacklog();
  // Paused or resumed: scheduleEveningIfBacklog.
  void onLifecycle(engine::LifecycleState state);

 private:
  PlatformGate _gate;
  bool _attached = false;
};

}  // namespace zentu
