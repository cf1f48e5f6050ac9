// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/image_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zentu {
namespace {

// Resamples RGBA pictures, works out target sizes and cuts out rectangles. bicubicResize runs up
// to two one-dimensional passes, resizeRows and then resizeColumns; each takes its weights from
// computeTaps, which samples catmullRom, and rounds its result to bytes through clampToByte.
// boxResize is independent of these: it averages the cells that boxRanges lays out and truncates.
// cropView and centreSquareView copy no pixels, so their results are valid only as long as the
// source's pixels.
double catmullRom(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  // The curve is 1 at distance 0 and 0 at distances 1 and 2. Halfway between pixels it gives
  // 0.5625 at 0.5 and, from the next branch, -0.0625 at 1.5: two of each add up to 1.
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// For each target position: the first source index and the normalised weights from there on.
struct Taps {
  std::vector<int> first;
  // How many weights of a position's slot are in use; the rest of the slot stays 0.
  std::vector<int> count;
  std::vector<float> weights;  // `stride` weights per target position
  // One slot size for all positions, so the weights of position i start at i * stride.
  int stride = 0;
};

// Reducing 400 to 100 gives scale 4, support 8 and stride 17. Target 50 has its centre at 202 and
// reads source pixels 194 to 209; target 0 has its centre at 2 and, cut at the edge, reads 0 to 9.
// Both sizes must be positive.
Taps computeTaps(int sourceSize, int targetSize) {
  const double scale = static_cast<double>(sourceSize) / targetSize;
  // When enlarging, the scale is below 1 and the kernel keeps its natural reach of 2 source pixels
  // on each side; shrinking it would leave too few pixels to interpolate between.
  const double filterScale = std::max(scale, 1.0);
  const double support = 2.0 * filterScale;
  Taps taps;
  taps.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  taps.first.resize(static_cast<std::size_t>(targetSize));
  taps.count.resize(static_cast<std::size_t>(targetSize));
  taps.weights.assign(static_cast<std::size_t>(targetSize) * static_cast<std::size_t>(taps.stride), 0.0f);
  std::vector<double> w(static_cast<std::size_t>(taps.stride));
  for (int i = 0; i < targetSize; ++i) {
    // Positions are measured at pixel centres: target i + 0.5 maps into the source, and source
    // pixel s is centred on s + 0.5, hence the + 0.5 in the kernel's argument below.
    const double centre = (i + 0.5) * scale;
    int lo = static_cast<int>(std::floor(centre - support + 0.5));
    int hi = static_cast<int>(std::floor(centre + support + 0.5));
    lo = std::max(lo, 0);
    hi = std::min(hi, sourceSize);
    // Keeps the writes to `w` and to the weight slot within `stride` entries.
    if (hi - lo > taps.stride) hi = lo + taps.stride;
    if (hi <= lo) {  // cannot happen for sane sizes; fall back to the nearest pixel
      lo = std::clamp(static_cast<int>(centre), 0, sourceSize - 1);
      hi = lo + 1;
    }
    double total = 0.0;
    for (int s = lo; s < hi; ++s) {
      const double weight = catmullRom((s - centre + 0.5) / filterScale);
      w[static_cast<std::size_t>(s - lo)] = weight;
      total += weight;
    }
    float* out = &taps.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(taps.stride)];
    for (int s = lo; s < hi; ++s) {
      // Dividing by the total makes the weights add up to 1, so a flat area keeps its value and
      // pixels cut off at an edge do not darken the border.
      out[s - lo] = static_cast<float>(total != 0.0 ? w[static_cast<std::size_t>(s - lo)] / total : 0.0);
    }
    taps.first[static_cast<std::size_t>(i)] = lo;
    taps.count[static_cast<std::size_t>(i)] = hi - lo;
  }
  return taps;
}

// The kernel has negative parts, so a sum next to a hard edge can fall below 0 or rise above 255.
// The range tests come before the cast because converting an out-of-range float to an integer is
// undefined.
std::uint8_t clampToByte(float value) {
  const float rounded = std::nearbyint(value);
  if (rounded <= 0.0f) return 0;
  if (rounded >= 255.0f) return 255;
  return static_cast<std::uint8_t>(rounded);
}

// Changes the width only. One set of taps serves all rows, as the weights depend on the column
// alone.
RgbaImage resizeRows(const RgbaView& source, int width) {
  const Taps taps = computeTaps(source.width, width);
  RgbaImage out(width, source.height);
  for (int y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.row(y);
    std::uint8_t* dst = out.row(y);
    for (int x = 0; x < width; ++x) {
      const int first = taps.first[static_cast<std::size_t>(x)];
      const int count = taps.count[static_cast<std::size_t>(x)];
      const float* w = &taps.weights[static_cast<std::size_t>(x) * static_cast<std::size_t>(taps.stride)];
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int k = 0; k < count; ++k) {
        const std::uint8_t* p = in + static_cast<std::size_t>(first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) dst[static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(c)] = clampToByte(acc[c]);
    }
  }
  return out;
}

// Changes the height only. Whole source rows are added up, weighted, into one float row, so memory
// is read along rows rather than down columns.
RgbaImage resizeColumns(const RgbaView& source, int height) {
  const Taps taps = computeTaps(source.height, height);
  RgbaImage out(source.width, height);
  const std::size_t rowBytes = static_cast<std::size_t>(source.width) * 4;
  std::vector<float> acc(rowBytes);
  for (int y = 0; y < height; ++y) {
    // The buffer is shared by all target rows and has to start each one at zero.
    std::fill(acc.begin(), acc.end(), 0.0f);
    const int first = taps.first[static_cast<std::size_t>(y)];
    const int count = taps.count[static_cast<std::size_t>(y)];
    const float* w = &taps.weights[static_cast<std::size_t>(y) * static_cast<std::size_t>(taps.stride)];
    for (int k = 0; k < count; ++k) {
      const std::uint8_t* in = source.row(first + k);
      const float weight = w[k];
      for (std::size_t i = 0; i < rowBytes; ++i) acc[i] += weight * in[i];
    }
    std::uint8_t* dst = out.row(y);
    for (std::size_t i = 0; i < rowBytes; ++i) dst[i] = clampToByte(acc[i]);
  }
  return out;
}

}  // namespace

