// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::host {

// The per-user folder for the instance lock and the activation socket: $XDG_RUNTIME_DIR when it
// names an absolute path, else `fallbackFolder` (a folder inside the application's own folder),
// created with mode 0700 with any of its parents that are missing. A runtime folder
// that is missing is made here, as whoever finds it missing should: the toolkit makes it later in
// the start if not, and a choice made on whether it exists would put the next start's lock
// elsewhere, with two instances on one library. It gives way to the fallback only when it is not
// a folder of this user's that nobody else may write in, or cannot be made: states that neither
// this program nor the toolkit changes. A fallback folder that is not a real folder (a symlink,
// for one), belongs to someone else, or is open to others is refused: anyone could otherwise take
// the lock or listen in our place. Null when no usable folder exists: the program then does not
// start, since without the lock two instances would open one library.
std::optional<std::string> instanceFolder(const char* xdgRuntimeDir, uid_t uid, const std::string& fallbackFolder);
// The fallback for the instance folder: "instance" in the application's folder under the data
// home, where the library lives too.
std::string fallbackInstanceFolder(const std::string& dataHome);

std::string instanceLockPath(const std::string& folder);
std::string activationSocketPath(const std::string& folder);

// One instance per user session. The lock is an flock on a file in the instance folder: it
// belongs to the open file description, so a second lock in this same process conflicts too,
// and the kernel drops it when the process ends, also by a crash or a forced exit. The file is
// opened close-on-exec, so programs this one starts never inherit it.
class InstanceLock {
 public:
  enum class State { acquired, heldElsewhere, unavailable };

  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return _state; }

 private:
  int _fd = -1;
  State _state = State::unavailable;
};

// What a second start hands to the first instance.
struct ActivationRequest {
  std::string activationToken;  // the desktop's focus token for the start, when it gave one
  std::vector<std::string> arguments;
};

// The wire form: "activate", the token and each argument, every record ended by a NUL byte
// (which cannot occur in a command-line argument).
std::string encodeActivation(const ActivationRequest& request);
// Null for anything that is not a whole activation message. Arguments that are not valid
// UTF-8 become empty strings, as on the command line.
std::optional<ActivationRequest> decodeActivation(const std::string& message);

// The first instance's answer once it has taken a request: one record, "taken".
inline constexpr std::string_view kActivationTaken{"taken\0", 6};

// How long a second start waits for the first instance to take its request. The first instance
// serves the hand-over on its loop, which does not run while it loads the application: the wait
// covers a slow start.
inline constexpr std::chrono::milliseconds kHandOverWait{10'000};
// How long a second start keeps trying while nobody listens yet: the first instance opens its
// socket right after it takes the lock.
inline constexpr std::chrono::milliseconds kListenGrace{100};

enum class HandOver {
  taken,         // the first instance has the request and said so
  notListening,  // nothing listens on the socket
  noAnswer,      // the first instance did not take the request within the wait
  notTaken,      // it ended the connection without taking the request
};

// The second instance's side, without any Qt application: connects to the first instance's
// socket (waiting for room in its queue), writes the request, ends its side and waits for the
// answer, all within `wait`.
HandOver sendActivation(const std::string& socketPath, const ActivationRequest& request,
                        std::chrono::milliseconds wait = kHandOverWait);

// The focus token the desktop gave this start (Wayland's XDG_ACTIVATION_TOKEN, X11's
// DESKTOP_STARTUP_ID), so the first instance may raise its window with it.
std::string activationTokenFromEnvironment();

}  // namespace zentu::host
