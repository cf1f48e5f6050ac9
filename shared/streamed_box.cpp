// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/streamed_box.h"

#include "shared/image_geometry.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace zentu {
namespace {

// Orientations that turn stored rows into upright columns.
bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Whether the stored row direction runs against the upright axis it becomes.
bool mirrorsAlong(int orientation) {
  // In 2 and 3 a stored row runs from right to left; in 7 and 8 it becomes a column that runs from
  // bottom to top.
  return orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
}

// Whether the stored rows, from the top, run against the upright axis they become.
bool mirrorsAcross(int orientation) {
  // In 3 and 4 the first stored row is the bottom of the upright picture; in 6 and 7 it is the
  // right-hand column.
  return orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
}

// For every source position, the targets [first, second) whose range holds it.
std::vector<std::pair<int, int>> targetsOf(const std::vector<std::pair<int, int>>& ranges, int limit) {
  // Starts each position as the empty range {0, 0}, which stays for positions that no target
  // takes. The result is one range per position, so the targets sharing a position must be
  // consecutive.
  std::vector<std::pair<int, int>> targets(static_cast<std::size_t>(limit), {0, 0});
  for (int t = 0; t < static_cast<int>(ranges.size()); ++t) {
    for (int s = ranges[static_cast<std::size_t>(t)].first; s < ranges[static_cast<std::size_t>(t)].second; ++s) {
      auto& entry = targets[static_cast<std::size_t>(s)];
      // An empty entry has not been met yet, so t opens it; later targets move the end alone.
      // Ranges [0,1), [0,1), [1,2) give position 0 the targets [0,2) and position 1 the targets
      // [2,3).
      if (entry.first == entry.second) entry.first = t;
      entry.second = t + 1;
    }
  }
  return targets;
}

void checkSizes(int storedWidth, int storedHeight, int width, int height) {
  if (storedWidth <= 0 || storedHeight <= 0 || width <= 0 || height <= 0) {
    throw std::invalid_argument("box average of an empty picture or onto an empty grid");
  }
}

std::uint8_t averageOf(std::uint64_t sum, double inverseArea) {
  // The cast drops the fraction: a sum of 7 over 4 pixels is 1.75 and becomes 1. Rounding here
  // would change the bytes of both reducers.
  return static_cast<std::uint8_t>(static_cast<double>(sum) * inverseArea);
}

}  // namespace

namespace {

// At the limit, 16,843,009 pixels of 255 add up to 4,294,967,295, the largest 32-bit value; one
// more pixel could wrap the totals.
void checkRowWidth(int width) {
  if (width < 0 || width > RowSums::kMaxWidth) throw std::invalid_argument("row too wide for its totals");
}

}  // namespace

RowSums::RowSums(int width) : _width(width) {
  // Checked before the width sizes a vector, because a negative one would convert to an enormous
  // count.
  checkRowWidth(width);
  std::vector<int> every(static_cast<std::size_t>(width) + 1);
  for (int x = 0; x <= width; ++x) every[static_cast<std::size_t>(x)] = x;
  setBoundaries(std::move(every));
}

RowSums::RowSums(int width, const std::vector<std::vector<std::pair<int, int>>>& rangeLists) : _width(width) {
  checkRowWidth(width);
  // Both ends of the row are put in whatever the ranges say, so assign covers the whole row and
  // total 0 belongs to position 0.
  std::vector<int> boundaries{0, width};
  for (const auto& ranges : rangeLists) {
    for (const auto& [from, to] : ranges) {
      if (from < 0 || to > width || from > to) throw std::invalid_argument("range outside the row");
      boundaries.push_back(from);
      boundaries.push_back(to);
    }
  }
  setBoundaries(std::move(boundaries));
}

// Sorting and removing repeats lets assign walk from each boundary to the next. For a width of 10
// with ranges [0,4) and [3,10) the boundaries become 0, 3, 4, 10, and _indexOf[4] is 2.
void RowSums::setBoundaries(std::vector<int> boundaries) {
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  _boundaries = std::move(boundaries);
  _indexOf.assign(static_cast<std::size_t>(_width) + 1, -1);
  for (std::size_t i = 0; i < _boundaries.size(); ++i) _indexOf[static_cast<std::size_t>(_boundaries[i])] = static_cast<int>(i);
  _totals.assign(_boundaries.size() * 4, 0);
}

