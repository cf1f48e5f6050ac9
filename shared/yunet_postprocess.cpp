// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/yunet_postprocess.h"

#include "shared/routine_errors.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zentu {
namespace {

// Prepares a picture for a face detector and turns the detector's raw outputs into faces. On the
// way in, yunetLetterbox fixes the size and scale, yunetCanvas draws the picture and
// writeYunetInput spreads it into colour planes. On the way out, yunetOutputsByName files the
// tensors, and yunetPostprocess decodes, sorts and thins the candidates before scaling them back.
// The caller must pass it the letterbox scale of the same picture. The filed outputs are only
// views, so the run's buffers must stay alive until decoding ends.
constexpr std::size_t kPlane = static_cast<std::size_t>(kYunetInputSize) * kYunetInputSize;

// The text in what carries both the unit and the closing ", got ", so a message reads "stride 8:
// expected 6400 obj scores, got 100".
void checkSize(int stride, std::size_t got, std::size_t expected, const std::string& what) {
  if (got != expected) {
    throw StateError("stride " + std::to_string(stride) + ": expected " + std::to_string(expected) + what +
                     std::to_string(got));
  }
}

}  // namespace

YunetLetterbox yunetLetterbox(int origWidth, int origHeight) {
  if (origWidth <= 0 || origHeight <= 0) {
    throw ArgumentError("origWidth and origHeight must be positive (got " + std::to_string(origWidth) + " × " +
                        std::to_string(origHeight) + ")");
  }
  // The short side is 640 x short / long truncated, worked out in integers: the same
  // quotient in doubles (640 / (H / W)) comes out a hair under a whole number for some sizes
  // and would lose a column of the picture to rounding. A side of at least one pixel keeps an
  // extreme strip a picture rather than an empty resize with a scale of 0.
  const long long size = kYunetInputSize;
  YunetLetterbox box;
  if (origHeight > origWidth) {
    box.newHeight = kYunetInputSize;
    // size is a long long, so the product is worked out in 64 bits; in int it would overflow for
    // sides above 3355443. A 1080 x 1920 picture gets 640 x 1080 / 1920 = 360 columns.
    box.newWidth = static_cast<int>(std::max(1LL, size * origWidth / origHeight));
  } else {
    box.newWidth = kYunetInputSize;
    box.newHeight = static_cast<int>(std::max(1LL, size * origHeight / origWidth));
  }
  // Taken from the rounded height, not from 640 over the long side: 1000 x 333 gives height 213
  // and scale 213 / 333, about 0.6396 instead of 0.64. yunetPostprocess divides both axes by this
  // one number.
  box.scale = static_cast<double>(box.newHeight) / origHeight;
  return box;
}

// The scale is not handed back. A caller that needs it for yunetPostprocess calls yunetLetterbox
// with the same width and height, which gives the same box.
RgbImage yunetCanvas(const PixelsView& picture) {
  const YunetLetterbox box = yunetLetterbox(picture.width, picture.height);
  RgbImage canvas(kYunetInputSize, kYunetInputSize);
  bilinearResizeInto(picture, box.newWidth, box.newHeight, canvas);
  return canvas;
}

void writeYunetInput(const RgbImage& canvas, std::span<float> tensor) {
  if (canvas.width != kYunetInputSize || canvas.height != kYunetInputSize) {
    throw ArgumentError("canvas must be " + std::to_string(kYunetInputSize) + "x" + std::to_string(kYunetInputSize) +
                        "; got " + std::to_string(canvas.width) + "x" + std::to_string(canvas.height));
  }
  // The loop below writes through bare pointers, so this check is what keeps it inside the buffer
  // of 1228800 floats.
  if (tensor.size() != 3 * kPlane) throw ArgumentError("tensor.size", "must be " + std::to_string(3 * kPlane));
  float* blue = tensor.data();
  float* green = blue + kPlane;
  float* red = green + kPlane;
  const std::uint8_t* in = canvas.pixels.data();
  for (std::size_t i = 0; i < kPlane; ++i, in += 3) {
    // Pixels come interleaved as red, green, blue, while the planes run blue, green, red. A first
    // pixel of (10, 20, 30) puts 30 at index 0, 20 at 409600 and 10 at 819200.
    red[i] = in[0];
    green[i] = in[1];
    blue[i] = in[2];
  }
}

std::vector<float> yunetInput(const RgbImage& canvas) {
  std::vector<float> tensor(3 * kPlane);
  writeYunetInput(canvas, tensor);
  return tensor;
}

