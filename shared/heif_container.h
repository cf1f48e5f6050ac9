// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading the ISO base media file boxes of HEIC/HEIF files without decoding them: what the
// file is, and whether its container already rotates or mirrors the picture.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zentu {

// One box found by the walk: its content runs from `start` (after the header) to `end`.
struct HeifBox {
  std::size_t end = 0;
  std::size_t start = 0;
  std::string type;  // four characters, one per byte

  bool operator==(const HeifBox&) const = default;
};

// True when there are at least 12 bytes, bytes 4 to 7 read "ftyp" and the major brand at
// bytes 8 to 11 is one of heic, heix, hevc, hevx, mif1, msf1. Compatible brands are not read.
bool isHeicBytes(std::span<const std::uint8_t> bytes);

// The boxes that follow one another from `start` up to `end`. Sizes are big-endian 32-bit;
// 1 announces a 64-bit size after the type (16-byte header), 0 a box that runs to `end`. The
// walk stops quietly at the first box that is too small for its header or runs past `end`
// (sizes are compared with the room left, so a huge 64-bit size cannot overflow).
std::vector<HeifBox> _boxChildren(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end);

// True when a "meta" box's "iprp"/"ipco" property container holds an "irot" or "imir" property,
// that is when decoding already turns or mirrors the picture. Damaged or truncated files give
// false.
bool hasHeifContainerTransform(std::span<const std::uint8_t> bytes);

// The largest picture an "ispe" (image spatial extents) property of that container declares, as
// width times height: the size of the whole picture, which decoding holds at once. 0 when there
// is none (damaged, truncated, or written without one).
std::uint64_t largestHeifImagePixels(std::span<const std::uint8_t> bytes);

}  // namespace zentu