// Replaces the totals of the previous row; rgba must hold width × 4 bytes. With boundaries 0, 3,
// 10 the second entry gets the sum of pixels 0 to 2 and the third that of pixels 0 to 9, so
// addRange needs one subtraction per channel.
void RowSums::assign(const std::uint8_t* rgba) {
  std::uint32_t running[4] = {0, 0, 0, 0};
  std::uint32_t* out = _totals.data() + 4;  // the totals before the first boundary stay 0
  for (std::size_t i = 1; i < _boundaries.size(); ++i, out += 4) {
    const std::uint8_t* p = rgba + static_cast<std::size_t>(_boundaries[i - 1]) * 4;
    const std::uint8_t* end = rgba + static_cast<std::size_t>(_boundaries[i]) * 4;
    std::uint32_t run[4] = {0, 0, 0, 0};
    for (; p != end; p += 4) {
      run[0] += p[0];
      run[1] += p[1];
      run[2] += p[2];
      run[3] += p[3];
    }
    for (int c = 0; c < 4; ++c) {
      running[c] += run[c];
      out[c] = running[c];
    }
  }
}

std::pair<int, int> uprightSize(int width, int height, int orientation) {
  return swapsSides(orientation) ? std::pair{height, width} : std::pair{width, height};
}

UprightBoxGrid::UprightBoxGrid(int storedWidth, int storedHeight, int orientation, int width, int height)
    : _width(width), _height(height), _swapsSides(swapsSides(orientation)) {
  checkSizes(storedWidth, storedHeight, width, height);
  const auto [uprightWidth, uprightHeight] = uprightSize(storedWidth, storedHeight, orientation);
  const auto columns = boxRanges(width, uprightWidth);
  const auto rows = boxRanges(height, uprightHeight);

  // Along a stored row lie upright columns, or upright rows once the sides swap.
  _along = _swapsSides ? rows : columns;
  if (mirrorsAlong(orientation)) {
    // Counts the range from the other end of the stored row: for a stored width of 100, [0,30)
    // becomes [70,100). The pair is built in full before it is assigned, so the new from does not
    // disturb the new to.
    for (auto& [from, to] : _along) std::tie(from, to) = std::pair{storedWidth - to, storedWidth - from};
  }
  const auto acrossTargets = targetsOf(_swapsSides ? columns : rows, storedHeight);
  _acrossCells.resize(static_cast<std::size_t>(storedHeight));
  for (int y = 0; y < storedHeight; ++y) {
    // Targets were worked out along the upright axis, so a mirrored stored row looks up its
    // opposite: of 50 rows, row 0 reads entry 49.
    const int upright = mirrorsAcross(orientation) ? storedHeight - 1 - y : y;
    _acrossCells[static_cast<std::size_t>(y)] = acrossTargets[static_cast<std::size_t>(upright)];
  }

  _columnWidths.resize(columns.size());
  for (std::size_t x = 0; x < columns.size(); ++x) _columnWidths[x] = columns[x].second - columns[x].first;
  _rowHeights.resize(rows.size());
  for (std::size_t y = 0; y < rows.size(); ++y) _rowHeights[y] = rows[y].second - rows[y].first;
  const auto widest = *std::max_element(_columnWidths.begin(), _columnWidths.end());
  const auto tallest = *std::max_element(_rowHeights.begin(), _rowHeights.end());
  // The widest column times the tallest row bounds the area of every cell, and an area within the
  // limit keeps its channel sums inside the 32-bit _sums. The product is taken in 64 bits so that
  // it cannot overflow first.
  if (static_cast<std::int64_t>(widest) * tallest > RowSums::kMaxWidth) {
    throw std::invalid_argument("grid cells too large for their totals");
  }
  _sums.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  _scratch.assign(_along.size() * 4, 0);
}

