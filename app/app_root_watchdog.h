// SPDX-License-Identifier: GPL-3.0-or-later
// What the composition root keeps for its UI-thread watchdog, which its destructor needs whole.
#pragma once

#include "app/app_root.h"
#include "app/platform/signal_stack_sampler.h"
#include "app/utils/ui_watchdog.h"

namespace zentu {

struct AppRoot::UiWatch {
  explicit UiWatch(std::function<void(const QString&)> log);

  SteadyWatchdogClock clock;
  SignalStackSampler sampler;
  UiWatchdog watchdog;
};

}  // namespace zentu
