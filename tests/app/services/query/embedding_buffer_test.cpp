// SPDX-License-Identifier: GPL-3.0-or-later
// The index's buffer with its memory made ready up front: it holds what is written to it, at any
// size, and the part past the rows that came is given back without touching the rows.

#include "app/services/query/embedding_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zentu {
namespace {

TEST(EmbeddingBufferTest, HoldsEveryValueWrittenWhateverItsSize) {
  // Below, at and past the size from which huge pages are asked for.
  for (std::size_t count : {std::size_t{10}, std::size_t{1} << 19, (std::size_t{3} << 19) + 7}) {
    SCOPED_TRACE(count);
    EmbeddingBuffer buffer = allocatePreparedEmbeddingBuffer(count);
    ASSERT_NE(buffer.get(), nullptr);
    for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<float>(i % 1000);
    for (std::size_t i = 0; i < count; i += 997) ASSERT_EQ(buffer[i], static_cast<float>(i % 1000));
    EXPECT_EQ(buffer[count - 1], static_cast<float>((count - 1) % 1000));
  }
}

TEST(EmbeddingBufferTest, TheUnusedPartIsGivenBackAndTheUsedPartKept) {
  const std::size_t capacity = std::size_t{4} << 20;  // 16 MiB of floats
  const std::size_t used = capacity / 3 + 5;          // not on a page boundary
  EmbeddingBuffer buffer = allocatePreparedEmbeddingBuffer(capacity);
  for (std::size_t i = 0; i < capacity; ++i) buffer[i] = 1.5f;
  releaseUnusedEmbeddingBuffer(buffer.get(), used, capacity);
  for (std::size_t i = 0; i < used; ++i) ASSERT_EQ(buffer[i], 1.5f) << i;
  // Given back: its pages read as new, zeroed memory. The page the last row ends in is kept whole.
  EXPECT_EQ(buffer[capacity - 1], 0.0f);
  EXPECT_EQ(buffer[capacity / 2], 0.0f);
  // Nothing to give back, and no buffer at all, change nothing.
  releaseUnusedEmbeddingBuffer(buffer.get(), capacity, capacity);
  releaseUnusedEmbeddingBuffer(nullptr, 0, capacity);
  EXPECT_EQ(buffer[0], 1.5f);
}

}  // namespace
}  // namespace zentu
