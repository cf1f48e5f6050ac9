// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/content_digest.h"

#include <xxhash.h>


namespace zentu {

std::uint64_t digestBytes(std::span<const std::byte> bytes, std::uint64_t seed) {
  return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed);
}

std::uint64_t foldDigest(std::uint64_t folded, std::uint64_t blockDigest) {
  // The block's digest in little-endian order, so that a file checks the same on any machine.
  unsigned char bytes[sizeof blockDigest];
  for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(blockDigest >> (8 * i));
  return XXH3_64bits_withSeed(bytes, sizeof bytes, folded);
}

}  // namespace zentu
