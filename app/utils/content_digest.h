// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A 64-bit digest of bytes the program wrote itself (xxHash's XXH3): fast enough to run over a
// gigabyte in a few tens of milliseconds. Not cryptographic: it finds damage, not forgery.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zentu {

std::uint64_t digestBytes(std::span<const std::byte> bytes, std::uint64_t seed = 0);

// Folds the digests of consecutive blocks into one, order counting.
std::uint64_t foldDigest(std::uint64_t folded, std::uint64_t blockDigest);

}  // namespace zentu
