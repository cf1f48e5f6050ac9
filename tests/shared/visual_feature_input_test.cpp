// SPDX-License-Identifier: GPL-3.0-or-later
// The featurizer's arithmetic beside the network: the input tensor's plane order and mean, the
// shot's sharpness and exposure, the 8-bit coding of the features and the cosine search over them.

#include "shared/int8_similarity.h"
#include "shared/visual_feature_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zentu {
namespace {

// Feeds synthetic pictures and hand-worked vectors to the visual feature code and to the
// similarity search. greyPicture turns a formula of x and y into a luma picture, which the
// sharpness and exposure checks measure, while the tensor check fills its own colour picture and
// mean. The last two tests need no picture: one codes float features as signed bytes, the other
// appends such codes under ids and ranks them by cosine.
constexpr int kSide = kVisualInputSide;

// Calls levelAt once per pixel and stores the level row by row, at y * kSide + x. The auto
// parameter makes this a template, so each lambda can be passed directly.
std::vector<float> greyPicture(const auto& levelAt) {
  std::vector<float> luma(kVisualInputPixels);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) luma[static_cast<std::size_t>(y * kSide + x)] = levelAt(x, y);
  }
  return luma;
}

TEST(VisualInputTensor, PlanesAreBlueGreenRedLessTheMeanAtEachPlace) {
  std::vector<std::uint8_t> rgb(kVisualInputPixels * 3);
  std::vector<float> mean(kVisualInputPixels * 3);
  for (std::size_t p = 0; p < kVisualInputPixels; ++p) {
    rgb[p * 3] = 200;      // red
    rgb[p * 3 + 1] = 100;  // green
    rgb[p * 3 + 2] = 10;   // blue
    // The mean differs by plane and by place, so a swapped plane or a mean read in interleaved
    // order changes the result.
    for (std::size_t plane = 0; plane < 3; ++plane) mean[plane * kVisualInputPixels + p] = static_cast<float>(plane) + 0.5F * (p % 3);
  }
  const std::vector<float> tensor = visualInputTensor(rgb, mean);
  ASSERT_EQ(tensor.size(), kVisualInputPixels * 3);
  // At this place the means are 0.5, 1.5 and 2.5 for planes 0, 1 and 2.
  const std::size_t p = 4;  // p % 3 == 1
  EXPECT_FLOAT_EQ(tensor[p], 10 - 0.5F);
  EXPECT_FLOAT_EQ(tensor[kVisualInputPixels + p], 100 - 1.5F);
  EXPECT_FLOAT_EQ(tensor[2 * kVisualInputPixels + p], 200 - 2.5F);
  // Twelve bytes are not a whole picture, and the size is refused.
  EXPECT_THROW(visualInputTensor(std::vector<std::uint8_t>(12), mean), std::invalid_argument);
}

TEST(VisualShotMeasures, SharpnessGrowsWithEdgesAndExposureFallsWithClippedPixels) {
  const std::vector<float> flat = greyPicture([](int, int) { return 128.0F; });
  const std::vector<float> soft = greyPicture([](int x, int) { return 100.0F + 50.0F * std::sin(x / 20.0F); });
  // Squares two pixels wide put hard edges across the whole picture.
  const std::vector<float> checks = greyPicture([](int x, int y) { return ((x / 2 + y / 2) % 2) ? 200.0F : 50.0F; });
  // The second derivative of a constant is zero everywhere, so the comparison can be exact.
  EXPECT_EQ(laplacianVariance(flat, kSide), 0.0F);
  EXPECT_GT(laplacianVariance(soft, kSide), 0.0F);
  EXPECT_GT(laplacianVariance(checks, kSide), 1000 * laplacianVariance(soft, kSide));

  struct Case {
    const char* name;
    float low;
    float high;
    float expected;
  };
  // Levels 2 and 253 count as clipped while 3 and 252 do not. The last row has only its right half
  // at 255, which leaves a share of 0.5.
  for (const Case& c : {Case{"mid grey", 128, 128, 1.0F}, Case{"crushed black", 2, 2, 0.0F},
                        Case{"blown white", 253, 253, 0.0F}, Case{"just inside", 3, 252, 1.0F},
                        Case{"half blown", 100, 255, 0.5F}}) {
    // The left half at `low`, the right half at `high`.
    const std::vector<float> luma = greyPicture([&](int x, int) { return x < kSide / 2 ? c.low : c.high; });
    EXPECT_FLOAT_EQ(unclippedShare(luma), c.expected) << c.name;
  }
  const std::vector<std::uint8_t> white(kVisualInputPixels * 3, 255);
  EXPECT_FLOAT_EQ(unclippedShare(visualLuma(white)), 0.0F);
}

TEST(VisualFeatureCodes, AreTheUnitVectorTimes127Rounded) {
  // The length is very nearly 5: 0.6 * 127 = 76.2 gives 76, and 0.8 * 127 = 101.6 gives 102, which
  // truncation would make 101. The tiny negative value rounds to 0.
  const std::vector<std::int8_t> codes = quantisedVisualFeatures(std::vector<float>{3, 4, 0, -0.001F});
  EXPECT_EQ(codes, (std::vector<std::int8_t>{76, 102, 0, 0}));  // 0.6 and 0.8 of 127
  // A single value becomes a unit vector of -1, so its code is -127 and not -128.
  EXPECT_EQ(quantisedVisualFeatures(std::vector<float>{-2}), (std::vector<std::int8_t>{-127}));
  // A zero vector has no direction to scale, and its codes stay zero.
  EXPECT_EQ(quantisedVisualFeatures(std::vector<float>{0, 0}), (std::vector<std::int8_t>{0, 0}));
}

TEST(Int8Vectors, MostSimilarAreByCosineBestFirstNeverTheReference) {
  Int8Vectors vectors(3);
  vectors.append(10, std::vector<std::int8_t>{127, 0, 0});
  vectors.append(11, std::vector<std::int8_t>{0, 127, 0});
  vectors.append(12, std::vector<std::int8_t>{100, 10, 0});  // near 10
  vectors.append(13, std::vector<std::int8_t>{50, 50, 0});
  vectors.append(14, std::vector<std::int8_t>{0, 0, 0});
  vectors.append(15, std::vector<std::int8_t>{50, 50, 0});  // the same as 13
  // The first argument is a row, not an id: row 0 holds id 10.
  const std::vector<SimilarRow> similar = vectors.mostSimilar(0, 4);
  ASSERT_EQ(similar.size(), 4u);
  EXPECT_EQ(similar[0].row, 2u);
  EXPECT_NEAR(similar[0].cosine, 100.0 / std::sqrt(100.0 * 100 + 100), 1e-6);
  // A tie (13 and 15): the earlier row first; and 11 before the row of zeros, both at 0.
  EXPECT_EQ(similar[1].row, 3u);
  EXPECT_EQ(similar[2].row, 5u);
  EXPECT_NEAR(similar[1].cosine, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(similar[3].row, 1u);
  // Asking for more than there is returns the six rows less the reference.
  EXPECT_EQ(vectors.mostSimilar(0, 100).size(), 5u);
  // Row 4 is all zeros, and its cosine is defined as 0 instead of the NaN of 0 / 0.
  EXPECT_EQ(vectors.mostSimilar(4, 1).front().cosine, 0.0);
  EXPECT_EQ(vectors.rowOf(13), 3u);
  // An unknown id gives the row count, one past the last valid row.
  EXPECT_EQ(vectors.rowOf(99), vectors.rows());
  EXPECT_THROW(vectors.append(16, std::vector<std::int8_t>{1, 2}), std::invalid_argument);
}

}  // namespace
}  // namespace zentu
