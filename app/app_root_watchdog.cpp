// SPDX-License-Identifier: GPL-3.0-or-later
// The UI-thread watchdog of builds made with it (ZENTU_UI_WATCHDOG): built on the UI thread, which
// it then samples.

#include "app/app_root_watchdog.h"

#include <pthread.h>

namespace zentu {

AppRoot::UiWatch::UiWatch(std::function<void(const QString&)> log)
    : sampler(pthread_self()), watchdog(clock, [this] { return sampler.sample(); }, std::move(log)) {}

void AppRoot::_watchUiThread() {
#if ZENTU_UI_WATCHDOG
  _uiWatch = std::make_unique<UiWatch>([this](const QString& line) { _info(QStringLiteral("watchdog"), line); });
  _uiWatch->watchdog.watchCurrentThread();
#endif
}

}  // namespace zentu
