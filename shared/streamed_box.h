// SPDX-License-Identifier: GPL-3.0-or-later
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

// Per-channel totals of one row of RGBA pixels between fixed boundaries: sum(from, to) is the
// total of the pixels [from, to) in constant time, for `from` and `to` among the boundaries the
// row was set up with. Summing runs between boundaries instead of keeping a running total per
// pixel keeps the work per pixel to a few additions in registers.
class RowSums {
 public:
  // The widest row whose totals fit the 32-bit counters (JPEG rows are at most 65,535 wide).
  static constexpr int kMaxWidth = 16'843'009;  // 2^32 / 255

  // Every position 0 to width is a boundary.
  explicit RowSums(int width);
  // The boundaries are 0, width and both ends of every range. Throws std::invalid_argument for
  // a width above kMaxWidth or a range outside [0, width].
  RowSums(int width, const std::vector<std::vector<std::pair<int, int>>>& rangeLists);

  int width() const { return _width; }
  void assign(const std::uint8_t* rgba);
  // Adds the totals of pixels [from, to) to out[0..3]; both must be boundaries.
  void addRange(int from, int to, std::uint64_t* out) const {
    const std::uint32_t* a = &_totals[static_cast<std::size_t>(_indexOf[static_cast<std::size_t>(from)]) * 4];
    const std::uint32_t* b = &_totals[static_cast<std::size_t>(_indexOf[static_cast<std::size_t>(to)]) * 4];
    for (int c = 0; c < 4; ++c) out[c] += b[c] - a[c];
  }

 private:
  void setBoundaries(std::vector<int> boundaries);

  int _width = 0;
  std::vector<int> _boundaries;         // sorted, unique, from 0 to width
  std::vector<int> _indexOf;            // position -> its index in _boundaries, -1 for others
  std::vector<std::uint32_t> _totals;   // per boundary, the 4 channel totals before it
};

// The size of a stored width x height picture once turned upright by the EXIF orientation
// (5 to 8 swap the sides; anything else keeps them).
std::pair<int, int> uprightSize(int width, int height, int orientation);

class UprightBoxGrid {
 public:
  // A grid of width x height cells over the stored picture of storedWidth x storedHeight with
  // the given EXIF orientation (values outside 1 to 8 count as 1). Throws std::invalid_argument
  // for empty sizes and for cells too large for 32-bit totals (above 16,843,009 pixels).
  UprightBoxGrid(int storedWidth, int storedHeight, int orientation, int width, int height);

  // Stored row y, each row once, in any order.
  void addRow(int storedY, const RowSums& row);
  RgbaImage result() const;
  // The stored ranges each row is summed over (boundaries for RowSums).
  const std::vector<std::pair<int, int>>& rowRanges() const { return _along; }

 private:
  int _width;
  int _height;
  bool _swapsSides;  // stored rows become upright columns
  // Along a stored row: the stored ranges of the cells it crosses (upright columns, or upright
  // rows when the sides swap).
  std::vector<std::pair<int, int>> _along;
  // Across: for each stored row, the cells (upright rows, or upright columns) it falls in.
  std::vector<std::pair<int, int>> _acrossCells;
  std::vector<int> _columnWidths;      // upright columns: pixels per cell column
  std::vector<int> _rowHeights;        // upright rows: pixels per cell row
  std::vector<std::uint32_t> _sums;    // per cell, 4 channels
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
  // The stored ranges each row is summed over (boundaries for RowSums).
  const std::vector<std::pair<int, int>>& rowRanges() const { return _columns; }
  RgbaImage takeResult() { return std::move(_result); }

 private:
  std::vector<std::pair<int, int>> _columns;
  std::vector<std::pair<int, int>> _rows;
  std::vector<int> _targetRowOf;     // per stored row, -1 when no target row takes it
  std::vector<std::uint64_t> _sums;  // the open target row, 4 channels per column
  RgbaImage _result;
};

}  // namespace zentu
