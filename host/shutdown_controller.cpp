// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/shutdown_controller.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace zentu::host {

namespace {

// A stream held by a thread that hangs would block the flush, and the exit with it: the flush
// waits a moment for the stream and otherwise gives its buffered text up.
void flushUnlessHeld(std::FILE* stream) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::ftrylockfile(stream) == 0) {
      std::fflush(stream);
      ::funlockfile(stream);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void forceExit() {
  flushUnlessHeld(stdout);
  flushUnlessHeld(stderr);
  ::_exit(0);
}

// Runs `fire` on a thread of its own when the limit has passed, unless it is destroyed first.
class ShutdownController::Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, std::function<void()> fire)
      : _thread([this, until = std::chrono::steady_clock::now() + limit, fire = std::move(fire)] {
          std::unique_lock lock(_mutex);
          if (_changed.wait_until(lock, until, [this] { return _cancelled; })) return;
          lock.unlock();
          fire();
        }) {}

  ~Deadline() {
    {
      std::lock_guard lock(_mutex);
      _cancelled = true;
    }
    _changed.notify_all();
    _thread.join();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _cancelled = false;
  std::thread _thread;  // last: it starts once the rest exists
};

ShutdownController::ShutdownController(Hooks hooks, std::chrono::milliseconds limit)
    : _hooks(std::move(hooks)), _limit(limit) {}

ShutdownController::~ShutdownController() = default;

void ShutdownController::startShutdown(const std::string& why) {
  const auto log = [hook = _hooks.log](const std::string& line) {
    if (hook) {
      hook(line);
    } else {
      std::fprintf(stderr, "[zentu] %s\n", line.c_str());
    }
  };
  if (_terminating) {
    log("closing already (" + why + " again)");
    return;
  }
  _terminating = true;
  log("closing: " + why + "; the application is asked to finish its work within " +
      std::to_string(_limit.count() / 1000) + " s");
  if (_hooks.hideWindow) _hooks.hideWindow();
  if (_hooks.beforeNotifying) _hooks.beforeNotifying();
  if (!_hooks.sendPrepareToTerminate) {
    finish();
    return;
  }
  // The exit hook and the flag are captured by value: the answer or the timer may run after
  // this controller is gone (in tests; in the program the process ends first).
  auto exitOnce = [exited = _exited, exit = _hooks.exit] {
    if (exited->exchange(true)) return;
    if (exit) exit();
  };
  auto answered = [exitOnce, log, exited = _exited] {
    if (!exited->load()) log("the application has finished its work: ending");
    exitOnce();
  };
  auto timedOut = [exitOnce, log, exited = _exited] {
    if (!exited->load()) log("the application did not finish its work in time: ending anyway");
    exitOnce();
  };
  if (_hooks.armTimer) {
    _hooks.armTimer(_limit, timedOut);
  } else {
    try {
      _deadline = std::make_unique<Deadline>(_limit, timedOut);
    } catch (const std::system_error&) {
      // No thread to keep the limit: ending now is better than perhaps never.
      finish();
      return;
    }
  }
  if (!_hooks.sendExitRequest) {
    _hooks.sendPrepareToTerminate(answered);
    return;
  }
  // The application's answer may come after the limit has ended the process's wait (in tests,
  // where the exit is a recorder): then it starts nothing more.
  _hooks.sendExitRequest([exited = _exited, prepare = _hooks.sendPrepareToTerminate, answered] {
    if (exited->load()) return;
    prepare(answered);
  });
}

void ShutdownController::finish() {
  if (_exited->exchange(true)) return;
  if (_hooks.exit) _hooks.exit();
}

}  // namespace zentu::host
