// SPDX-License-Identifier: GPL-3.0-or-later
// The detector's input and the decoding of its outputs, on pictures and output tensors made by
// hand: the letterbox of wide, tall, square and odd pictures, the tensor's plane order, anchors
// decoded at every stride, the score and its threshold, suppression and its order, and the way
// back to fractions of the picture.

#include "shared/routine_errors.h"
#include "shared/yunet_postprocess.h"
#include "support/error_of.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zentu {
namespace {

// Picture sizes, canvases and output tensors are followed through the detector's two halves.
// Before inference, yunetLetterbox chooses the resized size, yunetCanvas pastes the picture and
// yunetInput lays it out as floats. After inference, yunetCandidates decodes anchors, yunetNms
// drops overlaps and yunetPostprocess returns fractions of the picture, using the scale the
// letterbox gave. The Outputs helper stands in for the network: tests set a few anchors in zeroed
// tensors and pass views of them on. One plane holds 640 x 640 = 409600 values.
constexpr std::size_t kPlane = 640 * 640;

// ---- letterbox

struct LetterboxCase {
  const char* name;
  int width, height;
  YunetLetterbox expected;
};

class LetterboxTest : public ::testing::TestWithParam<LetterboxCase> {};

// The shorter side is truncated to whole pixels and the scale is then taken from the height. For
// 333 x 777 the width is 333 x 640 / 777 = 274.28, cut to 274, and the scale is 640 / 777.
TEST_P(LetterboxTest, FitsTheLongSideAndScalesByTheNewHeight) {
  const LetterboxCase& c = GetParam();
  const YunetLetterbox box = yunetLetterbox(c.width, c.height);
  EXPECT_EQ(box.newWidth, c.expected.newWidth);
  EXPECT_EQ(box.newHeight, c.expected.newHeight);
  EXPECT_DOUBLE_EQ(box.scale, c.expected.scale);
}

// In WideStrip the height 640 / 3000 truncates to 0 and is held at 1, so the scale becomes 1 / 1
// although the width shrinks from 3000 to 640. SmallerThanCanvas shows that small pictures are
// enlarged.
INSTANTIATE_TEST_SUITE_P(
    Pictures, LetterboxTest,
    ::testing::Values(LetterboxCase{"Wide", 1000, 500, {640, 320, 0.64}},
                      LetterboxCase{"Tall", 500, 1000, {320, 640, 0.64}},
                      LetterboxCase{"Square", 2000, 2000, {640, 640, 0.32}},
                      // 213.12 truncated; the scale follows 213, not 640 / 1000
                      LetterboxCase{"WideTruncated", 1000, 333, {640, 213, 213.0 / 333}},
                      // 87 x 640 / 120 is exactly 464; the same in doubles falls just short of it
                      LetterboxCase{"TallExactWidth", 87, 120, {464, 640, 640.0 / 120}},
                      LetterboxCase{"OddBoth", 333, 777, {274, 640, 640.0 / 777}},
                      LetterboxCase{"SmallerThanCanvas", 64, 48, {640, 480, 10.0}},
                      // a strip keeps one pixel rather than an empty resize
                      LetterboxCase{"TallStrip", 1, 1000, {1, 640, 0.64}},
                      LetterboxCase{"WideStrip", 3000, 1, {640, 1, 1.0}}),
    [](const ::testing::TestParamInfo<LetterboxCase>& info) { return std::string(info.param.name); });

// One bad side is enough to refuse, whether zero or negative, and the message reports both sides.
TEST(YunetLetterbox, RefusesAnEmptyPicture) {
  try {
    yunetLetterbox(0, 480);
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument(s): origWidth and origHeight must be positive (got 0 × 480)");
  }
  EXPECT_THROW(yunetLetterbox(640, -1), ArgumentError);
}

// ---- canvas and tensor

RgbImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
  return image;
}

// The last column and row are inclusive indexes, one less than the resized width and height.
struct CanvasCase {
  const char* name;
  int width, height;
  int lastColumn, lastRow;  // of the pasted picture
};

