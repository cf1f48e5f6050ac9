// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/face_align.h"

#include "shared/routine_errors.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zentu {

// Both point sets are centred on their means, which leaves only the turn and scale to solve for.
// Source (0,0), (2,0) and destination (0,0), (0,2) give v = 2, s = 2 and c = 0, so alpha is 0 and
// beta is 1: a quarter turn that sends (2,0) to (0,2).
AffineMatrix estimateSimilarityTransform(std::span<const FacePoint> src, std::span<const FacePoint> dst) {
  if (src.size() != dst.size()) {
    throw ArgumentError("src and dst must have the same length; got " + std::to_string(src.size()) + " vs " +
                        std::to_string(dst.size()));
  }
  if (src.size() < 2) throw ArgumentError("src.length", "must be >= 2");
  const double count = static_cast<double>(src.size());
  double sx = 0, sy = 0, dx = 0, dy = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    sx += src[i].x;
    sy += src[i].y;
    dx += dst[i].x;
    dy += dst[i].y;
  }
  sx /= count;
  sy /= count;
  dx /= count;
  dy /= count;
  // v is the spread of the centred source, c sums the dot products of the pairs and s their cross
  // products.
  double v = 0, s = 0, c = 0;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const double a = src[i].x - sx;
    const double b = src[i].y - sy;
    const double p = dst[i].x - dx;
    const double q = dst[i].y - dy;
    v += a * a + b * b;
    s += q * a - p * b;
    c += a * p + b * q;
  }
  // v divides both coefficients below, so it must not be zero.
  if (v == 0) throw ArgumentError("src points are coincident — similarity transform is undefined");
  const double alpha = c / v;
  const double beta = s / v;
  // The translation is what carries the source's mean exactly onto the destination's mean once it
  // has been turned and scaled.
  return AffineMatrix{static_cast<float>(alpha),
                      static_cast<float>(-beta),
                      static_cast<float>(dx - (alpha * sx - beta * sy)),
                      static_cast<float>(beta),
                      static_cast<float>(alpha),
                      static_cast<float>(dy - (beta * sx + alpha * sy))};
}

AffineMatrix estimateArcfaceAffine(std::span<const FacePoint> landmarks) {
  if (landmarks.size() != kArcfaceTemplate.size()) {
    throw ArgumentError("kps.length", "ArcFace alignment requires exactly 5 landmarks");
  }
  return estimateSimilarityTransform(landmarks, kArcfaceTemplate);
}

std::vector<std::uint8_t> warpAffineBilinear(std::span<const float> m, std::span<const std::uint8_t> rgb, int width,
                                             int height) {
  // Negative sizes count as 0 here, because converting them to size_t would give a huge length;
  // only an empty source then passes.
  const std::size_t expected =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 3;
  if (rgb.size() != expected) {
    throw ArgumentError("source length " + std::to_string(rgb.size()) + " does not match " + std::to_string(width) +
                        "x" + std::to_string(height) + "x3 = " + std::to_string(expected));
  }
  if (m.size() != 6) throw ArgumentError("m.length", "must be 6");
  const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5];
  const double determinant = m0 * m4 - m1 * m3;
  if (determinant == 0) throw ArgumentError("affine matrix is singular (determinant 0) — cannot invert");
  const double k = 1.0 / determinant;
  // The inverse leads from the output back to the source. For m = {2, 0, 10, 0, 2, 0} the
  // determinant is 4, i0 is 0.5 and i2 is -5, so output column 20 reads source column 5.
  const double i0 = m4 * k, i1 = -m1 * k, i2 = (m1 * m5 - m4 * m2) * k;
  const double i3 = -m3 * k, i4 = m0 * k, i5 = (m3 * m2 - m0 * m5) * k;

  std::vector<std::uint8_t> out(static_cast<std::size_t>(kAlignedFaceSize) * kAlignedFaceSize * 3, 0);
  const auto sample = [&](long long x, long long y, int channel) -> double {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3 +
               static_cast<std::size_t>(channel)];
  };
  std::uint8_t* pixel = out.data();
  for (int r = 0; r < kAlignedFaceSize; ++r) {
    // `pixel` advances in the loop header, so the `continue`s below still step past a pixel that
    // stays black.
    for (int c = 0; c < kAlignedFaceSize; ++c, pixel += 3) {
      const double x = i0 * c + i1 * r + i2;
      const double y = i3 * c + i4 * r + i5;
      // Finite coordinates only: a matrix of huge values must leave black, not overflow.
      if (!(std::abs(x) < 1e9 && std::abs(y) < 1e9)) continue;
      const double fx0 = std::floor(x);
      const double fy0 = std::floor(y);
      const long long x0 = static_cast<long long>(fx0);
      const long long y0 = static_cast<long long>(fy0);
      // x0 = -1 is let through because its right neighbour is column 0, so the picture's edge
      // fades into black; the same holds for rows.
      if (x0 + 1 < 0 || y0 + 1 < 0 || x0 >= width || y0 >= height) continue;
      const double fx = x - fx0;
      const double fy = y - fy0;
      for (int channel = 0; channel < 3; ++channel) {
        // The four weights add up to 1. With fx = 0.25 and fy = 0, neighbours of 100 and 200 give
        // 125.
        const double value = (1 - fx) * (1 - fy) * sample(x0, y0, channel) + fx * (1 - fy) * sample(x0 + 1, y0, channel) +
                             (1 - fx) * fy * sample(x0, y0 + 1, channel) + fx * fy * sample(x0 + 1, y0 + 1, channel);
        pixel[channel] = static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
      }
    }
  }
  return out;
}

