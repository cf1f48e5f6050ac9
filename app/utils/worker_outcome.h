// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A one-shot worker whose failure comes back as itself: the task's exception is caught on the
// worker and rethrown in the awaiting coroutine unchanged (Qt would wrap it in
// QUnhandledException, so callers could not catch it by its own type).

#include "app/utils/one_shot_worker.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace zentu {

template <typename T>
struct WorkerOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};

// Runs `task` on a thread of `pool` (the shared pool by default), queued at `priority` (see
// runOnWorker), and hands back its result or rethrows its exception.
template <typename Task>
QCoro::Task<std::invoke_result_t<Task&>> runOnWorkerRethrowing(Task task, int priority = kBulkWorkPriority,
                                                               QThreadPool* pool = workerPool()) {
  using Result = std::invoke_result_t<Task&>;
  if constexpr (std::is_void_v<Result>) {
    std::exception_ptr error = co_await runOnWorker([task = std::move(task)]() mutable -> std::exception_ptr {
      try {
        task();
        return {};
      } catch (...) {
        return std::current_exception();
      }
    }, pool, priority);
    if (error) std::rethrow_exception(error);
  } else {
    WorkerOutcome<Result> outcome = co_await runOnWorker([task = std::move(task)]() mutable {
      WorkerOutcome<Result> result;
      try {
        result.value.emplace(task());
      } catch (...) {
        result.error = std::current_exception();
      }
      return result;
    }, pool, priority);
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
  }
}

}  // namespace zentu
