// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The part of a photo's thumbnail that a round face picture shows: the face's box grown by a
// fifth of its size on every side, kept inside the picture. Coordinates are fractions of the
// thumbnail's width and height (0 to 1), as faces are stored.

namespace zentu {

struct NormalizedRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;

  bool operator==(const NormalizedRect&) const = default;
};

// Margins of 0.2 x the box's width and height. The crop's top-left corner is clamped into the
// picture first and its size then to what remains, so a box at an edge loses the margin on that
// side rather than being shifted inwards; the caller stretches the crop to its square.
NormalizedRect cropRect(double x, double y, double width, double height);

}  // namespace zentu