class CanvasTest : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(CanvasTest, PastesAtTheTopLeftAndLeavesTheRestBlack) {
  const CanvasCase& c = GetParam();
  // With a single colour, blending neighbours gives the same colour back, so the edge pixels can
  // be compared exactly.
  const RgbImage picture = filled(c.width, c.height, 10, 20, 30);
  const RgbImage canvas = yunetCanvas(picture.view());
  ASSERT_EQ(canvas.width, 640);
  ASSERT_EQ(canvas.height, 640);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = canvas.pixel(x, y);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const std::array<int, 3> colour{10, 20, 30}, black{0, 0, 0};
  EXPECT_EQ(at(0, 0), colour);
  EXPECT_EQ(at(c.lastColumn, c.lastRow), colour);
  // The guards keep the probe inside the canvas: when the picture reaches column or row 639, there
  // is no pixel beyond it to read.
  if (c.lastColumn < 639) EXPECT_EQ(at(c.lastColumn + 1, 0), black);
  if (c.lastRow < 639) EXPECT_EQ(at(0, c.lastRow + 1), black);
  // The far corner takes the picture's colour only when both sides fill the canvas, as for a
  // square.
  EXPECT_EQ(at(639, 639), c.lastColumn == 639 && c.lastRow == 639 ? colour : black);
}

INSTANTIATE_TEST_SUITE_P(Pictures, CanvasTest,
                         ::testing::Values(CanvasCase{"Wide", 1000, 500, 639, 319},
                                           CanvasCase{"Tall", 500, 1000, 319, 639},
                                           CanvasCase{"Square", 37, 37, 639, 639},
                                           CanvasCase{"OddTall", 3, 5, 383, 639},
                                           CanvasCase{"OddWide", 7, 3, 639, 273}),
                         [](const ::testing::TestParamInfo<CanvasCase>& info) { return std::string(info.param.name); });

TEST(YunetInput, WritesBlueGreenRedPlanesOfRawBytes) {
  // The canvas has to start out black, since the neighbouring pixel is expected to be 0 at the
  // end.
  RgbImage canvas(640, 640);
  std::uint8_t* p = canvas.pixel(5, 7);
  p[0] = 200;  // red
  p[1] = 100;
  p[2] = 50;  // blue
  const std::vector<float> tensor = yunetInput(canvas);
  ASSERT_EQ(tensor.size(), 3 * kPlane);
  // Rows are stored one after another, so pixel (5, 7) is value 4485 of its plane. The green and
  // red planes begin 409600 and 819200 values later, and the bytes keep their 0 to 255 range.
  const std::size_t at = 7 * 640 + 5;
  EXPECT_EQ(tensor[at], 50.0f);
  EXPECT_EQ(tensor[kPlane + at], 100.0f);
  EXPECT_EQ(tensor[2 * kPlane + at], 200.0f);
  EXPECT_EQ(tensor[at + 1], 0.0f);
}

TEST(YunetInput, RefusesACanvasOfAnotherSize) {
  try {
    yunetInput(RgbImage(640, 480));
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument(s): canvas must be 640x640; got 640x480");
  }
}

TEST(YunetInput, ReadsEveryByteOrder) {
  // One pixel, blue-green-red-alpha in memory.
  const std::uint8_t bgra[] = {30, 20, 10, 255};
  // A picture of one pixel is stretched over the whole canvas, so even the far corner must show
  // its colour, with the bytes put in red, green, blue order and alpha dropped.
  const RgbImage canvas = yunetCanvas(PixelsView{bgra, 1, 1, 4, PixelLayout::bgra});
  const std::uint8_t* p = canvas.pixel(639, 639);
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{10, 20, 30}));
}

TEST(BilinearResize, SamplesAtAlignedPixelCentres) {
  const std::uint8_t row[] = {0, 0, 0, 200, 100, 40};
  const RgbImage wider = bilinearResize(rgbView(row, 2, 1), 4, 1);
  std::vector<int> reds;
  for (int x = 0; x < 4; ++x) reds.push_back(wider.pixel(x, 0)[0]);
  // centres at -0.25 (held at 0), 0.25, 0.75 and 1.25 (held at 1)
  EXPECT_EQ(reds, (std::vector<int>{0, 50, 150, 200}));
  // The sample at 0.25 takes a quarter of the second pixel, so blue is 40 / 4 = 10, just as red is
  // 200 / 4 = 50.
  EXPECT_EQ(wider.pixel(1, 0)[2], 10);
  // At an unchanged size the centres fall exactly on the source pixels, so the bytes must come
  // back untouched.
  const RgbImage same = bilinearResize(rgbView(row, 2, 1), 2, 1);
  EXPECT_EQ(same.pixels, std::vector<std::uint8_t>(std::begin(row), std::end(row)));
}

