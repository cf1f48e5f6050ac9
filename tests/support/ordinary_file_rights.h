// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// File-system checks with an ordinary user's rights, for tests of what happens when a file
// cannot be read. The tests run as root in CI, and root reads a file whatever its mode, so
// without this such a test would pass over the very path it is about.
//
// Only the calling thread is affected: Linux keeps the file-system user and group ids per thread,
// and moving the file-system user id away from 0 drops the thread's permission-override
// capabilities (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) until it is moved back. The
// process's real and effective ids stay as they are, so other threads (Qt's pools, say) keep
// their rights and nothing needs undoing if a test fails half-way. Run the code under test on
// this thread (its synchronous form), not on a worker.

#include <sys/fsuid.h>
#include <sys/types.h>
#include <unistd.h>

namespace zentu::testing {

class OrdinaryFileRights {
 public:
  // 65534 is "nobody" on Debian: owns no file a test makes.
  static constexpr uid_t kUser = 65534;
  static constexpr gid_t kGroup = 65534;

  OrdinaryFileRights() : _wasRoot(::geteuid() == 0) {
    if (!_wasRoot) return;  // an ordinary user already has ordinary rights
    ::setfsgid(kGroup);
    ::setfsuid(kUser);
  }
  ~OrdinaryFileRights() {
    if (!_wasRoot) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  OrdinaryFileRights(const OrdinaryFileRights&) = delete;
  OrdinaryFileRights& operator=(const OrdinaryFileRights&) = delete;

  // Whether this thread's file checks now run as someone other than root. setfsuid reports the
  // previous id and does not fail loudly, so this asks the kernel (an invalid id changes nothing).
  static bool inEffect() {
    const auto current = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    return current != 0;
  }

 private:
  bool _wasRoot;
};

}  // namespace zentu::testing
