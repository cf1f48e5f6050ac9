// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/splash_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace zentu::host {

SplashProcess::~SplashProcess() {
  if (_pipe >= 0) ::close(_pipe);
}

bool SplashProcess::start(const std::string& helperPath) {
  if (_pid > 0) return true;
  int ends[2];
  // Close-on-exec on both ends: no other program this process starts may hold the write end,
  // or the splash would outlive its close.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);  // dup2 clears close-on-exec
  char* const argv[] = {const_cast<char*>(helperPath.c_str()), nullptr};
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (result != 0) {
    ::close(ends[1]);
    return false;
  }
  _pid = pid;
  _pipe = ends[1];
  return true;
}

bool SplashProcess::close(std::chrono::milliseconds wait) {
  if (_pipe >= 0) {
    ::close(_pipe);
    _pipe = -1;
  }
  if (_pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(_pid, &status, WNOHANG);
    if (ended == _pid || (ended < 0 && errno == ECHILD)) {
      _pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;  // it finishes on its own
    const timespec pause{0, 5'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace zentu::host
