// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The memory of the semantic index's matrix (some hundred megabytes for a large library). Taken
// the plain way, every 4 KiB page of it is obtained by a fault at its first write while the rows
// are copied in, one after another, on the thread that loads the index; that, not the copying,
// was most of a load's time. Here a large buffer is asked to be backed by huge pages where the
// system offers them, and its memory is obtained up front by a few threads at once.

#include "shared/compact_embeddings.h"
#include "shared/embedding_matrix.h"

#include <cstddef>

namespace zentu {

// An EmbeddingBufferSource: `count` floats, uninitialised. Below 2 MiB it is the plain buffer.
EmbeddingBuffer allocatePreparedEmbeddingBuffer(std::size_t count);

// A CodeBufferSource the same way: `bytes` bytes, uninitialised.
CodeBuffer allocatePreparedCodeBuffer(std::size_t bytes);

// Obtains up front the memory of a buffer taken elsewhere (a vector's reserved room) that is about
// to be filled, instead of a fault at the first write of each of its pages.
void prepareMemory(void* begin, std::size_t bytes);

// Gives the memory of the values past `usedCount` back to the system (a reservation for rows
// that did not come, such as those of private media); the address range stays the buffer's.
void releaseUnusedEmbeddingBuffer(const float* values, std::size_t usedCount, std::size_t capacityCount);

}  // namespace zentu
