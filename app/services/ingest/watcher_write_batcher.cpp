// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/watcher_write_batcher.h"

#include "app/services/library/off_thread_library.h"
#include "app/utils/owner_lifetime.h"
#include "app/utils/worker_pool.h"

#include <QMetaObject>

#include <vector>

namespace zentu {

// Shared with the Coming handles, which may outlive the batcher.
struct WatcherWriteBatcher::Coming::Shared {
  // Handles from coming() that have not ended yet. While it is above zero, a batch that is not
  // full waits.
  int coming = 0;
  // Null once the batcher is gone; a handle that ends later then only counts down.
  WatcherWriteBatcher* batcher = nullptr;
};

WatcherWriteBatcher::Coming::Coming(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {
  ++_shared->coming;
}

void WatcherWriteBatcher::Coming::done() {
  // Taking the share out first makes a second call, or the destructor after done(), find null and
  // not count down twice.
  const std::shared_ptr<Shared> shared = std::exchange(_shared, nullptr);
  if (!shared) return;
  // A batch short of its limit may be waiting for just this handle, so the last one to end has the
  // queue looked at again.
  if (--shared->coming == 0 && shared->batcher) shared->batcher->_postConsider();
}

void WatcherWriteBatcher::Outcome::end(std::exception_ptr failed) {
  // Set before resuming: a writer that has not suspended yet sees it in await_ready and goes
  // straight on.
  ended = true;
  failure = std::move(failed);
  if (const std::coroutine_handle<> resumed = std::exchange(waiting, {})) resumed.resume();
}

WatcherWriteBatcher::WatcherWriteBatcher(DatabaseService& database, TimerSource& timers, Limits limits)
    : _database(database), _timers(timers), _limits(limits), _shared(std::make_shared<Coming::Shared>()) {
  _shared->batcher = this;
}

WatcherWriteBatcher::~WatcherWriteBatcher() {
  // Ended first, so that a batch still on the worker finds its watch dead when it returns and
  // leaves the members alone.
  _lifetime.end();
  _shared->batcher = nullptr;
  _waitTimer.reset();
  const std::exception_ptr gone = std::make_exception_ptr(OwnerGone{});
  for (Item& item : std::exchange(_waiting, {})) item.outcome->end(gone);
}

WatcherWriteBatcher::Coming WatcherWriteBatcher::coming() { return Coming(_shared); }

void WatcherWriteBatcher::_submit(std::function<void(DatabaseService&)> run, std::shared_ptr<Outcome> outcome) {
  _waiting.push_back(Item{std::move(run), std::move(outcome), nullptr});
  _postConsider();
}

void WatcherWriteBatcher::_postConsider() {
  // At most one call is posted at a time. During a write nothing is posted; _writeBatch posts
  // again at its end.
  if (_considerPosted || _writing || _waiting.empty()) return;
  _considerPosted = true;
  QMetaObject::invokeMethod(&_context, [this] { _consider(); }, Qt::QueuedConnection);
}

void WatcherWriteBatcher::_consider() {
  _considerPosted = false;
  if (_writing || _waiting.empty()) return;
  const bool full = _waiting.size() >= static_cast<std::size_t>(_limits.batch);
  if (!full && !_waitOver && _shared->coming > 0) {
    // Started once and not restarted by later writes, so a steady stream of them cannot stretch
    // the wait.
    if (!_waitTimer) {
      _waitTimer = _timers.startSingleShot(_limits.waitMs, [this] {
        _waitOver = true;
        _postConsider();
      });
    }
    return;
  }
  (void)_writeBatch();
}

QCoro::Task<void> WatcherWriteBatcher::_writeBatch() {
  _writing = true;
  _waitOver = false;
  _waitTimer.reset();
  // Shared with the worker's closure, which reads the items and stores their failures.
  auto batch = std::make_shared<std::vector<Item>>();
  // With a limit of 256, 600 waiting writes go as 256, 256 and 88.
  while (!_waiting.empty() && batch->size() < static_cast<std::size_t>(_limits.batch)) {
    batch->push_back(std::move(_waiting.front()));
    _waiting.pop_front();
  }
  ++_transactions;
  const OwnerLifetime::Watch alive = _lifetime.watch();
  std::exception_ptr failure;
  try {
    co_await useLibraryOffThread(
        _database,
        [batch](DatabaseService& library) {
          library.runInTransaction([&] {
            for (Item& item : *batch) {
              item.failure = nullptr;
              try {
                library.runInSavepoint([&] { item.run(library); });
              } catch (...) {
                // Undone alone; a failure that ended the transaction fails the whole batch.
                if (!library.inTransaction()) throw;
                item.failure = std::current_exception();
              }
            }
          });
        },
        OffThreadLibrary{DatabaseService::Access::readWrite, nullptr, kPromptWorkPriority});
  } catch (...) {
    failure = std::current_exception();
  }
  // Each writer goes on from here, and may hand over further writes: they wait for the next
  // batch. The batcher may be gone by the end of it.
  for (Item& item : *batch) item.outcome->end(failure ? failure : item.failure);
  if (!alive) co_return;
  _writing = false;
  _postConsider();
}

}  // namespace zentu
