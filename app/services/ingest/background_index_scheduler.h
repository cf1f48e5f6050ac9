// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks the platform to wake the application without a window later, to go on with a backlog
// after the user left it. Desktop systems offer no such launch, so the platform test answers
// false here: attaching registers nothing and scheduling never happens.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class BackgroundIndexScheduler {
 public:
  // `platformSupportsBackgroundLaunch`: false on this platform. `requestLaunch` asks the
  // platform for a background launch and answers whether it was granted; none here.
  explicit BackgroundIndexScheduler(std::function<bool()> platformSupportsBackgroundLaunch,
                                    std::function<QCoro::Task<bool>()> requestLaunch = {});

  // Attaches to the application's lifecycle when the platform supports background launches.
  void attach();
  bool isAttached() const { return _attached; }
  // The lifecycle observer: "paused" asks for a launch; other states do nothing.
  void onLifecycleStateChanged(const QString& state);
  QCoro::Task<bool> scheduleIfBacklog();

 private:
  std::function<bool()> _supported;
  std::function<QCoro::Task<bool>()> _requestLaunch;
  bool _attached = false;
};

}  // namespace zentu
