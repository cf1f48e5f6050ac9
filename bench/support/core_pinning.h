// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a bench on a given number of cores, so that a figure says on how many it was measured.
#pragma once

#include "bench/support/bench_timing.h"

#include <sched.h>

#include <optional>

namespace zentu::bench {

// Keeps the program, its worker threads and every tool it starts on the first `wanted` cores it
// may use (all of them without `wanted`); returns how many it runs on. Called before any thread
// exists, so all inherit it.
inline int pinToCores(std::optional<int> wanted) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  check(sched_getaffinity(0, sizeof allowed, &allowed) == 0, "cannot read the CPU affinity");
  const int available = CPU_COUNT(&allowed);
  if (!wanted || *wanted >= available) return available;
  check(*wanted > 0, "CORES must be a positive number");
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < *wanted; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  check(sched_setaffinity(0, sizeof chosen, &chosen) == 0, "cannot set the CPU affinity");
  return taken;
}

}  // namespace zentu::bench
