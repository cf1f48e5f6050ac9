// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/visual_feature_input.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zentu {

// Prepares pixel data for an image network and measures the same picture. visualInputTensor
// reorders interleaved RGB bytes into separate planes less the mean; visualLuma gives the grey
// levels that laplacianVariance and unclippedShare take; quantisedVisualFeatures shrinks a feature
// vector to signed bytes. The functions share no state.
std::vector<float> visualInputTensor(std::span<const std::uint8_t> rgb, std::span<const float> meanBgr) {
  if (rgb.size() != kVisualInputPixels * 3 || meanBgr.size() != kVisualInputPixels * 3) {
    throw std::invalid_argument("the featurizer's input is a 224x224 RGB picture and a 3x224x224 mean image");
  }
  std::vector<float> tensor(kVisualInputPixels * 3);
  for (std::size_t plane = 0; plane < 3; ++plane) {
    // Plane 0 is blue: the third byte of each pixel.
    const std::size_t channel = 2 - plane;
    float* out = tensor.data() + plane * kVisualInputPixels;
    const float* mean = meanBgr.data() + plane * kVisualInputPixels;
    for (std::size_t p = 0; p < kVisualInputPixels; ++p) out[p] = static_cast<float>(rgb[p * 3 + channel]) - mean[p];
  }
  return tensor;
}

std::vector<float> visualLuma(std::span<const std::uint8_t> rgb) {
  std::vector<float> luma(rgb.size() / 3);
  for (std::size_t p = 0; p < luma.size(); ++p) {
    // The weights add up to 1, so white stays at about 255 and a grey pixel keeps its level.
    luma[p] = 0.299F * rgb[p * 3] + 0.587F * rgb[p * 3 + 1] + 0.114F * rgb[p * 3 + 2];
  }
  return luma;
}

float laplacianVariance(std::span<const float> luma, int side) {
  const auto n = static_cast<std::size_t>(side);
  if (side < 3 || luma.size() != n * n) return 0;
  // Two sums in double: the picture's 50,000 terms of up to 1020² would lose digits in float.
  double sum = 0;
  double squares = 0;
  // The outermost rows and columns are skipped because they lack a neighbour on one side; a side
  // of 224 leaves 222 × 222 = 49,284 terms.
  for (std::size_t y = 1; y + 1 < n; ++y) {
    for (std::size_t x = 1; x + 1 < n; ++x) {
      const std::size_t at = y * n + x;
      const double laplacian =
          double{luma[at - 1]} + luma[at + 1] + luma[at - n] + luma[at + n] - 4.0 * luma[at];
      sum += laplacian;
      squares += laplacian * laplacian;
    }
  }
  const auto count = static_cast<double>((n - 2) * (n - 2));
  const double mean = sum / count;
  // The mean of the squares less the square of the mean; rounding could take it just below zero
  // for an even picture, hence the floor.
  return static_cast<float>(std::max(0.0, squares / count - mean * mean));
}

float unclippedShare(std::span<const float> luma) {
  if (luma.empty()) return 0;
  const auto clipped = std::count_if(luma.begin(), luma.end(), [](float v) { return v <= 2.0F || v >= 253.0F; });
  return 1.0F - static_cast<float>(clipped) / static_cast<float>(luma.size());
}

std::vector<std::int8_t> quantisedVisualFeatures(std::span<const float> features) {
  double squares = 0;
  for (const float v : features) squares += double{v} * v;
  std::vector<std::int8_t> codes(features.size(), 0);
  // Returns before the division below, which has no meaning for a zero length.
  if (squares <= 0) return codes;
  // For features 3 and 4 the length is 5 and the scale 25.4, giving the codes 76 and 102.
  const double scale = 127.0 / std::sqrt(squares);
  for (std::size_t i = 0; i < features.size(); ++i) {
    codes[i] = static_cast<std::int8_t>(std::clamp(std::lround(features[i] * scale), -127L, 127L));
  }
  return codes;
}

}  // namespace zentu
