// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the client of a worker pulls when it kills the worker, so that the request being served
// stops as soon as it can instead of running on beside the worker that replaces it. Shared by the
// client on the UI thread and the worker's thread.
//
// The work registers how it is stopped (ONNX Runtime's terminate flag on a session's run
// options); waits on files and pipes watch wakeFd() beside what they wait for.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace zentu {

class WorkerKillSwitch {
 public:
  using Stop = std::function<void()>;

  // Throws std::system_error when no wake-up descriptor can be made.
  WorkerKillSwitch();
  ~WorkerKillSwitch();
  WorkerKillSwitch(const WorkerKillSwitch&) = delete;
  WorkerKillSwitch& operator=(const WorkerKillSwitch&) = delete;

  // From any thread; only the first call does anything: runs every registered stop and makes
  // wakeFd() readable for good.
  void pull();
  bool pulled() const;

  // Readable once pulled; never read from, so that every wait sees it.
  int wakeFd() const { return _wakeFd; }

  // Registers a stop, run at once when the switch was already pulled. The id removes it.
  std::uint64_t add(Stop stop);
  // After this returns the stop neither runs nor is running, so what it touches may be released.
  void remove(std::uint64_t id);

 private:
  mutable std::mutex _mutex;
  bool _pulled = false;
  std::uint64_t _nextId = 0;
  std::map<std::uint64_t, Stop> _stops;
  int _wakeFd = -1;
};

}  // namespace zentu
