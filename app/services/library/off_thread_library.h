// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Work that steps through much of the library (every item, video or vector: tens of milliseconds
// on a large one, seconds for some passes), taken off the UI thread. A library in a file is used
// on a worker through a store of its own, which opens only the library already there, since a
// SQLite connection is never shared between threads; a library in memory has no second
// connection and is used in place.

#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/worker_outcome.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace zentu {

struct OffThreadLibrary {
  DatabaseService::Access access = DatabaseService::Access::readOnly;
  // The worker's store's clock, held by the worker too since the caller may go while it runs;
  // none: the system's. Work that asks the store for "now" under test passes the test's clock.
  std::shared_ptr<const Clock> clock;
  int priority = kBulkWorkPriority;
};

// The work on the library file at `path`, for work that may still run after the store it was
// asked through is gone (a page's last writes).
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&, DatabaseService&>> useLibraryFileOffThread(QString path, Work work,
                                                                                 OffThreadLibrary how = {}) {
  std::shared_ptr<const Clock> clock = how.clock ? std::move(how.clock) : std::make_shared<const SystemClock>();
  auto onWorker = [path = std::move(path), access = how.access, clock = std::move(clock), work = std::move(work)]() mutable {
    const std::unique_ptr<DatabaseService> own = DatabaseService::openExistingAtSync(path, *clock, access);
    return work(*own);
  };
  if constexpr (std::is_void_v<std::invoke_result_t<Work&, DatabaseService&>>) {
    co_await runOnWorkerRethrowing(std::move(onWorker), how.priority);
  } else {
    auto result = co_await runOnWorkerRethrowing(std::move(onWorker), how.priority);
    co_return result;
  }
}

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&, DatabaseService&>> useLibraryOffThread(DatabaseService& store, Work work,
                                                                             OffThreadLibrary how = {}) {
  const QString path = store.path();
  if (path.isEmpty()) co_return work(store);
  if constexpr (std::is_void_v<std::invoke_result_t<Work&, DatabaseService&>>) {
    co_await useLibraryFileOffThread(path, std::move(work), std::move(how));
  } else {
    auto result = co_await useLibraryFileOffThread(path, std::move(work), std::move(how));
    co_return result;
  }
}

}  // namespace zentu
