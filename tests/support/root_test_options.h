// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every test that starts the whole application root gives it: the test's folders, clock and
// timers (the analytics' too), no environment variables, and a folder watcher transport that
// records its starts and stops. Each test adds what it needs besides (the cloud, the model store,
// secure storage, logs, the root widget).

#include "app/app_root.h"
#include "app/utils/clock.h"
#include "support/fake_app_host.h"
#include "support/manual_timer_source.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zentu::testing {

inline AppRoot::Options rootTestOptions(const AppFolders& folders, const std::shared_ptr<ManualClock>& clock,
                                        ManualTimerSource& timers, std::vector<QStringList>& watcherStarts,
                                        int& watcherStops) {
  AppRoot::Options options;
  options.folders = folders;
  options.clock = clock;
  options.timers = &timers;
  options.analytics.timers = &timers;
  options.analytics.clock = clock.get();
  options.environment = [](const QString&) -> std::optional<QString> { return std::nullopt; };
  options.watcherTransport = [&watcherStarts, &watcherStops] {
    return std::make_unique<RecordingTransport>(watcherStarts, watcherStops);
  };
  return options;
}

}  // namespace zentu::testing
