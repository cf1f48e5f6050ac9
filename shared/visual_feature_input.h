// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The arithmetic around the ResNet18 image featurizer that is not the network itself: its input
// tensor made from a 224×224 picture, the two measures of the shot kept beside the features
// (sharpness and exposure), and the features coded in 8 bits a value. Pure functions over plain
// buffers, so that the service and the tests compute them the one same way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zentu {

// The side of the square picture the featurizer reads, and the length of its pooled features.
inline constexpr int kVisualInputSide = 224;
inline constexpr std::size_t kVisualInputPixels = static_cast<std::size_t>(kVisualInputSide) * kVisualInputSide;
inline constexpr std::size_t kVisualFeatureCount = 512;

// The featurizer's input, 1×3×224×224: the picture's planes in blue, green, red order, each value
// (0 to 255) less the network's mean image at that place, as the package's preprocessing graph
// computes it. `rgb` is 224×224 pixels of 3 bytes (red, green, blue), row after row; `meanBgr`
// is the mean image, 3×224×224 in the same order as the result.
std::vector<float> visualInputTensor(std::span<const std::uint8_t> rgb, std::span<const float> meanBgr);

// The grey level (luma, ITU-R BT.601 weights, 0 to 255) of each pixel of `rgb`.
std::vector<float> visualLuma(std::span<const std::uint8_t> rgb);

// The variance of the 4-neighbour Laplacian over the inner pixels of a side×side grey picture: a
// blurred or shaken shot has little of it, a sharp one much.
float laplacianVariance(std::span<const float> luma, int side);

// 1 less the share of pixels whose luma is clipped (at or below 2, or at or above 253): 1 for a
// shot with no blown highlight nor crushed shadow, 0 for one that is all black or all white.
float unclippedShare(std::span<const float> luma);

// The features L2-normalised and rounded to round(v × 127) in [-127, 127]; all zeros for a vector
// of zero length (which no picture gives).
std::vector<std::int8_t> quantisedVisualFeatures(std::span<const float> features);

}  // namespace zentu
