// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The layout of the search vectors' own file: the coded rows of one model (compact_embeddings.h)
// kept beside the library, so that a start reads them in one go instead of reading and coding
// every stored vector again. A fixed header, then the sections one after another: the codes,
// the scales, the media ids and the frame times, each in the machine's byte order (the header's
// byte-order mark tells a file of another order, which is then not used).
//
// The header says what the rows were built from (SearchVectorBasis); a reader compares that with
// the library before it trusts a single row. The checksum covers the header and every section.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zentu {

// The state of the library's stored vectors of one model that a set of rows reflects. Stored
// vectors are only ever inserted (each under a row id above every id used before) or deleted,
// never changed in place, so two states of equal count, last id and edge stamp hold the same rows.
struct SearchVectorBasis {
  std::string modelId;
  std::int64_t storedRows = 0;   // the model's stored vectors
  std::int64_t lastRowId = 0;    // the highest row id among them (0 for none)
  std::uint64_t edgeStamp = 0;   // a digest of the first and the last of them, content included

  bool operator==(const SearchVectorBasis&) const = default;
};

struct SearchVectorHeader {
  SearchVectorBasis basis;
  std::uint32_t dim = 0;
  std::uint64_t rows = 0;
  std::uint64_t checksum = 0;
};

// 2: the checksum is xxHash's XXH3 of each block, folded in order (a file of version 1, checked
// by a digest of the program's own, is built again).
inline constexpr std::uint32_t kSearchVectorFormatVersion = 2;
inline constexpr std::size_t kSearchVectorHeaderBytes = 256;
// Longer model ids do not fit the header; such a model keeps no file.
inline constexpr std::size_t kSearchVectorModelIdMax = 128;

// The header's bytes; the checksum field as given.
std::array<std::byte, kSearchVectorHeaderBytes> encodeSearchVectorHeader(const SearchVectorHeader& header);

// Why a header is not used. laterVersion: a version above this build's, in this byte order.
enum class SearchVectorHeaderFault { none, notOurs, otherVersion, laterVersion, damaged };

// The header from the file's first bytes; `fault` says why there is none.
std::optional<SearchVectorHeader> decodeSearchVectorHeader(std::span<const std::byte> bytes,
                                                           SearchVectorHeaderFault& fault);

// The bytes of each section for `rows` rows of `dim` values: codes, scales, media ids, frame times.
std::array<std::size_t, 4> searchVectorSectionBytes(std::uint64_t rows, std::uint32_t dim);

}  // namespace zentu
