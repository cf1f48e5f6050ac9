// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One task on a worker thread, awaited from a coroutine on the event loop. The task gets
// copies of what it needs and shares nothing with the loop; its result (or its exception)
// comes back to the awaiting coroutine. When the awaiting coroutine is destroyed before the
// task ends, the task runs to its end and its result is dropped.

#include "app/utils/worker_pool.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

namespace zentu {

template <typename T>
class WorkerResultAwaiter {
 public:
  // Who else reads the future's result: a future several coroutines await (a load shared by
  // its callers) hands each a copy; the awaiter of a task it spawned alone takes the result.
  enum class Readers { shared, thisAwaiterOnly };

  explicit WorkerResultAwaiter(QFuture<T> future, Readers readers = Readers::shared)
      : _future(std::move(future)), _readers(readers) {}
  WorkerResultAwaiter(WorkerResultAwaiter&&) noexcept = default;
  WorkerResultAwaiter(const WorkerResultAwaiter&) = delete;
  WorkerResultAwaiter& operator=(const WorkerResultAwaiter&) = delete;

  // Never at once, even for a task already done: the answer lands on a later turn of the loop,
  // so the code that asked for it (a slot, a signal's emitter) has finished what it was doing
  // before the answer's own signals run, however fast the worker was.
  bool await_ready() const { return false; }

  void await_suspend(std::coroutine_handle<> waiting) {
    // The watcher belongs to this awaiter, which lives in the waiting coroutine's frame: if
    // that frame is destroyed first, the watcher goes with it and nothing resumes it.
    _watcher = std::make_unique<QFutureWatcher<T>>();
    QObject::connect(_watcher.get(), &QFutureWatcherBase::finished, _watcher.get(), [this, waiting] {
      _watcher.release()->deleteLater();
      waiting.resume();
    });
    _watcher->setFuture(_future);
  }

  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      _future.waitForFinished();  // rethrows the task's exception
    } else {
      if constexpr (std::is_copy_constructible_v<T>) {
        if (_readers == Readers::shared) return _future.result();  // rethrows the task's exception
      }
      // Moved out, never copied: a result can be large (a set of a million digests), and this
      // runs on the event loop's thread.
      return _future.takeResult();  // rethrows likewise
    }
  }

 private:
  QFuture<T> _future;
  Readers _readers;
  std::unique_ptr<QFutureWatcher<T>> _watcher;
};

// Queue priorities on a worker pool: a task waiting for a thread starts before every waiting
// task of a lower priority; tasks already running are not interrupted.
inline constexpr int kBulkWorkPriority = 0;
// Work someone is waiting on (a single changed file), which must not queue behind a bulk scan.
inline constexpr int kPromptWorkPriority = 1;

// Runs `task` on the pool's next free thread; co_await the result.
template <typename Task>
auto runOnWorker(Task task, QThreadPool* pool = workerPool(), int priority = kBulkWorkPriority) {
  using Result = std::invoke_result_t<Task>;
  return WorkerResultAwaiter<Result>(
      QtConcurrent::task(std::move(task)).onThreadPool(*pool).withPriority(priority).spawn(),
      WorkerResultAwaiter<Result>::Readers::thisAwaiterOnly);
}

}  // namespace zentu
