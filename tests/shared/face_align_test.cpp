// SPDX-License-Identifier: GPL-3.0-or-later
// The alignment of a face onto the embedder's template: the similarity transform against point
// sets whose answer is known (identity, scale, turn, shift, a mirror image, too few or coincident
// points), the warp, the box crop used without landmarks, and the embedder's input and output.

#include "shared/face_align.h"
#include "shared/routine_errors.h"
#include "support/error_of.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace zentu {
namespace {

using zentu::testing::errorOf;

std::vector<FacePoint> moved(std::span<const FacePoint> points, double scale, double degrees, double tx, double ty) {
  const double angle = degrees * std::numbers::pi / 180;
  std::vector<FacePoint> out;
  for (const FacePoint& p : points) {
    out.push_back({scale * (std::cos(angle) * p.x - std::sin(angle) * p.y) + tx,
                   scale * (std::sin(angle) * p.x + std::cos(angle) * p.y) + ty});
  }
  return out;
}

struct KnownAlignmentCase {
  const char* name;
  double scale, degrees, tx, ty;
};

class KnownTransformTest : public ::testing::TestWithParam<KnownAlignmentCase> {};

TEST_P(KnownTransformTest, RecoversTheTransformThatMadeThePoints) {
  const KnownAlignmentCase& c = GetParam();
  const std::vector<FacePoint> dst = moved(kArcfaceTemplate, c.scale, c.degrees, c.tx, c.ty);
  const AffineMatrix m = estimateSimilarityTransform(kArcfaceTemplate, dst);
  const double angle = c.degrees * std::numbers::pi / 180;
  const double alpha = c.scale * std::cos(angle), beta = c.scale * std::sin(angle);
  EXPECT_NEAR(m[0], alpha, 1e-5);
  EXPECT_NEAR(m[1], -beta, 1e-5);
  EXPECT_NEAR(m[2], c.tx, 1e-3);
  EXPECT_NEAR(m[3], beta, 1e-5);
  EXPECT_NEAR(m[4], alpha, 1e-5);
  EXPECT_NEAR(m[5], c.ty, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Transforms, KnownTransformTest,
                         ::testing::Values(KnownAlignmentCase{"Identity", 1, 0, 0, 0}, KnownAlignmentCase{"Scale", 2.5, 0, 0, 0},
                                           KnownAlignmentCase{"Shrink", 0.1, 0, 0, 0}, KnownAlignmentCase{"QuarterTurn", 1, 90, 0, 0},
                                           KnownAlignmentCase{"Turn", 1, -30, 0, 0}, KnownAlignmentCase{"Shift", 1, 0, 17.5, -40},
                                           KnownAlignmentCase{"All", 3, 135, 250, 80}),
                         [](const ::testing::TestParamInfo<KnownAlignmentCase>& info) { return std::string(info.param.name); });

TEST(SimilarityTransform, TemplatePointsGiveTheIdentityExactly) {
  EXPECT_EQ(estimateArcfaceAffine(kArcfaceTemplate), (AffineMatrix{1, 0, 0, 0, 1, 0}));
}

TEST(SimilarityTransform, TwoPointsAreEnough) {
  const std::vector<FacePoint> src{{0, 0}, {1, 0}};
  const std::vector<FacePoint> dst{{10, 10}, {10, 12}};  // doubled, turned a quarter, moved
  EXPECT_EQ(estimateSimilarityTransform(src, dst), (AffineMatrix{0, -2, 10, 2, 0, 10}));
}

TEST(SimilarityTransform, AMirroredSymmetricSetMapsToTheCentreAndCannotBeWarped) {
  // A square and its mirror image: no turn or scale comes closer than sending every point to the
  // centre, so the linear part is zero; the warp refuses it.
  const std::vector<FacePoint> src{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const std::vector<FacePoint> dst{{11, 19}, {9, 19}, {9, 21}, {11, 21}};
  const AffineMatrix m = estimateSimilarityTransform(src, dst);
  EXPECT_EQ(m, (AffineMatrix{0, 0, 10, 0, 0, 20}));
  const std::vector<std::uint8_t> picture(4 * 4 * 3, 100);
  EXPECT_EQ(errorOf([&] { warpAffineBilinear(m, picture, 4, 4); }),
            "Invalid argument(s): affine matrix is singular (determinant 0) — cannot invert");
}

double residual(std::span<const FacePoint> src, std::span<const FacePoint> dst, double a, double b, double tx, double ty) {
  double sum = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const double x = a * src[i].x - b * src[i].y + tx - dst[i].x;
    const double y = b * src[i].x + a * src[i].y + ty - dst[i].y;
    sum += x * x + y * y;
  }
  return sum;
}

TEST(SimilarityTransform, AMirroredFaceGetsTheClosestTurnNeverAReflection) {
  // A face seen in a mirror: eyes and mouth corners swapped left for right.
  std::vector<FacePoint> mirrored;
  for (const FacePoint& p : kArcfaceTemplate) mirrored.push_back({200 - 1.7 * p.x, 30 + 1.7 * p.y});
  const AffineMatrix m = estimateArcfaceAffine(mirrored);
  EXPECT_EQ(m[0], m[4]);
  EXPECT_EQ(m[1], -m[3]);
  // No nearby turn, scale or shift fits better.
  const double best = residual(mirrored, kArcfaceTemplate, m[0], m[3], m[2], m[5]);
  for (const double step : {1e-3, -1e-3}) {
    EXPECT_GE(residual(mirrored, kArcfaceTemplate, m[0] + step, m[3], m[2], m[5]), best - 1e-6);
    EXPECT_GE(residual(mirrored, kArcfaceTemplate, m[0], m[3] + step, m[2], m[5]), best - 1e-6);
    EXPECT_GE(residual(mirrored, kArcfaceTemplate, m[0], m[3], m[2] + step, m[5]), best - 1e-6);
    EXPECT_GE(residual(mirrored, kArcfaceTemplate, m[0], m[3], m[2], m[5] + step), best - 1e-6);
  }
}

TEST(SimilarityTransform, RefusesWhatHasNoAnswer) {
  const std::vector<FacePoint> three{{0, 0}, {1, 0}, {0, 1}};
  const std::vector<FacePoint> two{{0, 0}, {1, 0}};
  const std::vector<FacePoint> one{{0, 0}};
  const std::vector<FacePoint> same{{4, 5}, {4, 5}, {4, 5}};
  EXPECT_EQ(errorOf([&] { estimateSimilarityTransform(three, two); }),
            "Invalid argument(s): src and dst must have the same length; got 3 vs 2");
  EXPECT_EQ(errorOf([&] { estimateSimilarityTransform(one, one); }), "Invalid argument(s) (src.length): must be >= 2");
  EXPECT_EQ(errorOf([&] { estimateSimilarityTransform(same, three); }),
            "Invalid argument(s): src points are coincident — similarity transform is undefined");
  const std::vector<FacePoint> four(kArcfaceTemplate.begin(), kArcfaceTemplate.begin() + 4);
  EXPECT_EQ(errorOf([&] { estimateArcfaceAffine(four); }),
            "Invalid argument(s) (kps.length): ArcFace alignment requires exactly 5 landmarks");
}

// ---- warp

// A picture whose pixel (x, y) is (x, y, x + y) (bytes wrap above 255).
std::vector<std::uint8_t> ramp(int width, int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x));
      rgb.push_back(static_cast<std::uint8_t>(y));
      rgb.push_back(static_cast<std::uint8_t>(x + y));
    }
  }
  return rgb;
}

