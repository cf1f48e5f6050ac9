// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a HEIC/HEIF file whose boxes are walked without decoding it. The walk never
// reads outside the bytes it is given, whatever sizes the boxes claim (64-bit ones included) and
// whatever range it is asked to walk; the boxes it gives follow one another inside that range.

#include "fuzz_entries.h"

#include "shared/heif_container.h"

#include <algorithm>
#include <cstring>

namespace zentu::fuzz {
namespace {

void checkWalk(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
  const std::vector<HeifBox> boxes = _boxChildren(bytes, start, end);
  const std::size_t limit = std::min(end, bytes.size());
  std::size_t previousEnd = start;
  for (const HeifBox& box : boxes) {
    if (box.type.size() != 4) brokenPromise("a box type that is not four bytes");
    if (box.start < previousEnd + 8 || box.start > box.end) brokenPromise("a box that overlaps the one before");
    if (box.end > limit) brokenPromise("a box that ends past its range");
    previousEnd = box.end;
  }
}

}  // namespace

int heifContainer(const std::uint8_t* data, std::size_t size) {
  // Copied so that a read past the end meets the sanitizer rather than the caller's buffer.
  const std::vector<std::uint8_t> copy(data, data + size);
  const std::span<const std::uint8_t> bytes(copy);
  (void)isHeicBytes(bytes);
  (void)hasHeifContainerTransform(bytes);
  checkWalk(bytes, 0, bytes.size());
  // A range taken from the bytes themselves: past the end, reversed, or inside.
  if (size >= 4) {
    std::uint16_t start = 0;
    std::uint16_t end = 0;
    std::memcpy(&start, data, 2);
    std::memcpy(&end, data + 2, 2);
    checkWalk(bytes, start, end);
    checkWalk(bytes, start, static_cast<std::size_t>(-1));
  }
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::heifContainer(data, size);
}
#endif
