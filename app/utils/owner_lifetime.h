// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Work an object started can end after the object: a coroutine of the object that waits for a
// worker's result (or for another service's coroutine) is resumed when that result comes, and a
// QCoro task is never destroyed while it waits, so the object may be gone by then (shut down,
// its folder removed, the library switched). The object holds an OwnerLifetime and awaits
// through whileAlive(): the result comes back only while the object lives; once it is gone the
// await throws OwnerGone instead, and the coroutine unwinds without touching the object. Its
// result is dropped.
//
// OwnerGone is no std::exception, so handlers of ordinary failures let it pass; a handler of
// every exception that goes on to use the object must rethrow it first.
//
// A coroutine whose answer once its owner is gone is an empty one (no results, nothing done)
// takes a Watch before it suspends and asks it afterwards instead. This is the one way the
// application's coroutines tell that their owner still exists.

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zentu {

struct OwnerGone {};

class OwnerLifetime {
 public:
  OwnerLifetime() = default;
  OwnerLifetime(const OwnerLifetime&) = delete;
  OwnerLifetime& operator=(const OwnerLifetime&) = delete;
  // Declared last among the owner's members, so that it ends first.
  ~OwnerLifetime() { end(); }

  // What a coroutine keeps across its suspensions: true while the owner lives. One made by
  // default watches no owner and is false.
  class Watch {
   public:
    Watch() = default;
    explicit operator bool() const { return _alive && *_alive; }

   private:
    friend class OwnerLifetime;
    explicit Watch(std::shared_ptr<const bool> alive) : _alive(std::move(alive)) {}
    std::shared_ptr<const bool> _alive;
  };

  Watch watch() const { return Watch(_alive); }

  // The owner is gone from now on, before its members are: for a destructor or a shutdown that
  // must stop every coroutine of the owner from going on while it still tears itself down.
  void end() { *_alive = false; }
  bool ended() const { return !*_alive; }

  // `task`'s result, or its exception, while the owner lives; OwnerGone once it is gone.
  template <typename T>
  QCoro::Task<T> whileAlive(QCoro::Task<T> task) const {
    return _guarded(_alive, std::move(task));
  }

  // For callbacks handed to other services: throws OwnerGone once the owner is gone.
  auto checker() const {
    return [alive = std::shared_ptr<const bool>(_alive)] {
      if (!*alive) throw OwnerGone{};
    };
  }

 private:
  template <typename T>
  static QCoro::Task<T> _guarded(std::shared_ptr<const bool> alive, QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await std::move(task);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!*alive) throw OwnerGone{};
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> value;
      try {
        T result = co_await std::move(task);
        value.emplace(std::move(result));
      } catch (...) {
        failure = std::current_exception();
      }
      if (!*alive) throw OwnerGone{};
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*value);
    }
  }

  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zentu
