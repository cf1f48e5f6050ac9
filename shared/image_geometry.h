// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Resizing and cropping of RGBA pictures: the bicubic resampler that makes thumbnails and the
// exact box (area) average that the measures and fingerprints are defined on.

#include "shared/rgba_image.h"

#include <utility>
#include <vector>

namespace zentu {

// The size that gives a picture a long side of `longSide`: the height when it is taller than
// wide, else the width; the other side proportional, rounded to the nearest pixel and never
// below 1 (an extreme strip still gets a one-pixel side rather than an empty picture).
std::pair<int, int> sizeForLongSide(int width, int height, int longSide);

// The same, but a picture whose long side is `longSide` or less keeps its own size: enlarging
// adds bytes and work and no detail, so a picture shown or stored for viewing never grows.
std::pair<int, int> sizeWithinLongSide(int width, int height, int longSide);

// Bicubic resampling (Catmull-Rom, a = -0.5) with the kernel widened by the reduction factor,
// so that a large reduction averages every source pixel instead of skipping most of them.
// A picture already at the target size is copied unchanged; a smaller one is enlarged.
RgbaImage bicubicResize(const RgbaView& source, int width, int height);

// Area averaging onto a width x height grid: with sx = source width / width and
// sy = source height / height, target (x, y) covers the source columns trunc(x * sx) up to,
// not including, trunc((x + 1) * sx) and likewise the rows; an empty range is widened to its
// first column or row. Each channel is the sum over the cell times 1 / (cell size), truncated.
// Fingerprints computed elsewhere depend on these exact numbers.
RgbaImage boxResize(const RgbaView& source, int width, int height);

// The source ranges [first, second) that boxResize averages for each of `count` target
// positions over `limit` source positions.
std::vector<std::pair<int, int>> boxRanges(int count, int limit);

// The rectangle at (x, y) of the given size; the caller keeps it inside the picture.
RgbaView cropView(const RgbaView& source, int x, int y, int width, int height);

// The centred square whose side is the shorter side.
RgbaView centreSquareView(const RgbaView& source);

RgbaImage copyOf(const RgbaView& source);

}  // namespace zentu
