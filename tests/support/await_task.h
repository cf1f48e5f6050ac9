// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs a coroutine to its end on a nested event loop and hands back its result or rethrows its
// failure. (QCoro::waitFor swallows a failure and then waits forever.) Or starts one and leaves it
// running, for the tests that move virtual time while it waits.

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace zentu::testing {

template <typename T>
T awaitTask(QCoro::Task<T> task) {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr failure;
  bool done = false;
  QEventLoop loop;
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        auto value = co_await std::move(task);
        result.emplace(std::move(value));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = runner();
  if (!done) loop.exec();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A task started now and left to run while the test moves time or events on by hand: `done()`
// says whether it has ended. It records the end through `this`, so it stays where it was made.
class RunningTask {
 public:
  explicit RunningTask(QCoro::Task<void> task) : _running(follow(std::move(task))) {}
  RunningTask(const RunningTask&) = delete;
  RunningTask& operator=(const RunningTask&) = delete;

  bool done() const { return _done; }

 private:
  QCoro::Task<void> follow(QCoro::Task<void> task) {
    co_await std::move(task);
    _done = true;
  }

  bool _done = false;
  QCoro::Task<void> _running;  // after _done, which it sets
};

}  // namespace zentu::testing
