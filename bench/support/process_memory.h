// SPDX-License-Identifier: GPL-3.0-or-later
// A process's memory as the kernel counts it: its resident set (VmRSS) and the largest it has
// been (VmHWM) from /proc, and how much of a block of this process's memory is in RAM (mincore).
// Every bench that reports memory reads it here, so that a figure called "resident" is always
// measured, never worked out from the sizes of the data held. Plain C++ (no Qt), so that the
// benches built on the shared code alone can use it too.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zentu::bench {

// A field of /proc/<pid>/status given in kB ("VmRSS:", "VmHWM:"), in KiB; -1 when unknown.
// `pid` 0 is this process.
inline long long statusKiB(const char* field, pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::stoll(line.substr(length));
  }
  return -1;
}

// The resident set now, in MiB; -1 when unknown.
inline double residentMiB(pid_t pid = 0) {
  const long long kib = statusKiB("VmRSS:", pid);
  return kib < 0 ? -1 : static_cast<double>(kib) / 1024.0;
}

// The largest resident set so far (since the start or the last resetPeak), in MiB; -1 when
// unknown. Read it before the process ends: a child's figure goes with it.
inline double peakResidentMiB(pid_t pid = 0) {
  const long long kib = statusKiB("VmHWM:", pid);
  return kib < 0 ? -1 : static_cast<double>(kib) / 1024.0;
}

// Sets this process's peak to its resident set now (Linux 4.0 and later), so that a later
// peakResidentMiB is the peak of what came after; false where the kernel does not allow it.
inline bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// How many bytes of [data, data + size) of this process's memory are in RAM, page by page as the
// kernel says (mincore); -1 when it does not say.
inline long long residentBytesOf(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return 0;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) / page * page;
  std::vector<unsigned char> pages((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0) return -1;
  long long resident = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if ((pages[i] & 1) == 0) continue;
    // The first and last pages count only for the part of them inside the block.
    const std::uintptr_t from = std::max(begin + i * page, reinterpret_cast<std::uintptr_t>(data));
    const std::uintptr_t to = std::min(begin + (i + 1) * page, reinterpret_cast<std::uintptr_t>(data) + size);
    resident += static_cast<long long>(to - from);
  }
  return resident;
}

}  // namespace zentu::bench
