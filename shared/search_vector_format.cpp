// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/search_vector_format.h"

#include <algorithm>
#include <cstring>

namespace zentu {
namespace {

constexpr std::array<char, 8> kMagic{'Z', 'N', 'T', 'U', 'V', 'E', 'C', 'S'};
// Read back as another number on a machine of the other byte order.
constexpr std::uint32_t kByteOrderMark = 0x01020304;

// Byte positions within the file, so moving one changes the format. The model id comes last and
// may run to byte 191; the bytes after it stay zero.
enum Offset : std::size_t {
  kMagicAt = 0,
  kByteOrderAt = 8,
  kVersionAt = 12,
  kDimAt = 16,
  kModelLengthAt = 20,
  kRowsAt = 24,
  kStoredRowsAt = 32,
  kLastRowIdAt = 40,
  kEdgeStampAt = 48,
  kChecksumAt = 56,
  kModelIdAt = 64,
};
static_assert(kModelIdAt + kSearchVectorModelIdMax <= kSearchVectorHeaderBytes);

// Copies as many bytes as T has, so the argument's type sets the field's width and get must name
// the same type. memcpy also spares any alignment demand on the buffer.
template <typename T>
void put(std::array<std::byte, kSearchVectorHeaderBytes>& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T get(std::span<const std::byte> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

std::array<std::byte, kSearchVectorHeaderBytes> encodeSearchVectorHeader(const SearchVectorHeader& header) {
  std::array<std::byte, kSearchVectorHeaderBytes> bytes{};
  std::memcpy(bytes.data() + kMagicAt, kMagic.data(), kMagic.size());
  put(bytes, kByteOrderAt, kByteOrderMark);
  put(bytes, kVersionAt, kSearchVectorFormatVersion);
  put(bytes, kDimAt, header.dim);
  const std::string& model = header.basis.modelId;
  // A longer id is cut to 128 bytes, so the basis decoded from it no longer equals the one it was
  // made from.
  const std::size_t modelLength = std::min(model.size(), kSearchVectorModelIdMax);
  put(bytes, kModelLengthAt, static_cast<std::uint32_t>(modelLength));
  put(bytes, kRowsAt, header.rows);
  put(bytes, kStoredRowsAt, header.basis.storedRows);
  put(bytes, kLastRowIdAt, header.basis.lastRowId);
  put(bytes, kEdgeStampAt, header.basis.edgeStamp);
  put(bytes, kChecksumAt, header.checksum);
  // No terminator is written; the stored length alone marks the end of the id.
  std::memcpy(bytes.data() + kModelIdAt, model.data(), modelLength);
  return bytes;
}

std::optional<SearchVectorHeader> decodeSearchVectorHeader(std::span<const std::byte> bytes,
                                                           SearchVectorHeaderFault& fault) {
  fault = SearchVectorHeaderFault::none;
  // The size test comes first, so every fixed-offset read below stays within the bytes.
  if (bytes.size() < kSearchVectorHeaderBytes || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    fault = SearchVectorHeaderFault::notOurs;
    return std::nullopt;
  }
  const bool ourByteOrder = get<std::uint32_t>(bytes, kByteOrderAt) == kByteOrderMark;
  const auto version = get<std::uint32_t>(bytes, kVersionAt);
  if (!ourByteOrder || version != kSearchVectorFormatVersion) {
    // The version number means something only in our byte order: a 2 written in the other order
    // reads as 33554432, which would pass for a later version.
    fault = ourByteOrder && version > kSearchVectorFormatVersion ? SearchVectorHeaderFault::laterVersion
                                                                 : SearchVectorHeaderFault::otherVersion;
    return std::nullopt;
  }
  const auto modelLength = get<std::uint32_t>(bytes, kModelLengthAt);
  SearchVectorHeader header;
  header.dim = get<std::uint32_t>(bytes, kDimAt);
  header.rows = get<std::uint64_t>(bytes, kRowsAt);
  // A row count no file could hold, or rows of no length, would only overflow the sizes below.
  if (modelLength > kSearchVectorModelIdMax || (header.dim == 0 && header.rows != 0) ||
      header.rows > (std::uint64_t{1} << 40) || header.dim > (std::uint32_t{1} << 16)) {
    // Zero rows of zero length are let through as an empty set.
    fault = SearchVectorHeaderFault::damaged;
    return std::nullopt;
  }
  // The length was checked against the maximum above, so this read ends within the header.
  header.basis.modelId.assign(reinterpret_cast<const char*>(bytes.data() + kModelIdAt), modelLength);
  header.basis.storedRows = get<std::int64_t>(bytes, kStoredRowsAt);
  header.basis.lastRowId = get<std::int64_t>(bytes, kLastRowIdAt);
  header.basis.edgeStamp = get<std::uint64_t>(bytes, kEdgeStampAt);
  // Only handed on: comparing it with the contents is left to the caller, as is comparing the
  // basis.
  header.checksum = get<std::uint64_t>(bytes, kChecksumAt);
  return header;
}

// A code takes one byte per value, so 1000 rows of 768 values give 768000, 4000, 8000 and 8000
// bytes. Nothing is checked here; within the limits of decodeSearchVectorHeader the largest
// product is 2^56, which a 64-bit size holds.
std::array<std::size_t, 4> searchVectorSectionBytes(std::uint64_t rows, std::uint32_t dim) {
  const auto n = static_cast<std::size_t>(rows);
  return {n * dim, n * sizeof(float), n * sizeof(std::int64_t), n * sizeof(std::int64_t)};
}

}  // namespace zentu
