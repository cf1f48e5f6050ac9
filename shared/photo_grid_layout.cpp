// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/photo_grid_layout.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace zentu {

// Places photo tiles in sections of equal-height lines and answers which tile is where. Any change
// of width or sections recomputes the columns, the tile side, the top of each section and the
// total height, and the queries work from these without storing a rectangle per tile. Rows are
// numbered across the whole grid, while columns and lines count from the start of a section.
// Lookups use binary searches, so sections must stay in row order.
PhotoGridLayout::PhotoGridLayout(Metrics metrics) : _metrics(metrics) {
  // A target of at least 1 and a gap of at least 0 keep the divisor in _relayout above zero.
  _metrics.targetTile = std::max(1, _metrics.targetTile);
  _metrics.gap = std::max(0, _metrics.gap);
  _metrics.headerHeight = std::max(0, _metrics.headerHeight);
  _relayout();
}

void PhotoGridLayout::setWidth(int width) {
  if (width == _width) return;
  _width = std::max(0, width);
  _relayout();
}

void PhotoGridLayout::setSections(std::vector<Section> sections) {
  int end = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    // Row numbers may be skipped between sections, but not go back, as sectionOfRow searches them
    // in order.
    if (s.firstRow < 0 || s.rowCount < 0 || s.firstRow < end) {
      throw std::invalid_argument("photo grid section " + std::to_string(i) + " (rows " + std::to_string(s.firstRow) +
                                  ", " + std::to_string(s.rowCount) + " of them) is negative or overlaps the section before it");
    }
    end = s.firstRow + s.rowCount;
  }
  // Reached only when every section passed, so a throw leaves the old layout in place.
  _sections = std::move(sections);
  _relayout();
}

void PhotoGridLayout::setSingleSection(int rowCount) {
  _sections.assign(1, Section{0, std::max(0, rowCount), false});
  _relayout();
}

void PhotoGridLayout::_relayout() {
  const int gap = _metrics.gap;
  // The column count whose tiles come closest to the target size.
  _columns = std::max(1, static_cast<int>(std::lround(static_cast<double>(_width + gap) / (_metrics.targetTile + gap))));
  // n tiles have n - 1 gaps, hence the added gap. Width 1000, gap 4 and target 200 give 1004 / 204
  // = 4.9, so 5 columns, and a side of 200 - 4 = 196.
  _side = std::max(1, (_width + gap) / _columns - gap);
  _tops.resize(_sections.size());
  std::int64_t y = 0;
  for (size_t i = 0; i < _sections.size(); ++i) {
    _tops[i] = y;
    const Section& s = _sections[i];
    // An empty section gets a top but no height, not even for its header, so it shares its top
    // with the section after it.
    if (s.rowCount == 0) continue;
    // Every line brings the gap below it, the last one too. With a header of 40, 7 rows in 5
    // columns take 40 + 2 * 200 = 440.
    y += (s.hasHeader ? _metrics.headerHeight : 0) + static_cast<std::int64_t>(_lines(s)) * (_side + gap);
  }
  _height = y;
}

// Rounds up: 7 rows in 5 columns give 11 / 5 = 2 lines.
int PhotoGridLayout::_lines(const Section& section) const { return (section.rowCount + _columns - 1) / _columns; }

std::int64_t PhotoGridLayout::_linesTop(int section) const {
  return _tops[static_cast<size_t>(section)] + (this->section(section).hasHeader ? _metrics.headerHeight : 0);
}

// Columns share the width's leftover pixels: the first starts at 0 and the last ends at the width.
int PhotoGridLayout::_columnLeft(int column) const {
  // With width 1000, gap 4 and 5 columns the lefts are 0, 200, 401, 602 and 803. Column 5 may be
  // asked for as well and gives 1004, from which callers take the gap to find the last tile's
  // right edge.
  return static_cast<int>(static_cast<std::int64_t>(column) * (_width + _metrics.gap) / _columns);
}

