// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The face detector's side of a request that involves no model run: the picture letterboxed into
// the detector's 640 x 640 input, the input tensor, and the twelve outputs turned into faces
// (scored anchors above the threshold, decoded boxes and five landmarks, non-maximum
// suppression, and the way back to fractions of the picture).

#include "shared/face_point.h"
#include "shared/rgb_pixels.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace zentu {

inline constexpr int kYunetInputSize = 640;
inline constexpr std::array<int, 3> kYunetStrides = {8, 16, 32};
// More survivors than this are never wanted from one picture.
inline constexpr std::size_t kYunetMaxFaces = 5000;

// How a picture of W x H fits the canvas: resized to newWidth x newHeight and placed at the
// canvas's top-left corner. `scale` turns picture pixels into canvas pixels.
struct YunetLetterbox {
  int newWidth = 0;
  int newHeight = 0;
  double scale = 0;

  bool operator==(const YunetLetterbox&) const = default;
};

// The long side becomes 640 and the short side 640 x short / long, truncated; the scale is the
// new height over H, so a wide picture's scale follows its truncated height. Throws an
// ArgumentError when W or H is not positive.
YunetLetterbox yunetLetterbox(int origWidth, int origHeight);

// The 640 x 640 canvas: the picture resized (bilinear) to its letterbox size at the top-left,
// never centred, and black elsewhere.
RgbImage yunetCanvas(const PixelsView& picture);

// The input tensor [1, 3, 640, 640] of a canvas: planes blue, green, red, each 640 x 640 in row
// order, every value the raw byte (0 to 255, nothing subtracted or scaled). `tensor` must hold
// exactly 3 x 640 x 640 values (so the worker can write straight into the runtime's buffer).
// A canvas of another size throws an ArgumentError.
void writeYunetInput(const RgbImage& canvas, std::span<float> tensor);
std::vector<float> yunetInput(const RgbImage& canvas);

// The four outputs of one stride s, each n x n anchors (n = 640 / s) row by row: the class and
// objectness scores (one value each), the box (dx, dy, dw, dh) and the landmarks (x0, y0, ...,
// x4, y4).
struct YunetStrideOutputs {
  std::span<const float> cls;
  std::span<const float> obj;
  std::span<const float> bbox;
  std::span<const float> kps;
};

// Strides 8, 16 and 32, in that order.
using YunetOutputs = std::array<YunetStrideOutputs, 3>;

// One output of a run, by the name the model gives it, flattened (batch dimension dropped).
struct NamedTensor {
  std::string_view name;
  std::span<const float> values;
};

// The outputs filed by their names ("cls_8", "obj_16", "bbox_32", "kps_8", ...), whatever the
// order the model lists them in. Exactly twelve must come back (else a StateError "session.run
// returned N outputs; expected 12 for YuNet") and every name must be among them.
YunetOutputs yunetOutputsByName(std::span<const NamedTensor> outputs);

// A decoded anchor, in canvas pixels.
struct YunetCandidate {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  std::array<FacePoint, 5> landmarks{};
  double score = 0;

  bool operator==(const YunetCandidate&) const = default;
};

// A face as the detector answers it: box corners and landmarks in fractions of the picture's
// width and height (they may lie outside 0 to 1; the caller clamps), and the score (0 to 1).
struct DetectedFace {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  std::array<FacePoint, 5> landmarks{};
  double score = 0;

  bool operator==(const DetectedFace&) const = default;
};

// Every anchor whose score, the square root of clamp01(cls) x clamp01(obj), reaches the
// threshold (a score equal to it passes; a score that is not a number never does), decoded, in
// the order stride 8, 16, 32 and row by row within a stride. Only such anchors cost an
// exponential. Throws a StateError when an output has the wrong number of values.
std::vector<YunetCandidate> yunetCandidates(const YunetOutputs& outputs, double scoreThreshold);

// Greedy suppression over candidates already sorted best first: each candidate not yet
// suppressed survives and suppresses every later one whose overlap with it (intersection over
// union) is above the threshold; an overlap equal to it survives. Stops at `maxSurvivors`.
// The indices of the survivors, in order.
std::vector<std::size_t> yunetNms(std::span<const YunetCandidate> sorted, double iouThreshold,
                                  std::size_t maxSurvivors = kYunetMaxFaces);

// The whole decoding: candidates, sorted by score (best first; equal scores keep anchor order),
// suppression, and the way back to fractions of the W x H picture through the letterbox scale.
// Throws an ArgumentError when the scale is not above 0 or W or H is not positive.
std::vector<DetectedFace> yunetPostprocess(const YunetOutputs& outputs, int origWidth, int origHeight,
                                           double scoreThreshold, double letterboxScale, double nmsThreshold);

}  // namespace zentu