// ---- decoding

// Twelve zero outputs, with setters for one anchor.
struct Outputs {
  // The outer index is the stride's position: 0 for 8, 1 for 16, 2 for 32. An anchor owns one
  // value in cls and obj, four in bbox and ten in kps.
  std::array<std::vector<float>, 3> cls, obj, bbox, kps;

  // The grids are 80, 40 and 20 cells wide, which makes 6400, 1600 and 400 anchors. Zero scores
  // keep untouched anchors below the thresholds used here.
  Outputs() {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t n = 640 / kYunetStrides[k];
      cls[k].assign(n * n, 0);
      obj[k].assign(n * n, 0);
      bbox[k].assign(4 * n * n, 0);
      kps[k].assign(10 * n * n, 0);
    }
  }
  // Expects 8, 16 or 32; any other value would be filed under 32.
  static std::size_t strideIndex(int stride) { return stride == 8 ? 0 : stride == 16 ? 1 : 2; }
  // Anchors run row by row. At stride 16, row 3 and column 5 give 3 x 40 + 5 = 125.
  std::size_t anchor(int stride, int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(640 / stride) + static_cast<std::size_t>(column);
  }
  // Both values matter, because the final score is the square root of their product; leaving
  // either at 0 gives a score of 0.
  void score(int stride, int row, int column, float clsValue, float objValue) {
    cls[strideIndex(stride)][anchor(stride, row, column)] = clsValue;
    obj[strideIndex(stride)][anchor(stride, row, column)] = objValue;
  }
  // The centre offsets are in cells and the sizes are logarithms of cells. An anchor whose box is
  // left at zero therefore decodes to a square of one stride, centred on the cell's corner.
  void box(int stride, int row, int column, float dx, float dy, float dw, float dh) {
    float* b = bbox[strideIndex(stride)].data() + 4 * anchor(stride, row, column);
    b[0] = dx;
    b[1] = dy;
    b[2] = dw;
    b[3] = dh;
  }
  // The ten values are five x, y pairs, measured in cells from the same corner as the box centre.
  void landmarks(int stride, int row, int column, const std::array<float, 10>& values) {
    std::copy(values.begin(), values.end(), kps[strideIndex(stride)].begin() + 10 * static_cast<std::ptrdiff_t>(anchor(stride, row, column)));
  }
  // The result holds views into this object's vectors, so the object must outlive it. Sizes are
  // taken at the call, so a test that shortens a vector has to do so first.
  YunetOutputs spans() const {
    YunetOutputs out;
    for (std::size_t k = 0; k < 3; ++k) out[k] = {cls[k], obj[k], bbox[k], kps[k]};
    return out;
  }
};