int PhotoGridLayout::_columnAt(int x) const {
  // A first estimate that rounding can put one column off, so the loops below correct it against
  // _columnLeft. At x = 200 it gives 1000 / 1004 = 0, though column 1 starts there. A gap counts
  // with the column to its left.
  int column = static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(x) * _columns / std::max(1, _width + _metrics.gap),
                                                         0, _columns - 1));
  while (column + 1 < _columns && _columnLeft(column + 1) <= x) ++column;
  while (column > 0 && _columnLeft(column) > x) --column;
  return column;
}

int PhotoGridLayout::sectionOfRow(int row) const {
  const auto after = std::upper_bound(_sections.begin(), _sections.end(), row,
                                      [](int r, const Section& s) { return r < s.firstRow; });
  // A row before the first section, or one between two sections, gives -1.
  if (after == _sections.begin()) return -1;
  const auto index = static_cast<int>(after - _sections.begin()) - 1;
  const Section& s = section(index);
  return row < s.firstRow + s.rowCount ? index : -1;
}

// A `y` past the end still gives the last section with rows, so callers that care check the height
// themselves. Headers belong to their section.
int PhotoGridLayout::sectionAtY(std::int64_t y) const {
  const auto after = std::upper_bound(_tops.begin(), _tops.end(), y);
  int index = static_cast<int>(after - _tops.begin()) - 1;
  // Empty sections take no room: the one that holds `y` is the last with rows starting there.
  while (index >= 0 && section(index).rowCount == 0) --index;
  return index;
}

std::optional<GridRect> PhotoGridLayout::tileRect(int row) const {
  const int index = sectionOfRow(row);
  if (index < 0) return std::nullopt;
  const int local = row - section(index).firstRow;
  const int column = local % _columns;
  const int left = _columnLeft(column);
  // Taken from the next column's left, so a tile may be a pixel wider than _side: column 2 is 602
  // - 4 - 401 = 197 wide.
  const int width = _columnLeft(column + 1) - _metrics.gap - left;
  const std::int64_t top = _linesTop(index) + static_cast<std::int64_t>(local / _columns) * (_side + _metrics.gap);
  // The rectangle's top is an int, so a tile too far down is held at the largest value instead of
  // wrapping.
  return GridRect{left, static_cast<int>(std::min<std::int64_t>(top, INT32_MAX)), width, _side};
}

int PhotoGridLayout::rowAt(int x, std::int64_t y) const {
  if (x < 0 || x >= _width || y < 0 || y >= _height) return -1;
  const int index = sectionAtY(y);
  if (index < 0) return -1;
  const Section& s = section(index);
  const std::int64_t inLines = y - _linesTop(index);
  // Negative in the header; a remainder of _side or more is the gap under a tile.
  if (inLines < 0 || inLines % (_side + _metrics.gap) >= _side) return -1;
  const int column = _columnAt(x);
  if (x >= _columnLeft(column + 1) - _metrics.gap) return -1;
  const std::int64_t row = s.firstRow + inLines / (_side + _metrics.gap) * _columns + column;
  // The last line may be partly empty, and a point in its free places belongs to no row.
  return row < s.firstRow + s.rowCount ? static_cast<int>(row) : -1;
}

// `bottom` is exclusive, but both rows of a returned span are inclusive. A gap counts with the
// line above it.
std::vector<PhotoGridLayout::RowSpan> PhotoGridLayout::rowsIn(std::int64_t top, std::int64_t bottom) const {
  std::vector<RowSpan> spans;
  const std::int64_t pitch = _side + _metrics.gap;
  for (int index = std::max(0, sectionAtY(top)); index < sectionCount() && sectionTop(index) < bottom; ++index) {
    const Section& s = section(index);
    if (s.rowCount == 0) continue;
    const std::int64_t linesTop = _linesTop(index);
    const std::int64_t firstLine = std::max<std::int64_t>(0, (top - linesTop) / pitch);
    const std::int64_t lastLine = std::min<std::int64_t>(_lines(s) - 1, (bottom - 1 - linesTop) / pitch);
    if (bottom - 1 < linesTop || lastLine < firstLine) continue;
    const auto first = static_cast<int>(s.firstRow + firstLine * _columns);
    const auto last = static_cast<int>(std::min<std::int64_t>(s.firstRow + s.rowCount - 1,
                                                              s.firstRow + (lastLine + 1) * _columns - 1));
    spans.push_back({first, last});
  }
  return spans;
}

