// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/vector_blob.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zentu {

// Converts float vectors to and from little-endian blobs. The allocating functions size their
// result and leave the work to the Into variants, which check sizes before touching memory, then
// copy whole blocks on a little-endian machine and go byte by byte elsewhere.
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == kVectorBlobBytesPerValue,
              "vector blobs assume IEEE-754 binary32 floats");

void encodeVectorBlobInto(std::span<const float> values, std::span<std::byte> out) {
  if (out.size() != values.size() * kVectorBlobBytesPerValue) {
    throw std::invalid_argument("vector blob buffer has the wrong size");
  }
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  } else {
    // Bits are moved, never arithmetic done, so NaN payloads survive.
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(values[i]);
      for (std::size_t b = 0; b < kVectorBlobBytesPerValue; ++b) {
        // Lowest byte first: 1.0F has the bits 3F800000 and is written as 00 00 80 3F.
        out[i * kVectorBlobBytesPerValue + b] = static_cast<std::byte>((bits >> (8 * b)) & 0xFFu);
      }
    }
  }
}

std::vector<std::byte> encodeVectorBlob(std::span<const float> values) {
  std::vector<std::byte> blob(values.size() * kVectorBlobBytesPerValue);
  encodeVectorBlobInto(values, blob);
  return blob;
}

std::vector<float> decodeVectorBlob(std::span<const std::byte> blob) {
  // The count is rounded down, so the size check in decodeVectorBlobInto holds: 10 bytes give 2
  // values.
  std::vector<float> values(vectorBlobValueCount(blob.size()));
  decodeVectorBlobInto(blob, values);
  return values;
}

void decodeVectorBlobInto(std::span<const std::byte> blob, std::span<float> out) {
  // The caller's buffer sets the count; further values in the blob are left unread.
  const std::size_t count = out.size();
  if (vectorBlobValueCount(blob.size()) < count) {
    throw std::invalid_argument("vector blob holds fewer values than asked for");
  }
  if constexpr (std::endian::native == std::endian::little) {
    // Copied rather than viewed in place: the blob's bytes need not be aligned for floats.
    if (count > 0) std::memcpy(out.data(), blob.data(), count * kVectorBlobBytesPerValue);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t bits = 0;
      for (std::size_t b = 0; b < kVectorBlobBytesPerValue; ++b) {
        // Widened before the shift, since a std::byte shifted by 8 or more would lose its bits.
        bits |= static_cast<std::uint32_t>(blob[i * kVectorBlobBytesPerValue + b]) << (8 * b);
      }
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

}  // namespace zentu
