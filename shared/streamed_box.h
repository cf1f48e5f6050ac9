#pragma once

// Box averages of a picture fed one stored row at a time, so a decoder can measure a photo and
// shrink it for thumbnails without ever holding the whole picture in memory. Each row is
// summed once into running totals (RowSums) that every consumer reads.
//
// UprightBoxGrid gives exactly what boxResize gives on the picture turned upright by its EXIF
// orientation; RowBoxReducer gives exactly what boxResize gives on the picture as stored.

#include "shared/rgba_image.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zentu {

// Running per-channel totals of one row of RGBA pixels: sum(from, to) is the total of the
// pixels [from, to) in constant time.
class RowSums {
 public:
  void assign(const std::uint8_t* rgba, int width);
  int width() const { return _width; }
  // Adds the totals of pixels [from, to) to out[0..3].
  void addRange(int from, int to, std::uint64_t* out) const {
    const std::uint64_t* a = &_totals[static_cast<std::size_t>(from) * 4];
    const std::uint64_t* b = &_totals[static_cast<std::size_t>(to) * 4];
    for (int c = 0; c < 4; ++c) out[c] += b[c] - a[c];
  }

 private:
  int _width = 0;
  std::vector<std::uint64_t> _totals;  // (width + 1) x 4, the first entry zero
};

// The size of a stored width x height picture once turned upright by the EXIF orientation
// (5 to 8 swap the sides; anything else keeps them).
std::pair<int, int> uprightSize(int width, int height, int orientation);

class UprightBoxGrid {
 public:
  // A grid of width x height cells over the stored picture of storedWidth x storedHeight with
  // the given EXIF orientation (values outside 1 to 8 count as 1).
  UprightBoxGrid(int storedWidth, int storedHeight, int orientation, int width, int height);

  // Stored row y, each row once, in any order.
  void addRow(int storedY, const RowSums& row);
  RgbaImage result() const;

 private:
  int _width;
  int _height;
  bool _swapsSides;  // stored rows become upright columns
  // Along a stored row: the stored ranges of the cells it crosses (upright columns, or upright
  // rows when the sides swap).
  std::vector<std::pair<int, int>> _along;
  // Across: for each stored row, the cells (upright rows, or upright columns) it falls in.
  std::vector<std::pair<int, int>> _acrossCells;
  std::vector<double> _inverseAreas;  // per cell, 1 / pixels averaged
  std::vector<std::uint64_t> _sums;    // per cell, 4 channels
  std::vector<std::uint64_t> _scratch;
};

// boxResize of the picture as stored, for a reduction (width <= stored width and height <=
// stored height): rows must come in order from the top, and each finished target row is written
// into the result as soon as its last source row is in.
class RowBoxReducer {
 public:
  RowBoxReducer(int storedWidth, int storedHeight, int width, int height);

  void addRow(int storedY, const RowSums& row);
  // The reduced picture; complete once every stored row was added.
  const RgbaImage& result() const { return _result; }
  RgbaImage takeResult() { return std::move(_result); }

 private:
  std::vector<std::pair<int, int>> _columns;
  std::vector<std::pair<int, int>> _rows;
  std::vector<int> _targetRowOf;     // per stored row, -1 when no target row takes it
  std::vector<std::uint64_t> _sums;  // the open target row, 4 channels per column
  RgbaImage _result;
};

}  // namespace zentu