std::optional<PinnedHeader> PhotoGridLayout::pinnedHeader(std::int64_t scrollY) const {
  if (scrollY < 0) return std::nullopt;
  const int index = sectionAtY(scrollY);
  if (index < 0 || !section(index).hasHeader) return std::nullopt;
  PinnedHeader pinned{index, 0};
  // The next section's header pushes this one up as it comes in.
  for (int next = index + 1; next < sectionCount(); ++next) {
    if (section(next).rowCount == 0) continue;
    const std::int64_t room = sectionTop(next) - scrollY;
    // With a header of 40 and the next section 20 below the scroll position, `y` is -20. It is
    // never positive.
    if (room < _metrics.headerHeight) pinned.y = static_cast<int>(room - _metrics.headerHeight);
    break;
  }
  return pinned;
}

int PhotoGridLayout::rowAbove(int row) const {
  const int index = sectionOfRow(row);
  if (index < 0) return row;
  const Section& s = section(index);
  const int local = row - s.firstRow;
  // A whole line above exists, and it is always full, so no clamp is needed.
  if (local >= _columns) return row - _columns;
  for (int previous = index - 1; previous >= 0; --previous) {
    const Section& p = section(previous);
    if (p.rowCount == 0) continue;
    // Aims for the same column in the last line and falls back to its last row: from column 3 over
    // 7 rows in 5 columns, 8 becomes 6.
    return std::min(p.firstRow + (_lines(p) - 1) * _columns + local, p.firstRow + p.rowCount - 1);
  }
  return row;
}

int PhotoGridLayout::rowBelow(int row) const {
  const int index = sectionOfRow(row);
  if (index < 0) return row;
  const Section& s = section(index);
  const int local = row - s.firstRow;
  const int column = local % _columns;
  // The line below may be shorter, so row 3 of 7 in 5 columns leads to row 6.
  if (local / _columns < _lines(s) - 1) return std::min(row + _columns, s.firstRow + s.rowCount - 1);
  for (int next = index + 1; next < sectionCount(); ++next) {
    const Section& n = section(next);
    if (n.rowCount == 0) continue;
    return n.firstRow + std::min(column, n.rowCount - 1);
  }
  // With nothing below, the row is returned unchanged, so a selection stays put.
  return row;
}

int PhotoGridLayout::rowNearest(int x, std::int64_t y) const {
  int index = sectionAtY(std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(0, _height - 1)));
  if (index < 0) {
    // Above every section with rows: the first one.
    index = 0;
    while (index < sectionCount() && section(index).rowCount == 0) ++index;
    // Only a grid without rows has no nearest one.
    if (index == sectionCount()) return -1;
  }
  const Section& s = section(index);
  // Uses the unclamped `y`: a point in the header goes to the first line, one below the section's
  // lines to the last.
  const std::int64_t line =
      std::clamp<std::int64_t>((y - _linesTop(index)) / (_side + _metrics.gap), 0, _lines(s) - 1);
  const int column = _columnAt(std::clamp(x, 0, std::max(0, _width - 1)));
  // A free place in the last line resolves to the section's last row.
  return static_cast<int>(std::min<std::int64_t>(s.firstRow + line * _columns + column, s.firstRow + s.rowCount - 1));
}

}  // namespace zentu
