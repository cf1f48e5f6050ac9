// SPDX-License-Identifier: GPL-3.0-or-later
// Resizing and the per-photo measures on plain RGBA pixels: exact values for pictures small
// enough to work out by hand.

#include "shared/image_geometry.h"
#include "shared/image_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace zentu {
namespace {

using Rgb = std::array<int, 3>;

RgbaImage paint(int width, int height, const std::function<Rgb(int, int)>& colour) {
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(c[0]);
      p[1] = static_cast<std::uint8_t>(c[1]);
      p[2] = static_cast<std::uint8_t>(c[2]);
      p[3] = 255;
    }
  }
  return image;
}

RgbaImage solid(int width, int height, Rgb colour) {
  return paint(width, height, [colour](int, int) { return colour; });
}

Rgb at(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.view().pixel(x, y);
  return {p[0], p[1], p[2]};
}

struct LongSideCase {
  const char* name;
  int width, height, longSide;
  int expectedWidth, expectedHeight;
};

class SizeForLongSideTest : public ::testing::TestWithParam<LongSideCase> {};

TEST_P(SizeForLongSideTest, KeepsTheProportionRoundedAndNeverEmpty) {
  const LongSideCase& c = GetParam();
  EXPECT_EQ(sizeForLongSide(c.width, c.height, c.longSide), std::make_pair(c.expectedWidth, c.expectedHeight));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeForLongSideTest,
    ::testing::Values(LongSideCase{"landscape", 4000, 3000, 400, 400, 300},
                      LongSideCase{"portrait", 3000, 4000, 400, 300, 400},
                      LongSideCase{"square_uses_width", 500, 500, 400, 400, 400},
                      LongSideCase{"enlarged", 100, 50, 400, 400, 200},
                      LongSideCase{"rounds_to_nearest", 2401, 1000, 2400, 2400, 1000},
                      LongSideCase{"strip_keeps_one_pixel", 1000, 5, 256, 256, 1},
                      LongSideCase{"extreme_strip_never_zero", 100000, 1, 400, 400, 1},
                      LongSideCase{"empty", 0, 10, 400, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class SizeWithinLongSideTest : public ::testing::TestWithParam<LongSideCase> {};

// A picture kept for viewing is never made larger than it is, either way, and keeps its shape.
TEST_P(SizeWithinLongSideTest, NeverEnlargesAndKeepsTheShape) {
  const LongSideCase& c = GetParam();
  const auto [width, height] = sizeWithinLongSide(c.width, c.height, c.longSide);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.expectedWidth, c.expectedHeight));
  EXPECT_LE(width, c.width);
  EXPECT_LE(height, c.height);
  EXPECT_LE(std::max(width, height), c.longSide);
  // The shape within the rounding of the short side (and its floor of one pixel).
  if (c.width >= c.height) {
    EXPECT_NEAR(height, std::max(1.0, static_cast<double>(c.height) * width / c.width), 0.5);
  } else {
    EXPECT_NEAR(width, std::max(1.0, static_cast<double>(c.width) * height / c.height), 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeWithinLongSideTest,
    ::testing::Values(LongSideCase{"smaller_kept", 160, 120, 400, 160, 120},
                      LongSideCase{"smaller_portrait_kept", 48, 64, 400, 48, 64},
                      LongSideCase{"equal_kept", 400, 300, 400, 400, 300},
                      LongSideCase{"equal_portrait_kept", 300, 400, 400, 300, 400},
                      LongSideCase{"larger_landscape", 4000, 3000, 400, 400, 300},
                      LongSideCase{"larger_portrait", 3000, 4000, 400, 300, 400},
                      LongSideCase{"one_over", 401, 301, 400, 400, 300},
                      LongSideCase{"panorama", 12000, 1000, 400, 400, 33},
                      LongSideCase{"tall_panorama", 1000, 12000, 400, 33, 400},
                      LongSideCase{"one_by_n_small", 1, 300, 400, 1, 300},
                      LongSideCase{"one_by_n_large", 1, 5000, 400, 1, 400},
                      LongSideCase{"n_by_one_large", 5000, 1, 400, 400, 1},
                      LongSideCase{"one_by_one", 1, 1, 400, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SizeWithinLongSideTest, AnEmptyPictureStaysEmpty) {
  EXPECT_EQ(sizeWithinLongSide(0, 10, 400), std::make_pair(0, 0));
  EXPECT_EQ(sizeWithinLongSide(10, -1, 400), std::make_pair(0, 0));
}

TEST(BoxResizeTest, AveragesEachCellAndTruncates) {
  // 4 x 2 to 2 x 1: each target pixel is the mean of a 2 x 2 block; 2.5 truncates to 2.
  const RgbaImage source = paint(4, 2, [](int x, int y) { return Rgb{x + 4 * y, 10 * x, 0}; });
  const RgbaImage out = boxResize(source.view(), 2, 1);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  EXPECT_EQ(at(out, 0, 0), (Rgb{2, 5, 0}));   // (0 + 1 + 4 + 5) / 4 = 2.5; (0 + 10 + 0 + 10) / 4 = 5
  EXPECT_EQ(at(out, 1, 0), (Rgb{4, 25, 0}));  // (2 + 3 + 6 + 7) / 4 = 4.5; (20 + 30 + 20 + 30) / 4 = 25
}

TEST(BoxResizeTest, CellBoundariesFollowTheTruncatedSteps) {
  // Width 3 to 2: step 1.5, so the cells are columns [0, 1) and [1, 3).
  const RgbaImage source = paint(3, 1, [](int x, int) { return Rgb{x == 0 ? 90 : (x == 1 ? 30 : 60), 0, 0}; });
  const RgbaImage out = boxResize(source.view(), 2, 1);
  EXPECT_EQ(at(out, 0, 0)[0], 90);
  EXPECT_EQ(at(out, 1, 0)[0], 45);
}

TEST(BoxResizeTest, EnlargingRepeatsTheFirstPixelOfEachEmptyCell) {
  const RgbaImage source = paint(2, 1, [](int x, int) { return Rgb{x == 0 ? 10 : 200, 0, 0}; });
  const RgbaImage out = boxResize(source.view(), 4, 2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(at(out, 0, y)[0], 10);
    EXPECT_EQ(at(out, 1, y)[0], 10);
    EXPECT_EQ(at(out, 2, y)[0], 200);
    EXPECT_EQ(at(out, 3, y)[0], 200);
  }
}

TEST(BoxResizeTest, MultipliesByTheReciprocalAsOtherDevicesDo) {
  // A 7 x 7 cell of level v sums to 49 v, and 49 v * (1 / 49) falls just short of v for some
  // levels: the average is v - 1 there, not v. A mean computed as sum / n would hide this.
  for (const auto& [level, expected] : std::vector<std::pair<int, int>>{{1, 0}, {5, 5}, {200, 199}, {255, 254}}) {
    const RgbaImage out = boxResize(solid(224, 224, {level, level, level}).view(), 32, 32);
    EXPECT_EQ(at(out, 17, 9)[0], expected) << level;
  }
}

TEST(BicubicResizeTest, KeepsFlatColourAndTheSizeAsked) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{400, 300}, {7, 3}, {900, 20}}) {
    const RgbaImage out = bicubicResize(solid(120, 90, {200, 100, 50}).view(), w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    EXPECT_EQ(at(out, 0, 0), (Rgb{200, 100, 50}));
    EXPECT_EQ(at(out, w - 1, h - 1), (Rgb{200, 100, 50}));
  }
}

TEST(BicubicResizeTest, ASameSizeResizeIsAnExactCopy) {
  const RgbaImage source = paint(5, 4, [](int x, int y) { return Rgb{x * 40, y * 60, (x * y) % 256}; });
  EXPECT_EQ(bicubicResize(source.view(), 5, 4).pixels, source.pixels);
}

TEST(BicubicResizeTest, AReductionAveragesInsteadOfSampling) {
  // One-pixel stripes: sampling a 10:1 reduction would land on one colour; averaging gives grey.
  const RgbaImage stripes = paint(1000, 10, [](int x, int) { return x % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
  const RgbaImage out = bicubicResize(stripes.view(), 100, 1);
  for (int x = 5; x < 95; x += 10) EXPECT_NEAR(at(out, x, 0)[0], 128, 4) << x;
}

TEST(BicubicResizeTest, AnEdgeStaysWhereItWas) {
  const RgbaImage halves = paint(400, 100, [](int x, int) { return x < 200 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; });
  const RgbaImage out = bicubicResize(halves.view(), 40, 10);
  EXPECT_EQ(at(out, 5, 5), (Rgb{255, 0, 0}));
  EXPECT_EQ(at(out, 34, 5), (Rgb{0, 0, 255}));
}

TEST(CropTest, TheCentreSquareIsTheMiddleOfTheLongerSide) {
  const RgbaImage wide = paint(40, 30, [](int x, int) { return Rgb{x, 0, 0}; });
  const RgbaImage square = copyOf(centreSquareView(wide.view()));
  ASSERT_EQ(square.width, 30);
  ASSERT_EQ(square.height, 30);
  EXPECT_EQ(at(square, 0, 0)[0], 5);
  EXPECT_EQ(at(square, 29, 29)[0], 34);
}

TEST(LaplacianVarianceTest, ScoresSharpnessAsTheVarianceOfTheLaplacian) {
  // Flat pictures score 0.
  EXPECT_EQ(laplacianVariance(solid(300, 200, {200, 100, 50}).view()), 0.0);
  // A one-pixel checkerboard of black and white at 256 x 256 (kept at its size): every inner
  // Laplacian is +1020 or -1020, half each, so the variance is 1020 squared.
  const RgbaImage checker = paint(256, 256, [](int x, int y) { return (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
  EXPECT_DOUBLE_EQ(laplacianVariance(checker.view()), 1020.0 * 1020.0);
  // A smaller one is measured at its own size, not on a grid that repeats its pixels.
  const RgbaImage smallChecker = paint(96, 64, [](int x, int y) { return (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
  EXPECT_DOUBLE_EQ(laplacianVariance(smallChecker.view()), 1020.0 * 1020.0);
  // A 1000 x 5 strip shrinks to 256 x 1: no inner pixels.
  const RgbaImage strip = paint(1000, 5, [](int x, int) { return x % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
  EXPECT_EQ(laplacianVariance(strip.view()), 0.0);
  // A single bright pixel in the middle of a dark 256 x 3: n = 254 inner pixels, L values
  // -1020 (centre) and +255 on each side along the row.
  const RgbaImage dot = paint(256, 3, [](int x, int y) { return x == 100 && y == 1 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
  const double n = 254.0;
  const double mean = (-1020.0 + 255.0 + 255.0) / n;
  EXPECT_NEAR(laplacianVariance(dot.view()), (1020.0 * 1020.0 + 2 * 255.0 * 255.0) / n - mean * mean, 1e-9);
}

TEST(DominantColorsTest, ListsUpToFiveBucketsMostFrequentFirst) {
  EXPECT_EQ(dominantColorsJson(solid(64, 48, {200, 100, 50}).view()), R"(["#cc6633"])");
  // Seven bands of different heights on a 32 x 32 picture: bucket counts 32 x (8, 7, 6, 5, 3, 2, 1).
  const std::array<Rgb, 7> bands = {Rgb{255, 0, 0}, Rgb{0, 255, 0},   Rgb{0, 0, 255},  Rgb{255, 255, 0},
                                    Rgb{0, 255, 255}, Rgb{255, 0, 255}, Rgb{16, 32, 48}};
  const std::array<int, 7> rows = {8, 7, 6, 5, 3, 2, 1};
  const RgbaImage banded = paint(32, 32, [&](int, int y) {
    int end = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      end += rows[i];
      if (y < end) return bands[i];
    }
    return bands.back();
  });
  EXPECT_EQ(dominantColors(banded.view()),
            (std::vector<std::string>{"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff"}));
  EXPECT_EQ(dominantColorsJson(banded.view()), R"(["#ff0000","#00ff00","#0000ff","#ffff00","#00ffff"])");
  EXPECT_EQ(hexByte(0), "00");
  EXPECT_EQ(hexByte(10 * 17), "aa");
  EXPECT_EQ(hexByte(255), "ff");
}

TEST(MeanLumaTest, SamplesEveryEighthPixel) {
  EXPECT_EQ(meanLuma(solid(64, 64, {0, 0, 0}).view()), 0.0);
  EXPECT_EQ(meanLuma(solid(64, 64, {255, 255, 255}).view()), 1.0);
  // White only where x and y are multiples of 8: every visited pixel is white.
  const RgbaImage grid = paint(64, 64, [](int x, int y) { return x % 8 == 0 && y % 8 == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
  EXPECT_EQ(meanLuma(grid.view()), 1.0);
  EXPECT_NEAR(meanLuma(solid(9, 9, {255, 0, 0}).view()), 1.0 / 3.0, 1e-12);
}

TEST(GrayscaleGridTest, IsTheLumaOfTheBoxAveragedCells) {
  // Grey 32 x 32 pictures keep their levels: the luma of (v, v, v) is v.
  const RgbaImage grey = paint(32, 32, [](int x, int y) { return Rgb{(x * 8 + y) % 256, (x * 8 + y) % 256, (x * 8 + y) % 256}; });
  const std::vector<int> grid = grayscaleGrid(grey.view());
  ASSERT_EQ(grid.size(), 1024u);
  EXPECT_EQ(grid[0], 0);
  EXPECT_EQ(grid[5 * 32 + 3], 29);
  EXPECT_EQ(grid[31 * 32 + 31], (31 * 8 + 31) % 256);
  // Colour weights: pure red, green and blue.
  EXPECT_EQ(grayscaleGrid(solid(64, 64, {255, 0, 0}).view())[0], 77);
  EXPECT_EQ(grayscaleGrid(solid(64, 64, {0, 255, 0}).view())[0], 149);
  EXPECT_EQ(grayscaleGrid(solid(64, 64, {0, 0, 255}).view())[0], 29);
}

}  // namespace
}  // namespace zentu
