// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small drawings of the national flags a photo library is likely to name, as filled shapes on a
// 30 × 20 canvas. Colour emoji flags depend on a font that many systems lack (Windows draws
// regional-indicator pairs as two letters), so the flags are drawn by the application itself.
// Emblems too fine to read at list size are left out; a flag that would be wrong without its
// emblem has no drawing, and the caller shows a globe instead.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zentu {

struct FlagPoint {
  double x = 0;
  double y = 0;
};

struct FlagShape {
  enum class Kind {
    rect,     // points[0] the top-left corner, points[1] the bottom-right one
    ellipse,  // inside the rectangle of rect
    polygon,  // the points in order
  };
  Kind kind = Kind::rect;
  std::uint32_t rgb = 0;  // 0xRRGGBB
  std::vector<FlagPoint> points;
};

struct FlagDrawing {
  static constexpr double kWidth = 30;
  static constexpr double kHeight = 20;
  // Painted in order, each over the ones before; together they cover the whole canvas.
  std::vector<FlagShape> shapes;
};

// The drawing of a two-letter country code in either letter case; nothing for any other text
// or a country without a drawing.
std::optional<FlagDrawing> countryFlagDrawing(std::string_view code);

}  // namespace zentu
