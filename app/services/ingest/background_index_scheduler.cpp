// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/background_index_scheduler.h"

namespace zentu {

// Turns a "paused" lifecycle state into a launch request, provided attach() found the platform
// able to launch in the background.
BackgroundIndexScheduler::BackgroundIndexScheduler(std::function<bool()> platformSupportsBackgroundLaunch,
                                                   std::function<QCoro::Task<bool>()> requestLaunch)
    : _supported(std::move(platformSupportsBackgroundLaunch)), _requestLaunch(std::move(requestLaunch)) {}

void BackgroundIndexScheduler::attach() { _attached = _supported && _supported(); }

void BackgroundIndexScheduler::onLifecycleStateChanged(const QString& state) {
  if (!_attached || state != QStringLiteral("paused")) return;
  scheduleIfBacklog();  // started without waiting: the application is going to the background
}

QCoro::Task<bool> BackgroundIndexScheduler::scheduleIfBacklog() {
  // Support is tested again rather than read from _attached, so a direct call needs no attach();
  // an empty request callback answers false.
  if (!_supported || !_supported() || !_requestLaunch) co_return false;
  const bool granted = co_await _requestLaunch();
  co_return granted;
}

}  // namespace zentu
