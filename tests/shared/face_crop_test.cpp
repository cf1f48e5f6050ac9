// SPDX-License-Identifier: GPL-3.0-or-later
// The crop of a round face picture: margins, and what happens at the picture's edges.

#include "shared/face_crop.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

struct CropCase {
  const char* name;
  double x, y, width, height;
  NormalizedRect expected;
};

class CropRectTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropRectTest, GrowsTheBoxByAFifthAndStaysInsideThePicture) {
  const CropCase& c = GetParam();
  const NormalizedRect crop = cropRect(c.x, c.y, c.width, c.height);
  EXPECT_NEAR(crop.left, c.expected.left, 1e-12);
  EXPECT_NEAR(crop.top, c.expected.top, 1e-12);
  EXPECT_NEAR(crop.width, c.expected.width, 1e-12);
  EXPECT_NEAR(crop.height, c.expected.height, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, CropRectTest,
    ::testing::Values(
        // 0.05 - 0.04 = 0.01 to 0.01 + 0.28 = 0.29
        CropCase{"Inside", 0.05, 0.4, 0.2, 0.1, {0.01, 0.38, 0.28, 0.14}},
        // starts at 0.86; 0.28 would pass the right edge, so it ends at 1.0
        CropCase{"RightEdge", 0.9, 0.4, 0.2, 0.1, {0.86, 0.38, 0.14, 0.14}},
        // the corner: no margin above or to the left, the full grown size to the right and below
        CropCase{"TopLeftCorner", 0.0, 0.0, 0.2, 0.3, {0.0, 0.0, 0.28, 0.42}},
        CropCase{"BottomEdge", 0.5, 0.85, 0.1, 0.2, {0.48, 0.81, 0.14, 0.19}},
        // a box wider than the picture is cut to the whole width
        CropCase{"WholePicture", 0.0, 0.0, 1.0, 1.0, {0.0, 0.0, 1.0, 1.0}},
        // a box stored outside the picture leaves nothing to draw rather than a negative size
        CropCase{"OutsideThePicture", 1.2, 1.1, 0.2, 0.2, {1.0, 1.0, 0.0, 0.0}},
        CropCase{"EmptyBox", 0.3, 0.3, 0.0, 0.0, {0.3, 0.3, 0.0, 0.0}}),
    [](const ::testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu
