// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A face cut out for the embedder: turned, scaled and moved so that its five landmarks sit on
// the embedder's template in a 112 x 112 picture (a similarity transform and a bilinear warp),
// or, without landmarks, its box cut out and resized. Also the embedder's input tensor and the
// normalisation of its answer.

#include "shared/face_point.h"
#include "shared/rgb_pixels.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zentu {

inline constexpr int kAlignedFaceSize = 112;

// Where the five landmarks (in the detector's order: the eye and the mouth corner on the
// picture's left, the nose tip between) belong in the 112 x 112 picture.
inline constexpr std::array<FacePoint, 5> kArcfaceTemplate = {{
    {38.2946, 51.6963},  // eye on the picture's left
    {73.5318, 51.5014},  // eye on the picture's right
    {56.0252, 71.7366},  // nose tip
    {41.5493, 92.3655},  // mouth corner on the picture's left
    {70.7299, 92.2041},  // mouth corner on the picture's right
}};

// A 2 x 3 matrix row by row: (x, y) goes to (m0 x + m1 y + m2, m3 x + m4 y + m5).
using AffineMatrix = std::array<float, 6>;

// The rotation, uniform scale and translation that brings `src` closest to `dst` in the least
// squares sense, in closed form. A reflection is never produced: points that are a mirror image
// of the destination get the best turn-and-scale fit, which for a symmetric set is the matrix
// that sends every point to the destination's centre (and that the warp then refuses as
// singular). Throws an ArgumentError for lists of different lengths, fewer than 2 points, or
// source points that all coincide.
AffineMatrix estimateSimilarityTransform(std::span<const FacePoint> src, std::span<const FacePoint> dst);

// The transform from five landmarks in picture pixels onto the template; exactly five.
AffineMatrix estimateArcfaceAffine(std::span<const FacePoint> landmarks);

// The 112 x 112 RGB picture whose pixel (c, r) is the source sampled bilinearly at the inverse
// image of (c, r) under `m`; neighbours outside the source count as black, and a pixel whose
// sample lies wholly outside stays black. `rgb` holds width x height x 3 bytes. Throws an
// ArgumentError for a source of another length, a matrix that is not 6 values, or a singular
// matrix.
std::vector<std::uint8_t> warpAffineBilinear(std::span<const float> m, std::span<const std::uint8_t> rgb, int width,
                                             int height);

// A face's box (fractions of the picture) as the pixel rectangle it is cut from: left and top
// floored and kept inside the picture, width and height rounded (half away from zero) and kept
// between 1 pixel and what remains of the picture.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool operator==(const PixelRect&) const = default;
};
PixelRect faceBoxPixels(double x, double y, double w, double h, int width, int height);

// The 112 x 112 RGB face of a picture given as packed RGB bytes: warped onto the template when
// `landmarks` holds exactly 10 values (x0, y0, ..., x4, y4 as fractions of the picture), else its
// box cut out exactly (no margin) and resized bilinearly.
std::vector<std::uint8_t> alignFace(std::span<const std::uint8_t> rgb, int width, int height, double boxX, double boxY,
                                    double boxW, double boxH, std::optional<std::span<const float>> landmarks);

// The embedder's input [1, 3, 112, 112]: planes red, green, blue, each value (v - 127.5) / 127.5.
std::vector<float> arcfaceInput(std::span<const std::uint8_t> alignedRgb);

// Divides every value by the vector's length (summed in double); an all-zero vector stays as it is.
void l2Normalize(std::span<float> values);

}  // namespace zentu
