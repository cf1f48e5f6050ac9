// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A helper process a test keeps for its whole life, such as a bus daemon or a session that
// prints the address it listens on as its first line of output. Its standard error is dropped.

#include <QString>

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zentu::testing {

class AddressChild {
 public:
  // How the child is told to end: a child whose script waits on its standard input ends when
  // that closes; any other is sent SIGTERM.
  enum class Ending { closeInput, terminate };

  AddressChild() = default;
  ~AddressChild() { stop(); }
  AddressChild(const AddressChild&) = delete;
  AddressChild& operator=(const AddressChild&) = delete;

  // Starts `arguments` (the program found on PATH) with `environment` (this process's when
  // empty) and returns its first line of output, or nothing with the reason in `whyNot` when it
  // did not start or wrote no line within 20 s (the bound only ends a start that went wrong).
  std::optional<std::string> start(std::vector<std::string> arguments, std::vector<std::string> environment,
                                   Ending ending, QString* whyNot);

  // Ends the child as `start` was told and waits for it; nothing when it is not running.
  void stop();

 private:
  pid_t _pid = -1;
  int _input = -1;
  Ending _ending = Ending::terminate;
};

}  // namespace zentu::testing
