#pragma once

// Runs a coroutine to its end on a nested event loop and hands back its result or rethrows its
// failure. (QCoro::waitFor swallows a failure and then waits forever.)

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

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

}  // namespace zentu::testing
