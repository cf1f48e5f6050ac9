#include "host/shutdown_controller.h"

#include <unistd.h>

#include <cstdio>

namespace zentu::host {

void forceExit() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

ShutdownController::ShutdownController(Hooks hooks, std::chrono::milliseconds limit)
    : _hooks(std::move(hooks)), _limit(limit) {}

void ShutdownController::startShutdown() {
  if (_terminating) return;
  _terminating = true;
  if (_hooks.hideWindow) _hooks.hideWindow();
  if (_hooks.beforeNotifying) _hooks.beforeNotifying();
  if (!_hooks.sendPrepareToTerminate) {
    finish();
    return;
  }
  // The exit hook and the flag are captured by value: the answer or the timer may run after
  // this controller is gone (in tests; in the program the process ends first).
  auto exitOnce = [exited = _exited, exit = _hooks.exit] {
    if (*exited) return;
    *exited = true;
    if (exit) exit();
  };
  if (_hooks.armTimer) _hooks.armTimer(_limit, exitOnce);
  _hooks.sendPrepareToTerminate(exitOnce);
}

void ShutdownController::finish() {
  if (*_exited) return;
  *_exited = true;
  if (_hooks.exit) _hooks.exit();
}

}  // namespace zentu::host
