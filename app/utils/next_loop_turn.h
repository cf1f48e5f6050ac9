// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Lets a long job on the event loop give way: `co_await NextLoopTurn{}` suspends the coroutine
// and resumes it from the event loop once everything already waiting there (input, painting,
// timers due) has run. If the coroutine is destroyed meanwhile, nothing is resumed.

#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace zentu {

class NextLoopTurn {
 public:
  NextLoopTurn() : _waiting(std::make_shared<std::coroutine_handle<>>()) {}
  NextLoopTurn(const NextLoopTurn&) = delete;
  NextLoopTurn& operator=(const NextLoopTurn&) = delete;
  // Lives in the waiting coroutine's frame: when that frame goes first, the posted turn finds
  // no handle and does nothing.
  ~NextLoopTurn() { *_waiting = {}; }

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    *_waiting = handle;
    QTimer::singleShot(0, [waiting = _waiting] {
      if (auto resumed = std::exchange(*waiting, {})) resumed.resume();
    });
  }
  void await_resume() const {}

 private:
  std::shared_ptr<std::coroutine_handle<>> _waiting;
};

}  // namespace zentu
