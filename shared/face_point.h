// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace zentu {

// A point of a face (a landmark, a template point), in pixels or in fractions of a picture.
struct FacePoint {
  double x = 0;
  double y = 0;

  bool operator==(const FacePoint&) const = default;
};

}  // namespace zentu
