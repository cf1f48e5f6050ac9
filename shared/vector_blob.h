// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one on-disk form of a float vector in the library (image embeddings, face embeddings,
// face landmarks): IEEE-754 binary32 values, four bytes each, little-endian, one after the
// other, with nothing else around them. An empty vector is a zero-byte blob.

#include <cstddef>
#include <span>
#include <vector>

namespace zentu {

inline constexpr std::size_t kVectorBlobBytesPerValue = 4;

// The number of whole values a blob of `byteCount` bytes holds; 1 to 3 trailing bytes do
// not make a value.
constexpr std::size_t vectorBlobValueCount(std::size_t byteCount) { return byteCount / kVectorBlobBytesPerValue; }

// Writes the blob of `values` into `out`, which must hold exactly values.size() * 4 bytes
// (a mismatch throws std::invalid_argument). Lets callers encode straight into a buffer they own.
void encodeVectorBlobInto(std::span<const float> values, std::span<std::byte> out);

// The blob of `values`.
std::vector<std::byte> encodeVectorBlob(std::span<const float> values);

// The values of a blob, bit for bit as stored (NaN payloads and signed zeros included);
// trailing bytes that do not fill a value are ignored.
std::vector<float> decodeVectorBlob(std::span<const std::byte> blob);

// Decodes the blob's first out.size() values into `out`, a buffer the caller owns; a blob
// holding fewer values throws std::invalid_argument. Lets a reader fill one large buffer
// without a vector per blob.
void decodeVectorBlobInto(std::span<const std::byte> blob, std::span<float> out);

}  // namespace zentu