YunetOutputs yunetOutputsByName(std::span<const NamedTensor> outputs) {
  // Twelve is four kinds times three strides. As the twelve names looked up below all differ, an
  // exact count also means that a duplicate or foreign output leaves some name missing and throws.
  if (outputs.size() != 12) {
    throw StateError("session.run returned " + std::to_string(outputs.size()) + " outputs; expected 12 for YuNet");
  }
  const auto find = [&](const char* kind, int stride) {
    const std::string name = std::string(kind) + "_" + std::to_string(stride);
    for (const NamedTensor& output : outputs) {
      if (output.name == name) return output.values;
    }
    throw StateError("YuNet output \"" + name + "\" is missing");
  };
  YunetOutputs filed;
  for (std::size_t k = 0; k < kYunetStrides.size(); ++k) {
    const int stride = kYunetStrides[k];
    // The slot k must follow kYunetStrides, since yunetCandidates pairs outputs[k] with the stride
    // at the same position.
    filed[k] = YunetStrideOutputs{find("cls", stride), find("obj", stride), find("bbox", stride), find("kps", stride)};
  }
  return filed;
}

std::vector<YunetCandidate> yunetCandidates(const YunetOutputs& outputs, double scoreThreshold) {
  // Every size is checked before anything is decoded, so a wrong model fails the same way
  // whatever its scores.
  for (std::size_t k = 0; k < kYunetStrides.size(); ++k) {
    const int s = kYunetStrides[k];
    // n is 80, 40 and 20 for strides 8, 16 and 32, which makes 6400, 1600 and 400 anchors. The
    // decoding loop reads boxes and landmarks through raw pointers and relies on these checks.
    const std::size_t n = static_cast<std::size_t>(kYunetInputSize / s);
    const std::size_t anchors = n * n;
    const YunetStrideOutputs& out = outputs[k];
    checkSize(s, out.cls.size(), anchors,
              " cls scores (= " + std::to_string(n) + " × " + std::to_string(n) + " anchors), got ");
    checkSize(s, out.obj.size(), anchors, " obj scores, got ");
    checkSize(s, out.bbox.size(), 4 * anchors, " bbox preds, got ");
    checkSize(s, out.kps.size(), 10 * anchors, " kps preds, got ");
  }
  std::vector<YunetCandidate> candidates;
  for (std::size_t k = 0; k < kYunetStrides.size(); ++k) {
    const int s = kYunetStrides[k];
    const int n = kYunetInputSize / s;
    const YunetStrideOutputs& out = outputs[k];
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        // One anchor index serves all four outputs. At stride 8, row 2 and column 3 give 2 x 80 +
        // 3 = 163, so the box starts at value 652 and the landmarks at 1630.
        const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c);
        // Clamping keeps the product between 0 and 1, so the root never sees a negative number:
        // cls 0.81 with obj 1.2 scores sqrt(0.81 x 1) = 0.9.
        const double cls = std::clamp(static_cast<double>(out.cls[i]), 0.0, 1.0);
        const double obj = std::clamp(static_cast<double>(out.obj[i]), 0.0, 1.0);
        const double score = std::sqrt(cls * obj);
        // Written so that a score that is not a number is dropped too: it could not be ranked.
        if (!(score >= scoreThreshold)) continue;
        const float* box = out.bbox.data() + 4 * i;
        YunetCandidate candidate;
        // Sizes are stored as logarithms in units of the stride: 0 means exactly one stride wide,
        // and the exponential keeps a size from turning negative.
        const double w = std::exp(static_cast<double>(box[2])) * s;
        const double h = std::exp(static_cast<double>(box[3])) * s;
        // The anchor point is the cell's corner (c x s, r x s), without a half-cell offset.
        candidate.x1 = (box[0] + c) * static_cast<double>(s) - w / 2;
        // The first two box values shift the centre in cells, and half the size leads to the
        // corner. With stride 16, row 5, offset 0.5 and height 32, the centre is 5.5 x 16 = 88, so
        // y1 is 72 and y2 is 104.
        candidate.y1 = (box[1] + r) * static_cast<double>(s) - h / 2;
        candidate.x2 = candidate.x1 + w;
        candidate.y2 = candidate.y1 + h;
        const float* kps = out.kps.data() + 10 * i;
        for (std::size_t l = 0; l < 5; ++l) {
          // Landmarks use the same cell offsets as the box centre but have no size part, so they
          // need no exponential.
          candidate.landmarks[l] = FacePoint{(kps[2 * l] + c) * static_cast<double>(s), (kps[2 * l + 1] + r) * static_cast<double>(s)};
        }
        candidate.score = score;
        candidates.push_back(candidate);
      }
    }
  }
  return candidates;
}

