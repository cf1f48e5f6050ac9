// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/face_crop.h"

#include <algorithm>

namespace zentu {

NormalizedRect cropRect(double x, double y, double width, double height) {
  const double marginX = 0.2 * width;
  const double marginY = 0.2 * height;
  NormalizedRect crop;
  crop.left = std::clamp(x - marginX, 0.0, 1.0);
  crop.top = std::clamp(y - marginY, 0.0, 1.0);
  // The clamped left is at most 1, so this upper bound never drops below 0, as std::clamp
  // requires. With x 0.8 and width 0.2, left is 0.76 and 0.28 is cut to 0.24.
  crop.width = std::clamp(width + 2 * marginX, 0.0, 1.0 - crop.left);
  crop.height = std::clamp(height + 2 * marginY, 0.0, 1.0 - crop.top);
  return crop;
}

}  // namespace zentu
