// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One read of the library at a time, and one more after it for whatever was asked while it ran:
// a burst of changes costs about two reads, and an answer never lands after a newer one. The
// reader starts its read through `start`, and tells when it has ended (before applying its
// answer, so that a change asked from the answer's own signals starts a read at once) and when
// the answer is applied (the read asked meanwhile starts then).

#include <functional>

namespace zentu::home {

class ReadInTurn {
 public:
  explicit ReadInTurn(std::function<void()> start) : _start(std::move(start)) {}

  // Starts a read now, or notes one for after the read running.
  void ask();
  // The read running has ended; its answer is applied next.
  void ended() { _running = false; }
  // The answer is applied: the read asked while it ran starts, once for any number of asks.
  void applied();

  bool running() const { return _running; }
  // A read runs or waits for the one running.
  bool pending() const { return _running || _again; }

 private:
  std::function<void()> _start;
  bool _running = false;
  bool _again = false;
};

}  // namespace zentu::home
