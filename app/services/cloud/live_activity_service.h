// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A display of indexing progress outside the application window, on hosts that offer one.
// Elsewhere the platform gate answers false: nothing starts and nothing is shown.

#include "engine/app_host.h"

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace zentu {

class LiveActivityService {
 public:
  using PlatformGate = std::function<bool()>;
  struct Sample {
    qint64 atMs = 0;
    qint64 count = 0;
  };

  explicit LiveActivityService(PlatformGate gate);

  void attach(engine::AppHost& host);
  // Whether a display was started.
  QCoro::Task<bool> startIfNeeded();
  const std::vector<Sample>& samples() const { return _samples; }
  // Resumed: the samples are dropped.
  void onLifecycle(engine::LifecycleState state);

 private:
  PlatformGate _gate;
  bool _attached = false;
  std::vector<Sample> _samples;
};

}  // namespace zentu