std::array<int, 3> at(const std::vector<std::uint8_t>& face, int c, int r) {
  const std::size_t i = (static_cast<std::size_t>(r) * 112 + static_cast<std::size_t>(c)) * 3;
  return {face[i], face[i + 1], face[i + 2]};
}

TEST(WarpAffineBilinear, TheIdentityCopiesTheTopLeftCorner) {
  const std::vector<std::uint8_t> picture = ramp(200, 150);
  const std::vector<std::uint8_t> face = warpAffineBilinear(AffineMatrix{1, 0, 0, 0, 1, 0}, picture, 200, 150);
  ASSERT_EQ(face.size(), 112u * 112 * 3);
  for (int r = 0; r < 112; ++r) {
    for (int c = 0; c < 112; ++c) ASSERT_EQ(at(face, c, r), (std::array<int, 3>{c, r, c + r})) << c << "," << r;
  }
}

struct WarpCase {
  const char* name;
  AffineMatrix m;
  int c, r;
  std::array<int, 3> expected;
};

class WarpTest : public ::testing::TestWithParam<WarpCase> {};

TEST_P(WarpTest, SamplesTheInverseImage) {
  const WarpCase& w = GetParam();
  const std::vector<std::uint8_t> picture = ramp(40, 30);
  EXPECT_EQ(at(warpAffineBilinear(w.m, picture, 40, 30), w.c, w.r), w.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, WarpTest,
    ::testing::Values(
        // shifted left by half a pixel: output 3 reads source 3.5, between 3 and 4 (rounded half up)
        WarpCase{"HalfPixel", {1, 0, -0.5f, 0, 1, 0}, 3, 2, {4, 2, 6}},
        // doubled: output (10, 6) reads source (5, 3)
        WarpCase{"Doubled", {2, 0, 0, 0, 2, 0}, 10, 6, {5, 3, 8}},
        // a quarter turn: output (c, r) reads source (r, 39 - c)
        WarpCase{"QuarterTurn", {0, -1, 39, 1, 0, 0}, 14, 7, {7, 25, 32}},
        // beyond the picture's right edge: black
        WarpCase{"PastTheEdge", {1, 0, 0, 0, 1, 0}, 40, 5, {0, 0, 0}},
        // half a pixel left of the picture: half of column 0 blended with black
        WarpCase{"HalfOutside", {1, 0, 0.5f, 0, 1, 0}, 0, 10, {0, 5, 5}},
        // a whole pixel left of it: black
        WarpCase{"WhollyOutside", {1, 0, 1, 0, 1, 0}, 0, 10, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<WarpCase>& info) { return std::string(info.param.name); });

TEST(WarpAffineBilinear, AFaceAtThePicturesEdgeIsFilledWithBlack) {
  // Landmarks of a small face in the picture's top-left corner: the template reaches past it.
  const std::vector<std::uint8_t> picture(60 * 60 * 3, 200);
  const std::vector<FacePoint> landmarks = moved(kArcfaceTemplate, 0.25, 0, -5, -8);
  const std::vector<std::uint8_t> face = warpAffineBilinear(estimateArcfaceAffine(landmarks), picture, 60, 60);
  EXPECT_EQ(at(face, 0, 0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(at(face, 111, 111), (std::array<int, 3>{200, 200, 200}));
}

TEST(WarpAffineBilinear, RefusesBadInput) {
  const std::vector<std::uint8_t> picture(10 * 10 * 3);
  EXPECT_EQ(errorOf([&] { warpAffineBilinear(AffineMatrix{1, 0, 0, 0, 1, 0}, picture, 10, 9); }),
            "Invalid argument(s): source length 300 does not match 10x9x3 = 270");
  const std::vector<float> five{1, 0, 0, 0, 1};
  EXPECT_EQ(errorOf([&] { warpAffineBilinear(five, picture, 10, 10); }), "Invalid argument(s) (m.length): must be 6");
  EXPECT_THROW(warpAffineBilinear(AffineMatrix{1, 2, 0, 2, 4, 0}, picture, 10, 10), ArgumentError);
}

// ---- without landmarks

struct BoxCase {
  const char* name;
  double x, y, w, h;
  PixelRect expected;  // in a 10 x 8 picture
};

class BoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxTest, CutsTheBoxInWholePixels) {
  const BoxCase& c = GetParam();
  EXPECT_EQ(faceBoxPixels(c.x, c.y, c.w, c.h, 10, 8), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxTest,
    ::testing::Values(BoxCase{"Inside", 0.2, 0.25, 0.5, 0.5, {2, 2, 5, 4}},
                      // 0.25 x 10 = 2.5 rounds away from zero to 3; 0.19 x 10 floors to 1
                      BoxCase{"RoundsHalfAway", 0.19, 0.0, 0.25, 0.0625, {1, 0, 3, 1}},
                      BoxCase{"ZeroWidthIsOnePixel", 0.5, 0.5, 0.0, 0.0, {5, 4, 1, 1}},
                      BoxCase{"PastTheRightEdge", 0.8, 0.9, 0.5, 0.5, {8, 7, 2, 1}},
                      BoxCase{"Outside", 1.5, -0.5, 0.1, 0.1, {9, 0, 1, 1}}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(AlignFace, WithoutTenLandmarksCutsTheBoxOut) {
  // Left half red, right half blue: a box over the right half comes out all blue.
  std::vector<std::uint8_t> picture;
  for (int i = 0; i < 20 * 10; ++i) {
    const bool left = i % 20 < 10;
    picture.insert(picture.end(), {static_cast<std::uint8_t>(left ? 255 : 0), 0, static_cast<std::uint8_t>(left ? 0 : 255)});
  }
  const std::vector<float> nine(9, 0.5f);
  for (const auto& landmarks : {std::optional<std::span<const float>>{}, std::optional<std::span<const float>>{nine}}) {
    const std::vector<std::uint8_t> face = alignFace(picture, 20, 10, 0.5, 0.0, 0.5, 1.0, landmarks);
    ASSERT_EQ(face.size(), 112u * 112 * 3);
    EXPECT_EQ(at(face, 0, 0), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(at(face, 111, 111), (std::array<int, 3>{0, 0, 255}));
  }
}

TEST(AlignFace, WithTenLandmarksWarpsOntoTheTemplate) {
  // Landmarks at the template itself, as fractions of a 200 x 150 picture: the identity.
  const std::vector<std::uint8_t> picture = ramp(200, 150);
  std::vector<float> landmarks;
  for (const FacePoint& p : kArcfaceTemplate) {
    landmarks.push_back(static_cast<float>(p.x / 200));
    landmarks.push_back(static_cast<float>(p.y / 150));
  }
  const std::vector<std::uint8_t> face = alignFace(picture, 200, 150, 0, 0, 1, 1, std::span<const float>(landmarks));
  EXPECT_EQ(at(face, 50, 60), (std::array<int, 3>{50, 60, 110}));
}

TEST(ArcfaceInput, RedGreenBluePlanesAroundZero) {
  std::vector<std::uint8_t> face(112 * 112 * 3, 0);
  face[0] = 255;
  face[1] = 0;
  face[2] = 127;
  face[3] = 51;  // red of the second pixel
  const std::vector<float> tensor = arcfaceInput(face);
  ASSERT_EQ(tensor.size(), 3u * 112 * 112);
  EXPECT_FLOAT_EQ(tensor[0], 1.0f);
  EXPECT_FLOAT_EQ(tensor[112 * 112], -1.0f);
  EXPECT_FLOAT_EQ(tensor[2 * 112 * 112], static_cast<float>((127 - 127.5) / 127.5));
  EXPECT_FLOAT_EQ(tensor[1], static_cast<float>((51 - 127.5) / 127.5));
}

TEST(L2Normalize, ScalesToUnitLengthAndLeavesZeroAlone) {
  std::vector<float> v{3, 4};
  l2Normalize(v);
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
  std::vector<float> zero(512, 0.0f);
  l2Normalize(zero);
  EXPECT_EQ(zero, std::vector<float>(512, 0.0f));
}

}  // namespace
}  // namespace zentu
