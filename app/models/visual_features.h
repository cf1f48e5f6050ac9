// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace zentu {

// What the image featurizer saw in one photo, or in a video's key frame: the pooled features,
// L2-normalised and stored as 8 bits a value (value / 127), beside two measures of the shot
// itself, so that near-duplicates can be grouped and the best of a group picked without
// reading the pictures again.
struct VisualFeatures {
  std::int64_t mediaId = 0;
  std::vector<std::int8_t> vector;  // 512 values for the ResNet18 features
  float sharpness = 0;              // variance of the Laplacian of the grey 224×224 input; higher is sharper
  float exposure = 0;               // 0 (all clipped) to 1 (no pixel clipped at black or white)
  std::int64_t takenAt = 0;         // capture time, Unix seconds; 0 when unknown

  bool operator==(const VisualFeatures&) const = default;
};

}  // namespace zentu