struct DecodeCase {
  const char* name;
  int stride, row, column;
  float dx, dy, dw, dh;
  YunetCandidate expected;  // score 1
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Only one anchor scores, so exactly one candidate may appear. The landmark offsets are halves and
// quarters, which floats hold exactly, hence the tight tolerance; the box sizes pass through a
// float logarithm and an exponential and need a looser one.
TEST_P(DecodeTest, DecodesBoxAndLandmarksFromTheCellCorner) {
  const DecodeCase& c = GetParam();
  Outputs outputs;
  outputs.score(c.stride, c.row, c.column, 1, 1);
  outputs.box(c.stride, c.row, c.column, c.dx, c.dy, c.dw, c.dh);
  outputs.landmarks(c.stride, c.row, c.column, {0, 0, 1, 0, 0.5f, 0.5f, 0.25f, 1, -0.5f, 1});
  const std::vector<YunetCandidate> found = yunetCandidates(outputs.spans(), 0.6);
  ASSERT_EQ(found.size(), 1u);
  const YunetCandidate& got = found[0];
  EXPECT_NEAR(got.x1, c.expected.x1, 1e-4);
  EXPECT_NEAR(got.y1, c.expected.y1, 1e-4);
  EXPECT_NEAR(got.x2, c.expected.x2, 1e-4);
  EXPECT_NEAR(got.y2, c.expected.y2, 1e-4);
  const double s = c.stride;
  const double x = c.column * s, y = c.row * s;
  const std::array<FacePoint, 5> landmarks{{{x, y}, {x + s, y}, {x + s / 2, y + s / 2}, {x + s / 4, y + s}, {x - s / 2, y + s}}};
  for (std::size_t l = 0; l < 5; ++l) {
    EXPECT_NEAR(got.landmarks[l].x, landmarks[l].x, 1e-9) << l;
    EXPECT_NEAR(got.landmarks[l].y, landmarks[l].y, 1e-9) << l;
  }
  EXPECT_EQ(got.score, 1.0);
}

// Candidates are not cut at the canvas edge: the first box starts at -4, and the one of width 32 e
// reaches about 667.5. In the last case the centre is (16, 632) and the width 8 x 0.5 = 4, which
// gives 14 to 18.
INSTANTIATE_TEST_SUITE_P(
    Strides, DecodeTest,
    ::testing::Values(
        // w = h = 8 around (0, 0): no half-cell offset
        DecodeCase{"Stride8Origin", 8, 0, 0, 0, 0, 0, 0, {-4, -4, 4, 4, {}, 1}},
        // w = 16, h = 32: x1 = (0.25 + 5) x 16 - 8, y1 = (-0.5 + 3) x 16 - 16
        DecodeCase{"Stride16", 16, 3, 5, 0.25f, -0.5f, 0, std::log(2.0f), {76, 24, 92, 56, {}, 1}},
        // w = 32 e, the last cell of the last row
        DecodeCase{"Stride32LastCell", 32, 19, 19, 0.5f, 0.5f, 1, 0,
                   {624 - 16 * std::exp(1.0), 624 - 16, 624 + 16 * std::exp(1.0), 624 + 16, {}, 1}},
        DecodeCase{"Stride8LastRow", 8, 79, 2, 0, 0, std::log(0.5f), 0, {14, 628, 18, 636, {}, 1}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The expected score is read only when the candidate is kept.
struct ScoreCase {
  const char* name;
  float cls, obj;
  double threshold;
  bool kept;
  double score;
};

class ScoreTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreTest, ClampsBothScoresAndKeepsWhatReachesTheThreshold) {
  const ScoreCase& c = GetParam();
  Outputs outputs;
  outputs.score(16, 4, 4, c.cls, c.obj);
  const std::vector<YunetCandidate> found = yunetCandidates(outputs.spans(), c.threshold);
  ASSERT_EQ(found.size(), c.kept ? 1u : 0u);
  if (c.kept) EXPECT_DOUBLE_EQ(found[0].score, c.score);
}

// Without the clamp, 1.2 x 0.49 would give about 0.77 instead of 0.7. The threshold itself passes,
// since the root of 0.25 is exactly 0.5, but the next float below 1 brings the score to about
// 0.499999985 and drops it. NaN compares false with everything, so the test for keeping must be
// one that NaN fails.
INSTANTIATE_TEST_SUITE_P(
    Scores, ScoreTest,
    ::testing::Values(ScoreCase{"GeometricMean", 0.64f, 1, 0.6, true, std::sqrt(double{0.64f})},
                      ScoreCase{"ClassAboveOneCountsAsOne", 1.2f, 0.49f, 0.6, true, std::sqrt(double{0.49f})},
                      ScoreCase{"NegativeObjectnessCountsAsZero", 1, -0.5f, 0.6, false, 0},
                      ScoreCase{"EqualToThresholdPasses", 0.25f, 1, 0.5, true, 0.5},
                      ScoreCase{"JustBelowThreshold", 0.25f, std::nextafter(1.0f, 0.0f), 0.5, false, 0},
                      ScoreCase{"NotANumberIsDropped", std::numeric_limits<float>::quiet_NaN(), 1, 0.6, false, 0}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

TEST(YunetPostprocess, AnEmptyPictureGivesNoFaces) {
  // The temporary Outputs lives until the end of the full expression, so its views stay valid
  // during the call.
  EXPECT_TRUE(yunetPostprocess(Outputs().spans(), 640, 480, 0.6, 1.0, 0.3).empty());
}

struct MappingCase {
  const char* name;
  int width, height;
  int row, column;  // of a 32 x 32 face at stride 32, centred on the cell corner
  double centreX, centreY;
};

class MappingTest : public ::testing::TestWithParam<MappingCase> {};

// A canvas position is divided by the scale and then by the picture's side. In the Wide case the
// 32-pixel face is 32 / 0.64 = 50 picture pixels, which is 0.05 of the width but 0.1 of the
// height.
TEST_P(MappingTest, MapsBackThroughTheLetterbox) {
  const MappingCase& c = GetParam();
  Outputs outputs;
  outputs.score(32, c.row, c.column, 1, 1);
  outputs.landmarks(32, c.row, c.column, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The scale must come from the same picture size that is passed to yunetPostprocess, or the
  // fractions would be off.
  const YunetLetterbox box = yunetLetterbox(c.width, c.height);
  const std::vector<DetectedFace> faces = yunetPostprocess(outputs.spans(), c.width, c.height, 0.6, box.scale, 0.3);
  ASSERT_EQ(faces.size(), 1u);
  const DetectedFace& face = faces[0];
  EXPECT_NEAR(face.landmarks[2].x, c.centreX, 1e-12);
  EXPECT_NEAR(face.landmarks[2].y, c.centreY, 1e-12);
  EXPECT_NEAR((face.x1 + face.x2) / 2, c.centreX, 1e-12);
  EXPECT_NEAR((face.y1 + face.y2) / 2, c.centreY, 1e-12);
  EXPECT_NEAR(face.x2 - face.x1, 32 / box.scale / c.width, 1e-12);
  EXPECT_NEAR(face.y2 - face.y1, 32 / box.scale / c.height, 1e-12);
}

// In WideTruncated the expected y is 320 / 213, about 1.5, so fractions beyond the picture are
// returned as they are and not held at 1. The x is slightly more than 0.5 because the scale
// follows the truncated height.
INSTANTIATE_TEST_SUITE_P(
    Pictures, MappingTest,
    ::testing::Values(
        // canvas x 320 of a 1000 x 500 picture is half its width; canvas y 160 half its height
        MappingCase{"Wide", 1000, 500, 5, 10, 0.5, 0.5},
        MappingCase{"Tall", 500, 1000, 10, 5, 0.5, 0.5},
        // the padding never enters: canvas 320 lies beyond the picture's 213 rows
        MappingCase{"WideTruncated", 1000, 333, 10, 10, 320 / (213.0 / 333) / 1000, 320 / (213.0 / 333) / 333},
        MappingCase{"OddTall", 333, 777, 2, 3, 96 / (640.0 / 777) / 333, 64 / (640.0 / 777) / 777}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

// The best face sits at a later anchor than one of the equal ones, so sorting must really move it
// forward. The ties need a stable order, which an unstable sort would not guarantee.
TEST(YunetPostprocess, BestScoreFirstAndEqualScoresInAnchorOrder) {
  Outputs outputs;
  outputs.score(8, 0, 10, 0.5f, 1);   // far apart, no overlaps
  outputs.score(8, 40, 10, 0.81f, 1);
  outputs.score(16, 5, 30, 0.5f, 1);
  outputs.score(32, 15, 5, 0.5f, 1);
  const std::vector<DetectedFace> faces = yunetPostprocess(outputs.spans(), 640, 640, 0.6, 1.0, 0.3);
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_DOUBLE_EQ(faces[0].score, std::sqrt(double{0.81f}));
  // the three equal scores: stride 8, then 16, then 32
  EXPECT_NEAR(faces[1].landmarks[0].x, 10 * 8 / 640.0, 1e-12);
  // The tied faces are told apart by position alone: x is 0.125 for stride 8, 0.75 for stride 16
  // and 0.25 for stride 32.
  EXPECT_NEAR(faces[2].landmarks[0].x, 30 * 16 / 640.0, 1e-12);
  EXPECT_NEAR(faces[3].landmarks[0].x, 5 * 32 / 640.0, 1e-12);
}

struct OverlapCase {
  const char* name;
  double iou;
  std::size_t survivors;
};

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, SuppressesTheLowerScoredBoxAboveTheThreshold) {
  const OverlapCase& c = GetParam();
  // Two 8 x 8 boxes of stride 8, the second shifted right by d: overlap (8 - d) / (8 + d).
  const double d = 8 * (1 - c.iou) / (1 + c.iou);
  Outputs outputs;
  outputs.score(8, 10, 10, 0.9f, 1);
  outputs.score(8, 10, 11, 0.8f, 1);
  // The second anchor already lies one cell, 8 pixels, to the right, so one cell is taken off the
  // offset. For d = 4.8 the offset is -0.4, which puts the centre at 10.6 x 8 = 84.8, just 4.8
  // beyond the first.
  outputs.box(8, 10, 11, static_cast<float>(d / 8 - 1), 0, 0, 0);
  const std::vector<DetectedFace> faces = yunetPostprocess(outputs.spans(), 640, 640, 0.6, 1.0, 0.3);
  ASSERT_EQ(faces.size(), c.survivors);
  // The survivor has to be the higher-scored box, not merely one of the two.
  EXPECT_DOUBLE_EQ(faces[0].score, std::sqrt(double{0.9f}));
}

// The values keep clear of 0.3 because the offset is rounded to float on the way; the exact
// boundary is tested on yunetNms directly.
INSTANTIATE_TEST_SUITE_P(Overlaps, OverlapTest,
                         ::testing::Values(OverlapCase{"Above", 0.31, 1}, OverlapCase{"Below", 0.25, 2},
                                           OverlapCase{"Same", 1.0, 1}),
                         [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

// Takes corners rather than a size, and leaves the landmarks at zero. The lists built from it are
// in descending order of score, and yunetNms answers with indexes into them.
YunetCandidate boxOf(double x1, double y1, double x2, double y2, double score) {
  return YunetCandidate{x1, y1, x2, y2, {}, score};
}

TEST(YunetNms, AnOverlapOfExactlyTheThresholdSurvives) {
  // The second lies inside the first: 30 / 100 = 0.3 exactly.
  const std::vector<YunetCandidate> sorted{boxOf(0, 0, 10, 10, 0.9), boxOf(0, 0, 3, 10, 0.8)};
  // Suppression needs an overlap strictly greater than the threshold, so equality keeps both
  // boxes, and lowering the limit to 0.29 removes the second.
  EXPECT_EQ(yunetNms(sorted, 0.3), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(yunetNms(sorted, 0.29), (std::vector<std::size_t>{0}));
}

TEST(YunetNms, ASuppressedBoxSuppressesNothing) {
  // b overlaps a (0.6) and c (0.6); a and c barely overlap, so c survives through a's removal of b.
  const std::vector<YunetCandidate> sorted{boxOf(0, 0, 10, 10, 0.9), boxOf(5, 0, 15, 10, 0.8),
                                           boxOf(10, 0, 20, 10, 0.7)};
  // Neighbours share 50 of 150 units of area, a third, which is above 0.3, while the first and
  // third only touch at x = 10. Comparing against removed boxes as well would wrongly drop index
  // 2.
  EXPECT_EQ(yunetNms(sorted, 0.3), (std::vector<std::size_t>{0, 2}));
}

TEST(YunetNms, StopsAtTheSurvivorLimitAndIgnoresEmptyBoxes) {
  const std::vector<YunetCandidate> sorted{boxOf(0, 0, 10, 10, 0.9), boxOf(20, 0, 30, 10, 0.8),
                                           boxOf(40, 0, 50, 10, 0.7)};
  // The third box overlaps nothing and is left out only because two survivors have already been
  // found.
  EXPECT_EQ(yunetNms(sorted, 0.3, 2), (std::vector<std::size_t>{0, 1}));
  // two empty boxes on one spot: a union of 0 suppresses nothing
  const std::vector<YunetCandidate> empty{boxOf(5, 5, 5, 5, 0.9), boxOf(5, 5, 5, 5, 0.8)};
  EXPECT_EQ(yunetNms(empty, 0.3), (std::vector<std::size_t>{0, 1}));
}

// ---- refusals

using zentu::testing::errorOf;

// A fresh set of outputs is damaged in one tensor at a time, so the message can be tied to that
// tensor and its stride. Both entry points refuse bad sizes.
TEST(YunetPostprocess, RefusesOutputsOfTheWrongSize) {
  Outputs outputs;
  outputs.cls[1].pop_back();
  EXPECT_EQ(errorOf([&] { yunetPostprocess(outputs.spans(), 640, 640, 0.6, 1, 0.3); }),
            "Bad state: stride 16: expected 1600 cls scores (= 40 × 40 anchors), got 1599");
  Outputs shortObj;
  shortObj.obj[0].pop_back();
  EXPECT_EQ(errorOf([&] { yunetCandidates(shortObj.spans(), 0.6); }),
            "Bad state: stride 8: expected 6400 obj scores, got 6399");
  Outputs longBox;
  // Surplus values are refused as well as missing ones: the size must match exactly, here 4 x 400
  // = 1600.
  longBox.bbox[2].push_back(0);
  EXPECT_EQ(errorOf([&] { yunetCandidates(longBox.spans(), 0.6); }),
            "Bad state: stride 32: expected 1600 bbox preds, got 1601");
  Outputs shortKps;
  // Ten values would be enough for a single anchor, but the whole grid of 400 is required.
  shortKps.kps[2].resize(10);
  EXPECT_EQ(errorOf([&] { yunetCandidates(shortKps.spans(), 0.6); }),
            "Bad state: stride 32: expected 4000 kps preds, got 10");
}

TEST(YunetPostprocess, RefusesAScaleThatIsNotPositive) {
  EXPECT_EQ(errorOf([&] { yunetPostprocess(Outputs().spans(), 640, 640, 0.6, 0, 0.3); }),
            "Invalid argument(s) (letterboxScale): must be > 0");
  // NaN is neither above nor below zero, so a check written as scale <= 0 would let it through;
  // the condition has to be that the scale is greater than 0.
  EXPECT_THROW(yunetPostprocess(Outputs().spans(), 640, 640, 0.6, std::nan(""), 0.3), ArgumentError);
}

TEST(YunetOutputsByName, FilesOutputsByNameWhateverTheirOrder) {
  Outputs outputs;
  outputs.score(32, 1, 2, 1, 1);
  std::vector<std::string> names;
  std::vector<NamedTensor> named;
  // Kinds and strides are both listed backwards, so filing by position instead of by name would
  // put tensors in the wrong slots.
  for (const char* kind : {"kps", "bbox", "obj", "cls"}) {
    for (const int stride : {32, 16, 8}) names.push_back(std::string(kind) + "_" + std::to_string(stride));
  }
  for (const std::string& name : names) {
    const std::size_t k = Outputs::strideIndex(std::stoi(name.substr(name.find('_') + 1)));
    const std::string kind = name.substr(0, name.find('_'));
    // Every branch names an existing vector of the same type, so the reference binds to it without
    // a copy, and the pointer comparisons below can hold.
    const std::vector<float>& values = kind == "cls" ? outputs.cls[k] : kind == "obj" ? outputs.obj[k]
                                       : kind == "bbox" ? outputs.bbox[k] : outputs.kps[k];
    named.push_back({name, values});
  }
  const YunetOutputs filed = yunetOutputsByName(named);
  // Equal data pointers show that the tensors are filed as views and not copied, so the source
  // vectors must stay alive while the result is used.
  EXPECT_EQ(filed[2].cls.data(), outputs.cls[2].data());
  EXPECT_EQ(filed[0].kps.data(), outputs.kps[0].data());
  EXPECT_EQ(filed[1].bbox.data(), outputs.bbox[1].data());
  // The anchor set at stride 32 is still found, so the filed outputs can be decoded like those
  // made by spans.
  EXPECT_EQ(yunetCandidates(filed, 0.6).size(), 1u);

  // The last entry is cls_8, so removing it leaves eleven outputs, and the count is reported
  // before any name.
  named.pop_back();
  EXPECT_EQ(errorOf([&] { yunetOutputsByName(named); }),
            "Bad state: session.run returned 11 outputs; expected 12 for YuNet");
  // A tensor under an unknown name brings the count back to twelve, which gets past the count
  // check and reaches the search by name.
  named.push_back({"scores", outputs.cls[0]});
  EXPECT_EQ(errorOf([&] { yunetOutputsByName(named); }), "Bad state: YuNet output \"cls_8\" is missing");
}

}  // namespace
}  // namespace zentu
