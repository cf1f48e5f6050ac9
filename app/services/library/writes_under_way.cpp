// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/writes_under_way.h"

namespace zentu {

// Counts writes in progress under a mutex, so that a thread can wait for the count to reach zero;
// each add() needs one matching done().
void WritesUnderWay::add() {
  const std::lock_guard lock(_mutex);
  ++_count;
}

void WritesUnderWay::done() {
  {
    const std::lock_guard lock(_mutex);
    --_count;
  }
  _changed.notify_all();
}

bool WritesUnderWay::none() {
  const std::lock_guard lock(_mutex);
  return _count == 0;
}

bool WritesUnderWay::waitUntilNone(std::chrono::milliseconds limit) {
  std::unique_lock lock(_mutex);
  // Returns false if writes remain when the limit runs out.
  return _changed.wait_for(lock, limit, [this] { return _count == 0; });
}

}  // namespace zentu
