// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace zentu::host {

// The first instance's listening end of the hand-over socket, open to this user only. It is
// opened as soon as the instance lock is taken, before the toolkit exists and before anything
// slow: from then on a second start waits in the socket's queue for its answer instead of finding
// nobody there. Closing it removes the socket file. Opening fails silently: the program then only
// misses the hand-over.
class ActivationListener {
 public:
  explicit ActivationListener(std::string socketPath);
  ~ActivationListener();
  ActivationListener(ActivationListener&& other) noexcept;
  ActivationListener& operator=(ActivationListener&&) = delete;
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  bool isListening() const { return _fd >= 0; }
  // Non-blocking and close-on-exec.
  int fd() const { return _fd; }

 private:
  std::string _path;
  int _fd = -1;
};

}  // namespace zentu::host