// Needs a width and height of at least 1, or the upper limits fall below the lower ones. In a
// picture 100 wide, x = 0.75 and w = 0.5 give left 75 and a width of 50, cut to 25.
PixelRect faceBoxPixels(double x, double y, double w, double h, int width, int height) {
  // Values far outside the picture are held before they become integers.
  const auto toInt = [](double value, int low, int high) {
    if (!(value >= low)) return low;  // also a value that is not a number
    if (value > high) return high;
    return static_cast<int>(value);
  };
  PixelRect rect;
  rect.left = toInt(std::floor(x * width), 0, width - 1);
  rect.top = toInt(std::floor(y * height), 0, height - 1);
  // The limits use left and top, so those come first; as left is at most width - 1, at least one
  // pixel remains.
  rect.width = toInt(std::round(w * width), 1, width - rect.left);
  rect.height = toInt(std::round(h * height), 1, height - rect.top);
  return rect;
}

std::vector<std::uint8_t> alignFace(std::span<const std::uint8_t> rgb, int width, int height, double boxX, double boxY,
                                    double boxW, double boxH, std::optional<std::span<const float>> landmarks) {
  // With ten values the box is ignored and the warp checks the source length; any other count
  // falls through to the box.
  if (landmarks && landmarks->size() == 10) {
    std::array<FacePoint, 5> points;
    for (std::size_t l = 0; l < 5; ++l) {
      points[l] = FacePoint{(*landmarks)[2 * l] * static_cast<double>(width), (*landmarks)[2 * l + 1] * static_cast<double>(height)};
    }
    return warpAffineBilinear(estimateArcfaceAffine(points), rgb, width, height);
  }
  // Checked before the crop is made, since the view works on a bare pointer that carries no
  // length.
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    throw ArgumentError("source length " + std::to_string(rgb.size()) + " does not fit " + std::to_string(width) +
                        "x" + std::to_string(height));
  }
  const PixelRect rect = faceBoxPixels(boxX, boxY, boxW, boxH, width, height);
  PixelsView crop = rgbView(rgb.data(), width, height);
  // The crop is a window into `rgb`, not a copy: its start moves to the rectangle's corner and its
  // size shrinks to the rectangle.
  crop.data = crop.pixel(rect.left, rect.top);
  crop.width = rect.width;
  crop.height = rect.height;
  return bilinearResize(crop, kAlignedFaceSize, kAlignedFaceSize).pixels;
}

std::vector<float> arcfaceInput(std::span<const std::uint8_t> alignedRgb) {
  constexpr std::size_t plane = static_cast<std::size_t>(kAlignedFaceSize) * kAlignedFaceSize;
  if (alignedRgb.size() != plane * 3) throw ArgumentError("alignedRgb.length", "must be " + std::to_string(plane * 3));
  std::vector<float> tensor(plane * 3);
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      // Interleaved bytes become separate planes: the green of pixel 1, byte 4, lands at 12544 +
      // 1. A byte of 0 becomes -1 and 255 becomes 1.
      tensor[channel * plane + i] = static_cast<float>((alignedRgb[i * 3 + channel] - 127.5) / 127.5);
    }
  }
  return tensor;
}

// Works in place: {3, 4} has length 5 and becomes {0.6, 0.8}.
void l2Normalize(std::span<float> values) {
  double sum = 0;
  for (const float v : values) sum += static_cast<double>(v) * v;
  const double norm = std::sqrt(sum);
  // Dividing by a zero length would turn every value into NaN.
  if (norm == 0) return;
  for (float& v : values) v = static_cast<float>(v / norm);
}

}  // namespace zentu
