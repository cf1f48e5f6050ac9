// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/rgb_pixels.h"

#include "shared/routine_errors.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zentu {
namespace {

// Where one target position reads the source: the two neighbours and the weight of the second.
struct Tap {
  int first = 0;
  int second = 0;
  double weight = 0;
};

// Maps each of `count` target positions to the source line of `limit` pixels. Both must be
// positive: the ratio divides by `count`, and the clamp needs `limit - 1` not below 0. Stretching
// 2 pixels to 4 gives ratio 0.5 and positions -0.25, 0.25, 0.75 and 1.25, the outer two held at 0
// and 1.
std::vector<Tap> tapsFor(int count, int limit) {
  std::vector<Tap> taps(static_cast<std::size_t>(count));
  const double ratio = static_cast<double>(limit) / count;
  for (int i = 0; i < count; ++i) {
    const double at = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(limit - 1));
    const int first = static_cast<int>(at);  // not negative, so truncation is the floor
    // At the last source pixel `first + 1` would lie outside, so both neighbours are that pixel
    // and the weight is 0.
    taps[static_cast<std::size_t>(i)] = Tap{first, std::min(first + 1, limit - 1), at - first};
  }
  return taps;
}

}  // namespace

void bilinearResizeInto(const PixelsView& source, int width, int height, RgbImage& target) {
  // Must come before tapsFor, which relies on positive sizes.
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) {
    throw ArgumentError("cannot resize " + std::to_string(source.width) + "x" + std::to_string(source.height) +
                        " to " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (target.width < width || target.height < height) throw ArgumentError("resize target is too small");
  // Taps are worked out once per column and per row, not per pixel.
  const std::vector<Tap> columns = tapsFor(width, source.width);
  const std::vector<Tap> rows = tapsFor(height, source.height);
  const int channels = source.channels();
  // Output is red, green, blue whatever the source order: a bgra source gives offsets 2, 1, 0.
  const int offsets[3] = {source.redOffset(), 1, source.blueOffset()};
  for (int y = 0; y < height; ++y) {
    const Tap& row = rows[static_cast<std::size_t>(y)];
    // Fetched anew for each row, because `target` may be wider than `width`.
    std::uint8_t* out = target.pixel(0, y);
    for (int x = 0; x < width; ++x) {
      const Tap& column = columns[static_cast<std::size_t>(x)];
      const std::uint8_t* p00 = source.pixel(column.first, row.first);
      const std::uint8_t* p10 = p00 + (column.second - column.first) * channels;
      const std::uint8_t* p01 = source.pixel(column.first, row.second);
      const std::uint8_t* p11 = p01 + (column.second - column.first) * channels;
      for (int c = 0; c < 3; ++c) {
        const int k = offsets[c];
        // Bytes promote to int, so a falling difference stays negative: 20 to 10 at weight 0.25
        // gives 17.5.
        const double top = p00[k] + (p10[k] - p00[k]) * column.weight;
        const double bottom = p01[k] + (p11[k] - p01[k]) * column.weight;
        const double value = top + (bottom - top) * row.weight;
        *out++ = static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
      }
    }
  }
}

RgbImage bilinearResize(const PixelsView& source, int width, int height) {
  // A negative side would become a huge size in the constructor; held at 0, it reaches the check
  // in bilinearResizeInto, which reports the sides as given.
  RgbImage target(std::max(width, 0), std::max(height, 0));
  bilinearResizeInto(source, width, height, target);
  return target;
}

}  // namespace zentu