std::vector<std::size_t> yunetNms(std::span<const YunetCandidate> sorted, double iouThreshold, std::size_t maxSurvivors) {
  // Areas are kept in single precision, as the overlaps they are compared by were tuned with.
  std::vector<float> areas(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    areas[i] = static_cast<float>((sorted[i].x2 - sorted[i].x1) * (sorted[i].y2 - sorted[i].y1));
  }
  std::vector<char> suppressed(sorted.size(), 0);
  std::vector<std::size_t> survivors;
  // Going best first means that when a candidate's turn comes, all better survivors have already
  // had their chance to suppress it. The input must therefore be sorted by falling score; nothing
  // here checks that.
  for (std::size_t a = 0; a < sorted.size() && survivors.size() < maxSurvivors; ++a) {
    if (suppressed[a]) continue;
    survivors.push_back(a);
    const YunetCandidate& first = sorted[a];
    for (std::size_t b = a + 1; b < sorted.size(); ++b) {
      if (suppressed[b]) continue;
      const YunetCandidate& other = sorted[b];
      // Without the floor at 0, boxes apart on both axes would give two negative sides whose
      // product looks like a real overlap.
      const double width = std::max(0.0, std::min(first.x2, other.x2) - std::max(first.x1, other.x1));
      const double height = std::max(0.0, std::min(first.y2, other.y2) - std::max(first.y1, other.y1));
      const double intersection = width * height;
      const double unionArea = static_cast<double>(areas[b]) + static_cast<double>(areas[a]) - intersection;
      // Two 10 x 10 boxes shifted by 5 along one axis share 50 of 150, about 0.33: suppressed at a
      // threshold of 0.3, kept at 0.5. The test on the union avoids dividing by zero for boxes
      // without area.
      if (unionArea > 0 && intersection / unionArea > iouThreshold) suppressed[b] = 1;
    }
  }
  return survivors;
}

std::vector<DetectedFace> yunetPostprocess(const YunetOutputs& outputs, int origWidth, int origHeight,
                                           double scoreThreshold, double letterboxScale, double nmsThreshold) {
  // The negated form also turns away a scale that is not a number. Both checks come before the
  // divisions below.
  if (!(letterboxScale > 0)) throw ArgumentError("letterboxScale", "must be > 0");
  if (origWidth <= 0 || origHeight <= 0) {
    throw ArgumentError("origWidth and origHeight must be positive (got " + std::to_string(origWidth) + " × " +
                        std::to_string(origHeight) + ")");
  }
  std::vector<YunetCandidate> candidates = yunetCandidates(outputs, scoreThreshold);
  if (candidates.empty()) return {};
  // Stable, so that equal scores come out in anchor order and a run is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const YunetCandidate& a, const YunetCandidate& b) { return a.score > b.score; });
  // The survivors are positions in the sorted list, so candidates must not be reordered or changed
  // in size until the faces are built.
  const std::vector<std::size_t> survivors = yunetNms(candidates, nmsThreshold);
  const double inverseScale = 1.0 / letterboxScale;
  const double inverseWidth = 1.0 / origWidth;
  const double inverseHeight = 1.0 / origHeight;
  // Dividing by the scale gives picture pixels, and dividing by the width gives a fraction. For a
  // 1920 x 1080 picture with scale 1/3, canvas x 320 becomes 960 and then 0.5.
  const auto toX = [&](double x) { return x * inverseScale * inverseWidth; };
  const auto toY = [&](double y) { return y * inverseScale * inverseHeight; };
  std::vector<DetectedFace> faces;
  faces.reserve(survivors.size());
  // Survivors come best first, so the faces are returned in falling order of score.
  for (const std::size_t index : survivors) {
    const YunetCandidate& c = candidates[index];
    DetectedFace face;
    face.x1 = toX(c.x1);
    face.y1 = toY(c.y1);
    face.x2 = toX(c.x2);
    face.y2 = toY(c.y2);
    for (std::size_t l = 0; l < 5; ++l) face.landmarks[l] = FacePoint{toX(c.landmarks[l].x), toY(c.landmarks[l].y)};
    face.score = c.score;
    faces.push_back(face);
  }
  return faces;
}

}  // namespace zentu
