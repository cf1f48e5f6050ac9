// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/embedding_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace zentu {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Faults of different pages proceed side by side in the kernel; a few threads are enough to
// turn the wait into a short one, and more only compete with the loading thread.
constexpr unsigned kPopulateThreads = 4;

void populate(char* begin, std::size_t bytes) {
  // Fails on kernels without it (EINVAL) or without the memory (ENOMEM): the pages are then
  // obtained at their first write, as with a plain buffer, or not at all, as the write would fail.
  (void)madvise(begin, bytes, MADV_POPULATE_WRITE);
}

// Obtains the pages of [begin, begin + bytes) on a few threads at once, in slices of whole huge pages.
void populateOnThreads(char* begin, std::size_t bytes) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kPopulateThreads);
  const std::size_t slice = std::max(kHugePage, (bytes / threads + kHugePage - 1) / kHugePage * kHugePage);
  std::vector<std::thread> workers;
  for (std::size_t offset = slice; offset < bytes; offset += slice) {
    const std::size_t length = std::min(slice, bytes - offset);
    try {
      workers.emplace_back(populate, begin + offset, length);
    } catch (...) {
      populate(begin + offset, length);
    }
  }
  populate(begin, std::min(slice, bytes));
  for (std::thread& worker : workers) worker.join();
}

// `bytes` (at least 2 MiB) of memory made ready; null when there is none. Aligned to huge pages,
// unless `growable`: the codes are grown by realloc when rows come beyond their room, and the C
// allocator grows a block this large (a mapping of its own) by moving its pages, but copies one
// that aligned_alloc placed, holding two at once. Its whole huge pages inside are asked for all the same.
void* allocatePrepared(std::size_t bytes, bool growable) {
  if (growable) {
    void* memory = std::malloc(bytes);
    if (memory) prepareMemory(memory, bytes);
    return memory;
  }
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (!memory) return nullptr;
  char* base = static_cast<char*>(memory);
  // Only advice: without transparent huge pages the buffer is made of ordinary pages.
  (void)madvise(base, rounded, MADV_HUGEPAGE);
  populateOnThreads(base, rounded);
  return memory;
}

}  // namespace

EmbeddingBuffer allocatePreparedEmbeddingBuffer(std::size_t count) {
  const std::size_t bytes = count * sizeof(float);
  void* memory = bytes < kHugePage ? nullptr : allocatePrepared(bytes, false);
  if (!memory) return allocateEmbeddingBuffer(count);
  return EmbeddingBuffer(static_cast<float*>(memory), [](float* values) { std::free(values); });
}

CodeBuffer allocatePreparedCodeBuffer(std::size_t bytes) {
  void* memory = bytes < kHugePage ? nullptr : allocatePrepared(bytes, true);
  if (!memory) return allocateCodeBuffer(bytes);
  return CodeBuffer(static_cast<std::int8_t*>(memory), &freeCodeBuffer);
}

void prepareMemory(void* begin, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  // Whole pages only: the pages the range begins and ends in may hold other data.
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = (start + bytes) / page * page;
  if (to <= from) return;
  // Huge pages where the range holds whole ones: a page fault costs tens of microseconds on a
  // virtual machine, and a million rows' ids alone are two thousand ordinary pages.
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  populateOnThreads(reinterpret_cast<char*>(from), to - from);
}

void releaseUnusedEmbeddingBuffer(const float* values, std::size_t usedCount, std::size_t capacityCount) {
  if (!values || usedCount >= capacityCount) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto usedEnd = reinterpret_cast<std::uintptr_t>(values + usedCount);
  const auto end = reinterpret_cast<std::uintptr_t>(values + capacityCount);
  // Whole pages only, and only those inside the unused part: the rest of a page holds values.
  const std::uintptr_t from = (usedEnd + page - 1) / page * page;
  const std::uintptr_t to = end / page * page;
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace zentu
