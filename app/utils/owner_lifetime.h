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
  ~OwnerLifetime() { *_alive = false; }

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
