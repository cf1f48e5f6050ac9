// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Gathers the folder watcher's writes into one transaction on a worker's connection of its own:
// a burst of changes (a folder copied in, a camera import) asks the disk to keep its rows a few
// times, not once per file, and opens that connection as rarely.
//
// Writes go in the order they were handed over, each in a savepoint of its own: one that fails
// is undone alone and gets its own failure, and the others land. A failure of the transaction
// itself (a busy library, a full disk) is the failure of every write in it, none of which then
// landed.
//
// A write waits for its batch at most `waitMs`, and not at all once no further write is coming:
// its caller says, while it prepares one, that one is coming (Coming). A batch goes at the next
// turn of the event loop once it is full, or nothing is coming, or the wait is over; one batch
// is written at a time, and what comes meanwhile waits for the next.

#include "app/services/library/database_service.h"
#include "app/utils/owner_lifetime.h"
#include "app/utils/timer_source.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zentu {

class WatcherWriteBatcher {
 public:
  struct Limits {
    int batch = 256;     // writes in one transaction at most
    qint64 waitMs = 100;  // the longest a write waits for others to join it
  };

  // A write that is being prepared: a batch waits for it, within the wait. Ends when it is
  // handed to write(), when done() is called, or when it goes; it may outlive the batcher.
  class Coming {
   public:
    Coming() = default;
    Coming(Coming&& other) noexcept : _shared(std::exchange(other._shared, nullptr)) {}
    Coming& operator=(Coming&& other) noexcept {
      if (this != &other) {
        done();
        _shared = std::exchange(other._shared, nullptr);
      }
      return *this;
    }
    ~Coming() { done(); }
    void done();

   private:
    friend class WatcherWriteBatcher;
    struct Shared;
    explicit Coming(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> _shared;
  };

  // The database must outlive the batch being written when the batcher goes.
  WatcherWriteBatcher(DatabaseService& database, TimerSource& timers, Limits limits);
  // Writes still waiting fail with OwnerGone; the batch being written lands, and its writes end.
  ~WatcherWriteBatcher();
  WatcherWriteBatcher(const WatcherWriteBatcher&) = delete;
  WatcherWriteBatcher& operator=(const WatcherWriteBatcher&) = delete;

  Coming coming();

  // Runs `work` (on a worker, given the worker's store) in the next batch; completes with its
  // result or its failure once the batch has ended. `coming` ends once the write is handed over.
  template <typename Work>
  QCoro::Task<std::invoke_result_t<Work&, DatabaseService&>> write(Work work, Coming coming = {}) {
    using Result = std::invoke_result_t<Work&, DatabaseService&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    auto result = std::make_shared<std::optional<Stored>>();
    auto outcome = std::make_shared<Outcome>();
    _submit(
        [result, work = std::move(work)](DatabaseService& library) mutable {
          if constexpr (std::is_void_v<Result>) {
            work(library);
            result->emplace();
          } else {
            result->emplace(work(library));
          }
        },
        outcome);
    coming.done();
    co_await Ended{*outcome};
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    if constexpr (std::is_void_v<Result>) {
      co_return;
    } else {
      co_return std::move(**result);
    }
  }

  // Transactions written so far.
  int transactions() const { return _transactions; }

 private:
  struct Outcome {
    bool ended = false;
    std::exception_ptr failure;
    std::coroutine_handle<> waiting;
    void end(std::exception_ptr failure);
  };
  struct Ended {
    Outcome& outcome;
    bool await_ready() const noexcept { return outcome.ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome.waiting = handle; }
    void await_resume() const noexcept {}
  };
  struct Item {
    std::function<void(DatabaseService&)> run;
    std::shared_ptr<Outcome> outcome;
    std::exception_ptr failure;  // its own, set on the worker
  };

  void _submit(std::function<void(DatabaseService&)> run, std::shared_ptr<Outcome> outcome);
  void _postConsider();
  void _consider();
  QCoro::Task<void> _writeBatch();

  DatabaseService& _database;
  TimerSource& _timers;
  const Limits _limits;
  std::shared_ptr<Coming::Shared> _shared;
  std::deque<Item> _waiting;
  bool _writing = false;
  bool _considerPosted = false;
  bool _waitOver = false;
  std::unique_ptr<Timer> _waitTimer;
  int _transactions = 0;
  // Posted calls go with it.
  QObject _context;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
