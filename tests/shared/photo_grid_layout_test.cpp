// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/photo_grid_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zentu {
namespace {

using Section = PhotoGridLayout::Section;

struct WidthCase {
  int width;
  int columns;
  int side;
};

// The column count is the one whose tiles come closest to 180 pixels; the tiles then fill the
// width edge to edge, 3 pixels apart.
TEST(PhotoGridLayoutTest, ColumnsFollowTheWidthAndTilesFillIt) {
  const std::vector<WidthCase> cases = {
      {0, 1, 1}, {100, 1, 100}, {180, 1, 180}, {270, 1, 270}, {280, 2, 138},
      {363, 2, 180}, {1000, 5, 197}, {1200, 7, 168}, {1920, 11, 171},
  };
  for (const WidthCase& c : cases) {
    PhotoGridLayout layout;
    layout.setWidth(c.width);
    layout.setSingleSection(100);
    EXPECT_EQ(layout.columns(), c.columns) << c.width;
    EXPECT_EQ(layout.tileSide(), c.side) << c.width;
    if (c.width == 0) continue;
    const GridRect first = *layout.tileRect(0);
    const GridRect last = *layout.tileRect(c.columns - 1);
    EXPECT_EQ(first.x, 0) << c.width;
    EXPECT_EQ(last.x + last.width, c.width) << c.width;
    for (int column = 0; column + 1 < c.columns; ++column) {
      const GridRect left = *layout.tileRect(column);
      const GridRect right = *layout.tileRect(column + 1);
      EXPECT_EQ(right.x - (left.x + left.width), 3) << c.width << " column " << column;
      EXPECT_LE(std::abs(left.width - left.height), 1) << "square, width " << c.width;
    }
  }
}

// Two columns of 180 (pitch 183), headers 44 high: section one holds rows 0-4 on three lines,
// section two rows 5-7 on two.
PhotoGridLayout twoSections() {
  PhotoGridLayout layout;
  layout.setWidth(363);
  layout.setSections({Section{0, 5, true}, Section{5, 3, true}});
  return layout;
}

TEST(PhotoGridLayoutTest, EachSectionStartsOnANewLineUnderItsHeader) {
  const PhotoGridLayout layout = twoSections();
  EXPECT_EQ(layout.sectionTop(0), 0);
  EXPECT_EQ(layout.sectionTop(1), 44 + 3 * 183);
  EXPECT_EQ(layout.contentHeight(), 44 + 3 * 183 + 44 + 2 * 183);
  struct Case {
    int row;
    GridRect rect;
  };
  for (const Case& c : std::vector<Case>{{0, {0, 44, 180, 180}},
                                         {1, {183, 44, 180, 180}},
                                         {4, {0, 44 + 2 * 183, 180, 180}},
                                         {5, {0, 593 + 44, 180, 180}},
                                         {7, {0, 593 + 44 + 183, 180, 180}}}) {
    EXPECT_EQ(layout.tileRect(c.row), c.rect) << c.row;
  }
  EXPECT_EQ(layout.tileRect(8), std::nullopt);
  EXPECT_EQ(layout.sectionOfRow(4), 0);
  EXPECT_EQ(layout.sectionOfRow(5), 1);
  EXPECT_EQ(layout.sectionOfRow(8), -1);
}

TEST(PhotoGridLayoutTest, TheRowAtAPointIsNoneOverHeadersGapsAndShortLines) {
  const PhotoGridLayout layout = twoSections();
  struct Case {
    int x;
    int y;
    int row;
  };
  for (const Case& c : std::vector<Case>{
           {10, 50, 0},          // first tile
           {10, 10, -1},         // first header
           {181, 50, -1},        // the gap between columns
           {190, 50, 1},         // second column
           {10, 44 + 181, -1},   // the gap between lines
           {10, 44 + 183, 2},    // second line
           {200, 410 + 5, -1},   // beside the last tile of a short line
           {10, 593 + 10, -1},   // second header
           {10, 637, 5},         // its first tile
           {362, 637 + 183, -1}, // beside row 7
           {-1, 50, -1},
           {10, 5000, -1},
       }) {
    EXPECT_EQ(layout.rowAt(c.x, c.y), c.row) << c.x << "," << c.y;
  }
}

TEST(PhotoGridLayoutTest, TheRowsInABandAreThoseOfTheLinesItMeets) {
  const PhotoGridLayout layout = twoSections();
  struct Case {
    std::int64_t top;
    std::int64_t bottom;
    std::vector<std::pair<int, int>> spans;
  };
  for (const Case& c : std::vector<Case>{
           {0, 44, {}},                    // the header alone
           {0, 45, {{0, 1}}},
           {0, 300, {{0, 3}}},
           {400, 700, {{2, 4}, {5, 6}}},   // the end of one section and the start of the next
           {0, 2000, {{0, 4}, {5, 7}}},
           {594, 600, {}},                 // inside the second header
       }) {
    std::vector<std::pair<int, int>> got;
    for (const auto& span : layout.rowsIn(c.top, c.bottom)) got.emplace_back(span.first, span.last);
    EXPECT_EQ(got, c.spans) << c.top << "-" << c.bottom;
  }
}

TEST(PhotoGridLayoutTest, TheTopSectionsHeaderIsPinnedUntilTheNextPushesItUp) {
  const PhotoGridLayout layout = twoSections();
  struct Case {
    std::int64_t scroll;
    std::optional<PinnedHeader> pinned;
  };
  for (const Case& c : std::vector<Case>{
           {0, PinnedHeader{0, 0}},
           {300, PinnedHeader{0, 0}},
           {593 - 44, PinnedHeader{0, 0}},
           {593 - 34, PinnedHeader{0, -10}},
           {592, PinnedHeader{0, -43}},
           {593, PinnedHeader{1, 0}},
           {900, PinnedHeader{1, 0}},
           {-5, std::nullopt},
       }) {
    EXPECT_EQ(layout.pinnedHeader(c.scroll), c.pinned) << c.scroll;
  }
  PhotoGridLayout plain;
  plain.setWidth(363);
  plain.setSingleSection(10);
  EXPECT_EQ(plain.pinnedHeader(100), std::nullopt);
  EXPECT_EQ(*plain.tileRect(0), (GridRect{0, 0, 180, 180}));
}

TEST(PhotoGridLayoutTest, UpAndDownKeepTheColumnAcrossSections) {
  const PhotoGridLayout layout = twoSections();
  struct Case {
    int row;
    int above;
    int below;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, 2},
           {1, 1, 3},
           {3, 1, 4},  // the line below is shorter: its last tile
           {4, 2, 5},
           {5, 4, 7},
           {6, 4, 7},  // past the end of a shorter line: its last tile
           {7, 5, 7},
       }) {
    EXPECT_EQ(layout.rowAbove(c.row), c.above) << c.row;
    EXPECT_EQ(layout.rowBelow(c.row), c.below) << c.row;
  }
  EXPECT_EQ(layout.rowNearest(300, 10), 1);       // in the header: its first line
  EXPECT_EQ(layout.rowNearest(300, 430), 4);      // beside a short line: its last tile
  EXPECT_EQ(layout.rowNearest(10, 99999), 7);     // past the end
  EXPECT_EQ(layout.rowNearest(10, -500), 0);
}