void UprightBoxGrid::addRow(int storedY, const RowSums& row) {
  if (storedY < 0 || storedY >= static_cast<int>(_acrossCells.size())) return;
  const auto [first, last] = _acrossCells[static_cast<std::size_t>(storedY)];
  if (first == last) return;
  // addRange adds to what is there, so the totals of the previous row must be cleared.
  std::fill(_scratch.begin(), _scratch.end(), 0);
  for (std::size_t a = 0; a < _along.size(); ++a) row.addRange(_along[a].first, _along[a].second, &_scratch[a * 4]);

  const std::size_t width = static_cast<std::size_t>(_width);
  // A row is summed once into _scratch and then added to each target that takes it, which is more
  // than one when target ranges overlap.
  for (int t = first; t < last; ++t) {
    for (std::size_t a = 0; a < _along.size(); ++a) {
      // Not swapped: the row is upright row t and `a` its column; swapped: the row is upright
      // column t and `a` the upright row.
      const std::size_t cell = _swapsSides ? a * width + static_cast<std::size_t>(t)
                                           : static_cast<std::size_t>(t) * width + a;
      // Narrowing loses nothing: a row's part of a cell is no larger than the whole cell, whose
      // total the constructor has bounded.
      for (std::size_t c = 0; c < 4; ++c) _sums[cell * 4 + c] += static_cast<std::uint32_t>(_scratch[a * 4 + c]);
    }
  }
}

RgbaImage UprightBoxGrid::result() const {
  RgbaImage out(_width, _height);
  for (int y = 0; y < _height; ++y) {
    for (int x = 0; x < _width; ++x) {
      // The same arithmetic as boxResize, so both give the same bytes.
      const double area = static_cast<double>(_columnWidths[static_cast<std::size_t>(x)]) *
                          static_cast<double>(_rowHeights[static_cast<std::size_t>(y)]);
      const double inverse = 1.0 / area;
      const std::size_t cell = static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) + static_cast<std::size_t>(x);
      for (std::size_t c = 0; c < 4; ++c) out.pixels[cell * 4 + c] = averageOf(_sums[cell * 4 + c], inverse);
    }
  }
  return out;
}

RowBoxReducer::RowBoxReducer(int storedWidth, int storedHeight, int width, int height) {
  checkSizes(storedWidth, storedHeight, width, height);
  // _targetRowOf has room for one target per stored row, so it could not describe an enlargement,
  // where one row feeds several.
  if (width > storedWidth || height > storedHeight) {
    throw std::invalid_argument("RowBoxReducer only reduces");
  }
  _columns = boxRanges(width, storedWidth);
  _rows = boxRanges(height, storedHeight);
  _targetRowOf.assign(static_cast<std::size_t>(storedHeight), -1);
  for (int t = 0; t < height; ++t) {
    for (int y = _rows[static_cast<std::size_t>(t)].first; y < _rows[static_cast<std::size_t>(t)].second; ++y) {
      _targetRowOf[static_cast<std::size_t>(y)] = t;
    }
  }
  _sums.assign(static_cast<std::size_t>(width) * 4, 0);
  _result = RgbaImage(width, height);
}

void RowBoxReducer::addRow(int storedY, const RowSums& row) {
  if (storedY < 0 || storedY >= static_cast<int>(_targetRowOf.size())) return;
  const int target = _targetRowOf[static_cast<std::size_t>(storedY)];
  if (target < 0) return;
  // Adds straight into the open target row. These sums are 64 bits wide, so no limit on the cell
  // area is checked here.
  for (std::size_t x = 0; x < _columns.size(); ++x) row.addRange(_columns[x].first, _columns[x].second, &_sums[x * 4]);

  const auto [y0, y1] = _rows[static_cast<std::size_t>(target)];
  // The last source row of a target closes it: for the range [0,3), rows 0 and 1 just add up and
  // row 2 writes the averages. Rows out of order would be summed into the wrong target.
  if (storedY != y1 - 1) return;
  std::uint8_t* out = _result.row(target);
  for (std::size_t x = 0; x < _columns.size(); ++x) {
    const double inverse =
        1.0 / (static_cast<double>(_columns[x].second - _columns[x].first) * static_cast<double>(y1 - y0));
    for (std::size_t c = 0; c < 4; ++c) out[x * 4 + c] = averageOf(_sums[x * 4 + c], inverse);
  }
  // Empties the sums for the next target, which shares the same buffer.
  std::fill(_sums.begin(), _sums.end(), 0);
}

}  // namespace zentu
