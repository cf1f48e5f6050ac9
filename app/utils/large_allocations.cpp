// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/large_allocations.h"

#include <malloc.h>

namespace zentu {

void returnLargeAllocationsToTheSystem() {
  constexpr int kFromBytes = 4 * 1024 * 1024;
  constexpr int kKeptFreeBytes = 8 * 1024 * 1024;
  // A fixed threshold also stops the allocator from raising it after each large free.
  mallopt(M_MMAP_THRESHOLD, kFromBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

}  // namespace zentu