TEST(PhotoGridLayoutTest, EmptySectionsTakeNoRoomAndBadOnesAreRefused) {
  PhotoGridLayout layout;
  layout.setWidth(363);
  layout.setSections({Section{0, 0, true}, Section{0, 2, true}, Section{2, 0, true}, Section{4, 1, true}});
  EXPECT_EQ(layout.contentHeight(), 2 * (44 + 183));
  EXPECT_EQ(layout.tileRect(0), (GridRect{0, 44, 180, 180}));
  EXPECT_EQ(layout.tileRect(4), (GridRect{0, 227 + 44, 180, 180}));
  EXPECT_EQ(layout.tileRect(3), std::nullopt);  // no section holds it
  EXPECT_EQ(layout.pinnedHeader(0), (PinnedHeader{1, 0}));
  EXPECT_THROW(layout.setSections({Section{0, 5, true}, Section{3, 2, true}}), std::invalid_argument);
  EXPECT_THROW(layout.setSections({Section{-1, 5, true}}), std::invalid_argument);
}

// A million rows, alone or by day in ten thousand sections: every question is answered, at any
// width, and the last tile ends the content (how fast is the home bench's to say).
TEST(PhotoGridLayoutTest, AMillionRowsLayOutByArithmetic) {
  constexpr int kRows = 1'000'000;
  std::vector<Section> days;
  for (int first = 0; first < kRows; first += 100) days.push_back({first, 100, true});
  for (const bool sectioned : {false, true}) {
    PhotoGridLayout layout;
    if (sectioned) {
      layout.setSections(days);
    } else {
      layout.setSingleSection(kRows);
    }
    constexpr int kCalls = 1000;
    for (int i = 0; i < kCalls; ++i) {
      layout.setWidth(1000 + i % 400);
      const std::int64_t y = layout.contentHeight() * i / kCalls;
      const auto spans = layout.rowsIn(y, y + 1200);
      ASSERT_FALSE(spans.empty());
      ASSERT_TRUE(layout.tileRect(spans.front().first).has_value());
      (void)layout.rowAt(500, y + 100);
      (void)layout.pinnedHeader(y);
      (void)layout.rowBelow(spans.back().last);
    }
    const GridRect lastTile = *layout.tileRect(kRows - 1);
    EXPECT_EQ(lastTile.y + lastTile.height + 3, layout.contentHeight());
  }
}

}  // namespace
}  // namespace zentu
