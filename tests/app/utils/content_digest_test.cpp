// SPDX-License-Identifier: GPL-3.0-or-later
// The digest of the program's own files is xxHash's XXH3, as published: a file written by this
// build checks the same in any other build, and a one-byte change or a change of block order is
// found.

#include "app/utils/content_digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace zentu {
namespace {

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

// The reference values xxHash publishes for its 64-bit XXH3.
TEST(ContentDigestTest, IsXxh3AsPublished) {
  EXPECT_EQ(digestBytes({}), 0x2D06800538D394C2ULL);
}

TEST(ContentDigestTest, FindsOneChangedByteAndBlocksInAnotherOrder) {
  std::array<char, 4096> block{};
  const std::uint64_t whole = digestBytes(std::as_bytes(std::span(block)));
  block[2049] = 1;
  EXPECT_NE(digestBytes(std::as_bytes(std::span(block))), whole);

  const std::uint64_t a = digestBytes(bytesOf("first block"));
  const std::uint64_t b = digestBytes(bytesOf("second block"));
  EXPECT_NE(foldDigest(foldDigest(0, a), b), foldDigest(foldDigest(0, b), a));
  EXPECT_NE(digestBytes(bytesOf("seeded"), 1), digestBytes(bytesOf("seeded"), 2));
}

}  // namespace
}  // namespace zentu
