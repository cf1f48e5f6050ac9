// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace zentu::host {

// The splash runs as a small program of its own (zentu-splash, beside zentu), so it keeps
// animating while this process's main thread is busy loading the application: a widget can only
// be painted by the thread that runs its loop, and that thread is busy here. The helper's
// standard input is the read end of a pipe; closing the write end, or the end of this process
// in any way, closes the splash. Every failure is silent: start-up goes on without a splash.
class SplashProcess {
 public:
  SplashProcess() = default;
  ~SplashProcess();  // closes the pipe without waiting
  SplashProcess(const SplashProcess&) = delete;
  SplashProcess& operator=(const SplashProcess&) = delete;

  // Only the first call starts the helper; later ones answer whether it runs.
  bool start(const std::string& helperPath);
  // Asks the splash to close and waits for it to end, at most `wait`. Answers whether it ended.
  bool close(std::chrono::milliseconds wait = std::chrono::milliseconds(500));

  pid_t pid() const { return _pid; }

 private:
  pid_t _pid = -1;
  int _pipe = -1;  // write end
};

}  // namespace zentu::host
