// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where each tile of a photo grid goes, by arithmetic over its sections: square tiles edge to
// edge, a few pixels apart, as many columns as come closest to a target tile size; each section
// starts on a new line under its header. Nothing is kept per row, so a grid of a million rows
// lays out as fast as one of ten: every question is answered from the sections alone (a binary
// search over them at most).

#include <cstdint>
#include <optional>
#include <vector>

namespace zentu {

struct GridRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const GridRect&) const = default;
};

// Where the header of the section at the top of the view is drawn while its tiles scroll under
// it: at the top, or pushed up by the next section's header coming in.
struct PinnedHeader {
  int section = 0;
  int y = 0;  // in view coordinates (0: the view's top edge)
  bool operator==(const PinnedHeader&) const = default;
};

// The sizes a grid is laid out with, in pixels.
struct PhotoGridMetrics {
  int targetTile = 180;
  int gap = 3;
  int headerHeight = 44;  // a section header's band
};

class PhotoGridLayout {
 public:
  struct Section {
    int firstRow = 0;
    int rowCount = 0;
    bool hasHeader = true;
  };
  using Metrics = PhotoGridMetrics;

  explicit PhotoGridLayout(Metrics metrics = {});

  // The width tiles fill; columns and tile size follow from it.
  void setWidth(int width);
  // Sections in order of their rows, which do not overlap; empty ones take no room. Throws
  // std::invalid_argument for a section whose rows go backwards or overlap the one before.
  void setSections(std::vector<Section> sections);
  // No sections: all `rowCount` rows in one section without a header.
  void setSingleSection(int rowCount);

  const Metrics& metrics() const { return _metrics; }
  int columns() const { return _columns; }
  // The height of a tile (each tile's width is this or one pixel more, so the row fills the width).
  int tileSide() const { return _side; }
  std::int64_t contentHeight() const { return _height; }
  int sectionCount() const { return static_cast<int>(_sections.size()); }
  const Section& section(int index) const { return _sections[static_cast<size_t>(index)]; }
  // The section holding `row`, or -1 when no section does.
  int sectionOfRow(int row) const;
  // The section with rows whose room holds `y` (content coordinates), or -1 above them all.
  int sectionAtY(std::int64_t y) const;
  // Where the section's header starts (its first line where it has no header).
  std::int64_t sectionTop(int section) const { return _tops[static_cast<size_t>(section)]; }

  // The tile of `row` in content coordinates; nullopt for a row no section holds.
  std::optional<GridRect> tileRect(int row) const;
  // The row whose tile holds the point (content coordinates); -1 over a header, a gap or nothing.
  int rowAt(int x, std::int64_t y) const;
  // The rows whose lines meet the band [top, bottom) of content, by section: what to paint.
  struct RowSpan {
    int first = 0;
    int last = -1;  // inclusive
  };
  std::vector<RowSpan> rowsIn(std::int64_t top, std::int64_t bottom) const;
  // The section whose header is pinned at the view's top when it is scrolled to `scrollY`; none
  // when that section has no header or the view is above the content.
  std::optional<PinnedHeader> pinnedHeader(std::int64_t scrollY) const;

  // Moving the current tile: the row one line above or below in the same column (the nearest
  // column of a shorter line; across section starts), or `row` itself at the first or last line.
  int rowAbove(int row) const;
  int rowBelow(int row) const;
  // The row nearest to the point (content coordinates) among the tiles, for page up and down.
  int rowNearest(int x, std::int64_t y) const;

 private:
  void _relayout();
  int _columnLeft(int column) const;
  int _columnAt(int x) const;
  int _lines(const Section& section) const;
  std::int64_t _linesTop(int section) const;

  Metrics _metrics;
  int _width = 0;
  int _columns = 1;
  int _side = 0;
  std::vector<Section> _sections;
  std::vector<std::int64_t> _tops;
  std::int64_t _height = 0;
};

}  // namespace zentu
