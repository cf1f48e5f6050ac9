// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/image_stats.h"

#include "shared/image_geometry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace zentu {

// A smaller picture is measured at its own size: a grid larger than the picture repeats its
// pixels (an icon's 96 x 64 became 256 x 171), which only costs time and dulls the Laplacian.
std::pair<int, int> blurGridSize(int width, int height) { return sizeWithinLongSide(width, height, 256); }

// The grid size is tested before the box average, so a thin strip costs no resize: 1000 x 5 would
// become 256 x 1 and scores 0 at once.
double laplacianVariance(const RgbaView& image) {
  if (image.width <= 0 || image.height <= 0) return 0.0;
  const auto [w, h] = blurGridSize(image.width, image.height);
  if (w <= 2 || h <= 2) return 0.0;
  return laplacianVarianceOfGrid(boxResize(image, w, h).view());
}

double laplacianVarianceOfGrid(const RgbaView& grid) {
  const int w = grid.width;
  const int h = grid.height;
  if (w <= 2 || h <= 2) return 0.0;
  // Each luma is computed once and kept, since the loop below reads a pixel up to five times, as a
  // centre and as a neighbour.
  std::vector<int> luma(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = grid.pixel(x, y);
      luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          lumaOf(p[0], p[1], p[2]);
    }
  }
  auto at = [&](int x, int y) {
    return luma[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
  };
  std::int64_t sum = 0;
  std::int64_t sumSquares = 0;
  std::int64_t n = 0;
  // The outermost rows and columns lack a neighbour and serve only as neighbours: a 256 x 192 grid
  // gives 254 x 190 = 48260 values.
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      // A flat area gives 0; a single 255 among zeros gives -1020, the extreme. Its square is
      // about a million, so the 64-bit sums stay exact for the grids used here.
      const std::int64_t l = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) - 4 * at(x, y);
      sum += l;
      sumSquares += l * l;
      ++n;
    }
  }
  if (n == 0) return 0.0;
  const double count = static_cast<double>(n);
  const double mean = static_cast<double>(sum) / count;
  // The mean of the squares minus the square of the mean: the values 0 and 4 give 8 - 4 = 4.
  return static_cast<double>(sumSquares) / count - mean * mean;
}

// Values outside the range are clamped, which also keeps the index within the digits: 300 gives
// "ff" and -5 gives "00".
std::string hexByte(int value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const int v = std::clamp(value, 0, 255);
  return std::string{kDigits[v >> 4], kDigits[v & 0xF]};
}

std::vector<std::string> dominantColors(const RgbaView& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  return dominantColorsOfGrid(boxResize(image, kColorGridSide, kColorGridSide).view());
}

std::vector<std::string> dominantColorsOfGrid(const RgbaView& grid) {
  std::array<int, 4096> counts{};
  for (int y = 0; y < grid.height; ++y) {
    for (int x = 0; x < grid.width; ++x) {
      const std::uint8_t* p = grid.pixel(x, y);
      // The three four-bit values form a 12-bit key, hence 4096 counters: (200, 100, 50) gives 12,
      // 6, 3 and key 0xC63. Alpha plays no part.
      ++counts[static_cast<std::size_t>(((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4))];
    }
  }
  std::vector<std::pair<int, int>> buckets;  // (count, key)
  for (int key = 0; key < 4096; ++key) {
    if (counts[static_cast<std::size_t>(key)] > 0) buckets.emplace_back(counts[static_cast<std::size_t>(key)], key);
  }
  // The buckets were gathered in increasing key order, and only a stable sort is sure to keep that
  // order among equal counts.
  std::stable_sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> colours;
  for (std::size_t i = 0; i < buckets.size() && i < 5; ++i) {
    const int key = buckets[i].second;
    // Multiplying by 17 repeats a hex digit: 12 * 17 = 204 = 0xcc, and 0 and 15 reach the full
    // ends, 0 and 255.
    colours.push_back('#' + hexByte(((key >> 8) & 0xF) * 17) + hexByte(((key >> 4) & 0xF) * 17) +
                      hexByte((key & 0xF) * 17));
  }
  return colours;
}

std::string dominantColorsJson(const RgbaView& image) { return colorListJson(dominantColors(image)); }

// The strings are quoted but not escaped, so they must hold no quotes or backslashes, as "#rrggbb"
// does not. An empty list gives "[]".
std::string colorListJson(const std::vector<std::string>& colours) {
  std::string json = "[";
  bool first = true;
  for (const std::string& colour : colours) {
    if (!first) json += ',';
    first = false;
    json += '"' + colour + '"';
  }
  return json + ']';
}

// Sampling starts at the top left pixel, so any non-empty picture has at least one sample: 20 x 10
// is read at columns 0, 8, 16 and rows 0, 8, six in all. An empty one gives 0.
double meanLuma(const RgbaView& image) {
  double sum = 0.0;
  std::int64_t visited = 0;
  for (int y = 0; y < image.height; y += 8) {
    for (int x = 0; x < image.width; x += 8) {
      const std::uint8_t* p = image.pixel(x, y);
      sum += (static_cast<double>(p[0]) + p[1] + p[2]) / 765.0;
      ++visited;
    }
  }
  return visited == 0 ? 0.0 : sum / static_cast<double>(visited);
}

std::vector<int> grayscaleGrid(const RgbaView& image) {
  // An empty picture gives an empty vector, not 1024 zeros, so a caller has to check the size
  // before indexing.
  if (image.width <= 0 || image.height <= 0) return {};
  const RgbaImage small = boxResize(image, 32, 32);
  std::vector<int> grid(1024);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = small.view().pixel(x, y);
      grid[static_cast<std::size_t>(y * 32 + x)] = lumaOf(p[0], p[1], p[2]);
    }
  }
  return grid;
}

}  // namespace zentu
