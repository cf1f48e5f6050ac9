// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// SIGTERM (a logout, `systemctl --user stop`, `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP
// (the terminal went) end the program the way closing its window does: the application is told
// and writes what it still holds. By default each of them would end the process at once, with
// none of that.
//
// The handler only writes the signal's number to a pipe; the event loop reads it and calls back
// there. A signal that comes before the loop runs waits in the pipe. Programs started from here
// get the default actions back when they start, as exec gives them.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zentu::host {

class TerminationSignals {
 public:
  // Installs the handlers; until `listen` is called the signals wait in the pipe.
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // `received(name)` on the event loop for each signal, with its name ("SIGTERM"). Needs a Qt
  // application.
  void listen(std::function<void(const char* name)> received);

 private:
  void _readPending();

  std::function<void(const char*)> _received;
  std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace zentu::host
