// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/heif_container.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zentu {
namespace {

// Walks the nested, length-prefixed boxes of a HEIF file to identify it and to read facts about
// its pictures, without decoding pixels. _boxChildren lists the boxes of one range with absolute
// offsets, and forEachProperty calls it level by level, from "meta" through "iprp" to "ipco",
// handing each property to a visitor. hasHeifContainerTransform and largestHeifImagePixels are two
// such visitors. readBigEndian does no bounds check, so its callers first make sure that enough
// bytes are left.
std::uint64_t readBigEndian(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

}  // namespace

bool isHeicBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12) return false;
  // The lambda checks no bounds; the 12-byte test above covers the two offsets used, 4 and 8.
  const auto text = [&](std::size_t at) { return std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, 4); };
  if (text(4) != "ftyp") return false;
  static constexpr std::array<std::string_view, 6> kBrands = {"heic", "heix", "hevc", "hevx", "mif1", "msf1"};
  for (const std::string_view brand : kBrands) {
    if (text(8) == brand) return true;
  }
  return false;
}

std::vector<HeifBox> _boxChildren(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
  std::vector<HeifBox> boxes;
  if (end > bytes.size()) end = bytes.size();
  // `start <= end` must come first: both are unsigned, and `end - start` would wrap to a huge
  // number for a reversed range. Fewer than 8 bytes left cannot hold a header, so they end the
  // walk.
  while (start <= end && end - start >= 8) {
    std::uint64_t size = readBigEndian(bytes, start, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (end - start < 16) break;
      size = readBigEndian(bytes, start + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - start;
    }
    // Requiring at least the header's size makes each round move forward, so the loop ends on any
    // input. Boxes already collected are still returned.
    if (size < header || size > end - start) break;
    std::string type(reinterpret_cast<const char*>(bytes.data()) + start + 4, 4);
    // The cast loses nothing, since `size` is by now no larger than `end - start`.
    const std::size_t boxEnd = start + static_cast<std::size_t>(size);
    boxes.push_back(HeifBox{boxEnd, start + header, std::move(type)});
    start = boxEnd;
  }
  return boxes;
}

namespace {

// Every property box of the "meta" box's "iprp"/"ipco" container, in order, until `visit` says
// to stop.
template <typename Visit>
void forEachProperty(std::span<const std::uint8_t> bytes, Visit visit) {
  for (const HeifBox& meta : _boxChildren(bytes, 0, bytes.size())) {
    if (meta.type != "meta" || meta.end - meta.start < 4) continue;
    // "meta" is a full box: its version and flags come before the children.
    for (const HeifBox& iprp : _boxChildren(bytes, meta.start + 4, meta.end)) {
      if (iprp.type != "iprp") continue;
      for (const HeifBox& ipco : _boxChildren(bytes, iprp.start, iprp.end)) {
        if (ipco.type != "ipco") continue;
        for (const HeifBox& property : _boxChildren(bytes, ipco.start, ipco.end)) {
          // This return leaves all four nested loops at once, so no later "ipco" or "meta" box is
          // visited either.
          if (!visit(property)) return;
        }
      }
    }
  }
}

}  // namespace

bool hasHeifContainerTransform(std::span<const std::uint8_t> bytes) {
  bool found = false;
  forEachProperty(bytes, [&](const HeifBox& property) {
    // `found` is overwritten by each property; stopping at the first match keeps a later property
    // from resetting it to false.
    found = property.type == "irot" || property.type == "imir";
    return !found;
  });
  return found;
}

std::uint64_t largestHeifImagePixels(std::span<const std::uint8_t> bytes) {
  std::uint64_t largest = 0;
  forEachProperty(bytes, [&](const HeifBox& property) {
    // A full box (version and flags), then the width and the height, 32 bits each.
    if (property.type == "ispe" && property.end - property.start >= 12) {
      const std::uint64_t width = readBigEndian(bytes, property.start + 4, 4);
      const std::uint64_t height = readBigEndian(bytes, property.start + 8, 4);
      // The product of two 32-bit numbers fits in 64 bits. With properties of 512 x 512 and 4032 x
      // 3024 the result is 12192768, whichever comes first.
      largest = std::max(largest, width * height);
    }
    // The walk goes on to the end because a later "ispe" may declare a larger picture.
    return true;
  });
  return largest;
}

}  // namespace zentu
