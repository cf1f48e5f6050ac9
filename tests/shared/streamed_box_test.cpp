// SPDX-License-Identifier: GPL-3.0-or-later
// Box averages fed one stored row at a time must equal boxResize of the whole picture, turned
// upright by each EXIF orientation: stored measures stay the same whichever way a photo was
// decoded.

#include "shared/image_geometry.h"
#include "shared/streamed_box.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace zentu {
namespace {

RgbaImage noise(int width, int height, unsigned seed) {
  RgbaImage image(width, height);
  std::mt19937 random(seed);
  for (std::uint8_t& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
  return image;
}

// The picture as it looks once its EXIF orientation is applied: the upright pixel (ux, uy) is
// the stored pixel given by the usual table for the eight orientations.
RgbaImage upright(const RgbaImage& stored, int orientation) {
  const int w = stored.width;
  const int h = stored.height;
  const auto [uw, uh] = uprightSize(w, h, orientation);
  RgbaImage out(uw, uh);
  for (int uy = 0; uy < uh; ++uy) {
    for (int ux = 0; ux < uw; ++ux) {
      int sx = ux;
      int sy = uy;
      switch (orientation) {
        case 2: sx = w - 1 - ux; break;
        case 3: sx = w - 1 - ux; sy = h - 1 - uy; break;
        case 4: sy = h - 1 - uy; break;
        case 5: sx = uy; sy = ux; break;                  // transpose
        case 6: sx = uy; sy = h - 1 - ux; break;          // a quarter turn clockwise
        case 7: sx = w - 1 - uy; sy = h - 1 - ux; break;  // transverse
        case 8: sx = w - 1 - uy; sy = ux; break;          // a quarter turn counter-clockwise
        default: break;
      }
      const std::uint8_t* from = stored.view().pixel(sx, sy);
      std::copy(from, from + 4, out.pixel(ux, uy));
    }
  }
  return out;
}

struct GridCase {
  const char* name;
  int width, height;          // stored
  int gridWidth, gridHeight;  // in the upright frame
};

class UprightBoxGridTest : public ::testing::TestWithParam<std::tuple<GridCase, int>> {};

TEST_P(UprightBoxGridTest, EqualsBoxResizeOfTheUprightPicture) {
  const auto& [c, orientation] = GetParam();
  const RgbaImage stored = noise(c.width, c.height, static_cast<unsigned>(c.width * 31 + orientation));
  const RgbaImage expected = boxResize(upright(stored, orientation).view(), c.gridWidth, c.gridHeight);

  UprightBoxGrid grid(c.width, c.height, orientation, c.gridWidth, c.gridHeight);
  RowSums sums(c.width, {grid.rowRanges()});
  // Rows from the bottom up: the grid takes them in any order.
  for (int y = c.height - 1; y >= 0; --y) {
    sums.assign(stored.view().row(y));
    grid.addRow(y, sums);
  }
  const RgbaImage got = grid.result();
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  EXPECT_EQ(got.pixels, expected.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, UprightBoxGridTest,
    ::testing::Combine(
        ::testing::Values(GridCase{"blur_grid_of_a_landscape", 301, 203, 256, 173},
                          GridCase{"blur_grid_of_a_swapped_landscape", 301, 203, 173, 256},
                          GridCase{"colour_grid", 97, 61, 32, 32},
                          GridCase{"uneven_cells", 1000, 7, 256, 2},
                          GridCase{"enlarged_small_picture", 20, 11, 32, 32},
                          GridCase{"same_size", 13, 9, 13, 9},
                          GridCase{"one_cell", 17, 5, 1, 1}),
        ::testing::Range(1, 10)),  // 9 is out of range and counts as 1
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_orientation_" + std::to_string(std::get<1>(info.param));
    });

struct ReduceCase {
  const char* name;
  int width, height, targetWidth, targetHeight;
};

class RowBoxReducerTest : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(RowBoxReducerTest, EqualsBoxResizeOfTheStoredPicture) {
  const ReduceCase& c = GetParam();
  const RgbaImage stored = noise(c.width, c.height, 7);
  RowBoxReducer reducer(c.width, c.height, c.targetWidth, c.targetHeight);
  // One row's totals serve several consumers at once, as when a photo is decoded.
  UprightBoxGrid grid(c.width, c.height, 6, 3, 2);
  RowSums sums(c.width, {reducer.rowRanges(), grid.rowRanges()});
  for (int y = 0; y < c.height; ++y) {
    sums.assign(stored.view().row(y));
    reducer.addRow(y, sums);
    grid.addRow(y, sums);
  }
  EXPECT_EQ(reducer.result().pixels, boxResize(stored.view(), c.targetWidth, c.targetHeight).pixels);
  EXPECT_EQ(grid.result().pixels, boxResize(upright(stored, 6).view(), 3, 2).pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RowBoxReducerTest,
                         ::testing::Values(ReduceCase{"by_five", 400, 300, 80, 60},
                                           ReduceCase{"uneven", 401, 299, 77, 61},
                                           ReduceCase{"unchanged", 33, 21, 33, 21},
                                           ReduceCase{"to_one_pixel", 9, 9, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowSums, EveryPositionIsABoundaryByDefault) {
  const RgbaImage row = noise(57, 1, 3);
  RowSums sums(57);
  sums.assign(row.view().row(0));
  for (const auto& [from, to] : {std::pair{0, 57}, std::pair{5, 6}, std::pair{13, 40}, std::pair{20, 20}}) {
    std::uint64_t got[4] = {0, 0, 0, 0};
    sums.addRange(from, to, got);
    for (int c = 0; c < 4; ++c) {
      std::uint64_t expected = 0;
      for (int x = from; x < to; ++x) expected += row.view().pixel(x, 0)[c];
      EXPECT_EQ(got[c], expected) << from << ".." << to << " channel " << c;
    }
  }
}

TEST(RowBoxReducer, RefusesToEnlarge) {
  EXPECT_THROW(RowSums(10, {{{0, 11}}}), std::invalid_argument);
  EXPECT_THROW(RowSums(RowSums::kMaxWidth + 1), std::invalid_argument);
  EXPECT_THROW(RowBoxReducer(10, 10, 11, 10), std::invalid_argument);
  EXPECT_THROW(UprightBoxGrid(0, 10, 1, 1, 1), std::invalid_argument);
}

}  // namespace
}  // namespace zentu