// 4000 x 3000 with a long side of 256 gives 256 x 192; 10000 x 10 would round to a height of 0 and
// gets 1. `longSide` itself is not checked. The products are taken in double, so they cannot
// overflow an int.
std::pair<int, int> sizeForLongSide(int width, int height, int longSide) {
  if (width <= 0 || height <= 0) return {0, 0};
  if (width < height) {
    const double w = std::round(static_cast<double>(width) * longSide / height);
    return {std::max(1, static_cast<int>(w)), longSide};
  }
  const double h = std::round(static_cast<double>(height) * longSide / width);
  return {longSide, std::max(1, static_cast<int>(h))};
}

std::pair<int, int> sizeWithinLongSide(int width, int height, int longSide) {
  if (width <= 0 || height <= 0) return {0, 0};
  if (std::max(width, height) <= longSide) return {width, height};
  return sizeForLongSide(width, height, longSide);
}

RgbaImage copyOf(const RgbaView& source) {
  RgbaImage out(source.width, source.height);
  // Rows are copied one by one because a cropped view keeps the stride of the larger picture, so
  // its rows need not be adjacent.
  for (int y = 0; y < source.height; ++y) std::memcpy(out.row(y), source.row(y), out.stride());
  return out;
}

RgbaImage bicubicResize(const RgbaView& source, int width, int height) {
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return {};
  if (width == source.width && height == source.height) return copyOf(source);
  if (width == source.width) return resizeColumns(source, height);
  // Width goes first: 4000 x 3000 to 256 x 192 passes through 256 x 3000. `rows` owns the pixels
  // that the second pass reads through its view, so it has to live until that pass returns.
  const RgbaImage rows = resizeRows(source, width);
  if (height == source.height) return rows;
  return resizeColumns(rows.view(), height);
}

RgbaImage boxResize(const RgbaView& source, int width, int height) {
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return {};
  const auto columns = boxRanges(width, source.width);
  const auto rows = boxRanges(height, source.height);
  RgbaImage out(width, height);
  for (int y = 0; y < height; ++y) {
    const auto [y0, y1] = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const auto [x0, x1] = columns[static_cast<std::size_t>(x)];
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (int sourceY = y0; sourceY < y1; ++sourceY) {
        const std::uint8_t* p = source.pixel(x0, sourceY);
        for (int sourceX = x0; sourceX < x1; ++sourceX, p += 4) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
          sum[3] += p[3];
        }
      }
      const double n = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
      // Keep the multiplication by the reciprocal: with truncation it is not the same as a
      // division. A 7 x 7 cell of ones sums to 49, and 49 * (1.0 / 49) lands just below 1 in
      // double, so the byte is 0 where 49.0 / 49 would give 1.
      const double inverse = 1.0 / n;
      std::uint8_t* dst = out.pixel(x, y);
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<std::uint8_t>(static_cast<double>(sum[c]) * inverse);
    }
  }
  return out;
}

// 4 targets over 10 sources have a step of 2.5 and give [0,2), [2,5), [5,7), [7,10): no gap and no
// overlap. When enlarging, 4 over 2 give [0,1), [0,1), [1,2), [1,2), so source positions repeat.
std::vector<std::pair<int, int>> boxRanges(int count, int limit) {
  if (count <= 0 || limit <= 0) return {};
  std::vector<std::pair<int, int>> result(static_cast<std::size_t>(count));
  const double step = static_cast<double>(limit) / count;
  for (int i = 0; i < count; ++i) {
    // Capping at limit - 1 leaves room for the widening below, so from + 1 never passes `limit`.
    const int from = std::min(static_cast<int>(i * step), limit - 1);
    int to = std::min(static_cast<int>((i + 1) * step), limit);
    if (to <= from) to = from + 1;
    result[static_cast<std::size_t>(i)] = {from, to};
  }
  return result;
}

RgbaView cropView(const RgbaView& source, int x, int y, int width, int height) {
  return RgbaView{source.pixel(x, y), width, height, source.stride};
}

RgbaView centreSquareView(const RgbaView& source) {
  const int side = std::min(source.width, source.height);
  // An odd margin is halved downwards: a 7 x 4 picture drops one column on the left and two on the
  // right.
  return cropView(source, (source.width - side) / 2, (source.height - side) / 2, side, side);
}

}  // namespace zentu
