// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the tool processes that the application starts from outliving it, and lets a run that
// passed its time limit be killed together with anything it started.
//
// On Linux a child learns of its parent's death through a parent-death signal: the child asks
// for SIGKILL when its parent goes, whatever way the parent ends (crash and SIGKILL included).
// The signal follows the thread that started the child, so tool processes are started from the
// application's main thread, which lives as long as the process.

class QProcess;

namespace zentu {

class ChildProcessGuard {
 public:
  // Arranges, before the process is started, that the child leads a process group of its own and
  // is killed when this process ends. A child whose parent is already gone by the time it runs
  // exits at once instead of running unowned. The child keeps `handedDescriptor` (when not
  // negative) open under its number, though it is closed on exec in this process.
  static void apply(QProcess& process, int handedDescriptor = -1);

  // Forced termination of a started process and of its process group.
  static void killTree(QProcess& process);
};

}  // namespace zentu
