// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/child_process_guard.h"

#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zentu {

void ChildProcessGuard::apply(QProcess& process, int handedDescriptor) {
  const pid_t parent = ::getpid();
  // Runs in the child between fork and exec: only async-signal-safe calls belong here. The
  // descriptor's close-on-exec is cleared in the child's table alone, so no other process
  // started meanwhile inherits it.
  process.setChildProcessModifier([parent, handedDescriptor]() {
    if (handedDescriptor >= 0 && ::fcntl(handedDescriptor, F_SETFD, 0) != 0) ::_exit(127);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request above was made; then no signal will come.
    if (::getppid() != parent) ::_exit(127);
  });
}

void ChildProcessGuard::killTree(QProcess& process) {
  const qint64 pid = process.processId();
  if (pid > 0) {
    // The child may not have made its own group yet; then this reaches nothing and the direct
    // kill below still ends it.
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
  }
  process.kill();
}

}  // namespace zentu
