// Perceptual hashes and EXIF keys are compared with values other devices computed, so they are
// checked against values worked out independently of this code, bit for bit.

#include "shared/content_fingerprint.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace zentu {
namespace {

using Grid = std::vector<int>;

Grid gridOf(int (*value)(int x, int y)) {
  Grid grid(1024);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) grid[static_cast<std::size_t>(y * 32 + x)] = value(x, y);
  }
  return grid;
}

// The pseudo-random grey levels of a linear congruential generator (the C library's constants).
Grid lcgGrid(std::uint32_t seed) {
  Grid grid(1024);
  std::uint32_t s = seed;
  for (int& v : grid) {
    s = (s * 1103515245u + 12345u) & 0x7fffffffu;
    v = static_cast<int>((s >> 16) & 255u);
  }
  return grid;
}

int waves(int x, int y) {
  return static_cast<int>(127.5 + 60 * std::sin(x * 0.3 + y * 0.1) + 50 * std::cos(y * 0.45) + 3 * ((x * y) % 7)) %
         256;
}

std::uint64_t bitsOf(std::int64_t hash) { return static_cast<std::uint64_t>(hash); }

struct GoldenCase {
  const char* name;
  Grid grid;
  std::uint64_t expected;
};

class PerceptualHashGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Golden values from a separate double-precision implementation of the same transform. These
// grids keep every coefficient well away from the median, so a stray rounding difference (a
// fused multiply-add, another summation order) cannot hide behind a tie.
TEST_P(PerceptualHashGoldenTest, MatchesTheIndependentImplementation) {
  EXPECT_EQ(bitsOf(perceptualHash(GetParam().grid)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, PerceptualHashGoldenTest,
    ::testing::Values(GoldenCase{"black", Grid(1024, 0), 0x0ull},
                      GoldenCase{"lcg_seed_1", lcgGrid(1), 0xf741abf0c045e399ull},
                      GoldenCase{"lcg_seed_42", lcgGrid(42), 0xec9da8b74e90a89aull},
                      GoldenCase{"waves", gridOf(waves), 0xf0a58f5e8fc90cc1ull}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PerceptualHashTest, AUniformGreyPictureSetsTheSignBit) {
  for (int level : {1, 128, 200, 255}) {
    const std::int64_t hash = perceptualHash(Grid(1024, level));
    EXPECT_LT(hash, 0) << level;
  }
}

TEST(PerceptualHashTest, DistinctCoefficientsSetExactly31OfThe63LowerBits) {
  for (std::uint32_t seed : {1u, 7u, 42u, 1234u}) {
    const std::uint64_t bits = bitsOf(perceptualHash(lcgGrid(seed)));
    EXPECT_EQ(std::popcount(bits & ~(1ull << 63)), 31) << seed;
  }
}

TEST(PerceptualHashTest, SmallChangesMoveFewBitsAndOtherPicturesMany) {
  Grid grid = lcgGrid(1);
  Grid brighter = grid;
  for (int& v : brighter) v = std::min(255, v + 3);
  EXPECT_LE(hammingDistance(perceptualHash(grid), perceptualHash(brighter)), kPerceptualHashTolerance);
  EXPECT_GT(hammingDistance(perceptualHash(grid), perceptualHash(lcgGrid(42))), kPerceptualHashTolerance);
}

TEST(PerceptualHashTest, AGridOfTheWrongLengthIsRefusedWithItsLength) {
  for (std::size_t length : {std::size_t{0}, std::size_t{1000}, std::size_t{1025}}) {
    try {
      perceptualHash(Grid(length, 0));
      FAIL() << length;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "grayscale length " + std::to_string(length) + " != size*size 1024");
    }
  }
}

struct MakeModelCase {
  const char* name;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> expected;
};

class MakeModelTest : public ::testing::TestWithParam<MakeModelCase> {};

TEST_P(MakeModelTest, Normalises) {
  EXPECT_EQ(normalizeCameraMakeModel(GetParam().make, GetParam().model), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, MakeModelTest,
    ::testing::Values(
        MakeModelCase{"make_prefixes_model", "Apple", "iPhone 12", "apple iphone 12"},
        MakeModelCase{"model_repeats_make", "Canon", "Canon EOS R5", "canon eos r5"},
        MakeModelCase{"model_repeats_part_of_make", "NIKON CORPORATION", "NIKON D750", "nikon corporation nikon d750"},
        MakeModelCase{"alias_fuji", "FUJI", "X-T3", "fujifilm x-t3"},
        MakeModelCase{"alias_iphone", "iPhone", "iPhone 12", "apple iphone 12"},
        MakeModelCase{"alias_ipad", "iPad", "Air", "apple air"},
        MakeModelCase{"alias_pixel", "Pixel", "7 Pro", "google 7 pro"},
        MakeModelCase{"alias_only_for_whole_make", "Pixel Corp", "P1", "pixel corp p1"},
        MakeModelCase{"no_make", std::nullopt, "Pixel 7", "pixel 7"},
        MakeModelCase{"make_only_trimmed", "  Google  ", std::nullopt, "google"},
        MakeModelCase{"inner_white_space_collapsed", "Leica\t\tCamera  AG", " M10 ", "leica camera ag m10"},
        MakeModelCase{"model_equals_make", "Sony", "SONY", "sony"},
        MakeModelCase{"prefix_without_blank_is_not_a_repeat", "Sony", "Sonya 1", "sony sonya 1"},
        MakeModelCase{"both_blank", "  ", "\t", std::nullopt},
        MakeModelCase{"both_absent", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifNaturalKeyTest, JoinsTheDateAndTheCameraOrIsAbsent) {
  EXPECT_EQ(exifNaturalKey("Apple", "iPhone 12", 1625423400), "1625423400|apple iphone 12");
  EXPECT_EQ(exifNaturalKey("Canon", std::nullopt, -86400), "-86400|canon");
  EXPECT_EQ(exifNaturalKey("Apple", "iPhone 12", std::nullopt), std::nullopt);
  EXPECT_EQ(exifNaturalKey(" ", std::nullopt, 1625423400), std::nullopt);
}

}  // namespace
}  // namespace zentu
