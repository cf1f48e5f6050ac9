#include "shared/search_vector_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zentu {
namespace {

constexpr std::array<char, 8> kMagic{'Z', 'N', 'T', 'U', 'V', 'E', 'C', 'S'};
// Read back as another number on a machine of the other byte order.
constexpr std::uint32_t kByteOrderMark = 0x01020304;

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

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

std::uint64_t round(std::uint64_t lane, std::uint64_t word) { return std::rotl(lane + word * kPrime2, 31) * kPrime1; }

std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
}

}  // namespace

std::array<std::byte, kSearchVectorHeaderBytes> encodeSearchVectorHeader(const SearchVectorHeader& header) {
  std::array<std::byte, kSearchVectorHeaderBytes> bytes{};
  std::memcpy(bytes.data() + kMagicAt, kMagic.data(), kMagic.size());
  put(bytes, kByteOrderAt, kByteOrderMark);
  put(bytes, kVersionAt, kSearchVectorFormatVersion);
  put(bytes, kDimAt, header.dim);
  const std::string& model = header.basis.modelId;
  const std::size_t modelLength = std::min(model.size(), kSearchVectorModelIdMax);
  put(bytes, kModelLengthAt, static_cast<std::uint32_t>(modelLength));
  put(bytes, kRowsAt, header.rows);
  put(bytes, kStoredRowsAt, header.basis.storedRows);
  put(bytes, kLastRowIdAt, header.basis.lastRowId);
  put(bytes, kEdgeStampAt, header.basis.edgeStamp);
  put(bytes, kChecksumAt, header.checksum);
  std::memcpy(bytes.data() + kModelIdAt, model.data(), modelLength);
  return bytes;
}

std::optional<SearchVectorHeader> decodeSearchVectorHeader(std::span<const std::byte> bytes,
                                                           SearchVectorHeaderFault& fault) {
  fault = SearchVectorHeaderFault::none;
  if (bytes.size() < kSearchVectorHeaderBytes || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    fault = SearchVectorHeaderFault::notOurs;
    return std::nullopt;
  }
  if (get<std::uint32_t>(bytes, kByteOrderAt) != kByteOrderMark ||
      get<std::uint32_t>(bytes, kVersionAt) != kSearchVectorFormatVersion) {
    fault = SearchVectorHeaderFault::otherVersion;
    return std::nullopt;
  }
  const auto modelLength = get<std::uint32_t>(bytes, kModelLengthAt);
  SearchVectorHeader header;
  header.dim = get<std::uint32_t>(bytes, kDimAt);
  header.rows = get<std::uint64_t>(bytes, kRowsAt);
  // A row count no file could hold, or rows of no length, would only overflow the sizes below.
  if (modelLength > kSearchVectorModelIdMax || (header.dim == 0 && header.rows != 0) ||
      header.rows > (std::uint64_t{1} << 40) || header.dim > (std::uint32_t{1} << 16)) {
    fault = SearchVectorHeaderFault::damaged;
    return std::nullopt;
  }
  header.basis.modelId.assign(reinterpret_cast<const char*>(bytes.data() + kModelIdAt), modelLength);
  header.basis.storedRows = get<std::int64_t>(bytes, kStoredRowsAt);
  header.basis.lastRowId = get<std::int64_t>(bytes, kLastRowIdAt);
  header.basis.edgeStamp = get<std::uint64_t>(bytes, kEdgeStampAt);
  header.checksum = get<std::uint64_t>(bytes, kChecksumAt);
  return header;
}

std::array<std::size_t, 4> searchVectorSectionBytes(std::uint64_t rows, std::uint32_t dim) {
  const auto n = static_cast<std::size_t>(rows);
  return {n * dim, n * sizeof(float), n * sizeof(std::int64_t), n * sizeof(std::int64_t)};
}

std::uint64_t digestBytes(std::span<const std::byte> bytes, std::uint64_t seed) {
  std::uint64_t lanes[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
  const std::byte* at = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 32; left -= 32, at += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, at + 8 * lane, sizeof word);
      lanes[lane] = round(lanes[lane], word);
    }
  }
  std::uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
  h += bytes.size();
  for (; left > 0; --left, ++at) h = std::rotl(h ^ (static_cast<std::uint64_t>(*at) * kPrime3), 11) * kPrime1;
  return avalanche(h);
}

std::uint64_t foldDigest(std::uint64_t folded, std::uint64_t blockDigest) {
  return avalanche(round(folded, blockDigest) ^ kPrime3);
}

}  // namespace zentu
