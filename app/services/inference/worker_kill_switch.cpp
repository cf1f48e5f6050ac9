// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/worker_kill_switch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zentu {

// One mutex guards both the pulled flag and the stops, so a stop still registered runs once, in
// pull() or in add(), whichever comes second.
WorkerKillSwitch::WorkerKillSwitch() : _wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (_wakeFd < 0) throw std::system_error(errno, std::generic_category(), "cannot make the worker's kill switch");
}

WorkerKillSwitch::~WorkerKillSwitch() { ::close(_wakeFd); }

void WorkerKillSwitch::pull() {
  std::lock_guard lock(_mutex);
  if (_pulled) return;
  _pulled = true;
  // Runs under the lock, which makes remove() wait for it; a stop must therefore not call add(),
  // remove() or pulled() here.
  for (const auto& [id, stop] : _stops) stop();
  const std::uint64_t one = 1;
  // Only fails when the counter would overflow, which one write cannot make it do.
  (void)!::write(_wakeFd, &one, sizeof one);
}

bool WorkerKillSwitch::pulled() const {
  std::lock_guard lock(_mutex);
  return _pulled;
}

std::uint64_t WorkerKillSwitch::add(Stop stop) {
  std::lock_guard lock(_mutex);
  // Must precede the move below; the stored entry never runs again, as pull() now returns early.
  if (_pulled) stop();
  const std::uint64_t id = ++_nextId;
  _stops.emplace(id, std::move(stop));
  return id;
}

void WorkerKillSwitch::remove(std::uint64_t id) {
  std::lock_guard lock(_mutex);
  // An unknown id erases nothing.
  _stops.erase(id);
}

}  // namespace zentu
