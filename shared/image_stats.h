// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Measures that indexing stores with each photo and the grey grid of the perceptual hash, on
// plain RGBA pixels. Every luma here is (77 R + 150 G + 29 B + 128) >> 8, 0 to 255.

#include "shared/rgba_image.h"

#include <string>
#include <utility>
#include <vector>

namespace zentu {

inline int lumaOf(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }

// Sharpness: the population variance of the 4-neighbour Laplacian of the luma, on a box-averaged
// copy whose long side is 256 (a smaller picture as it is). A copy of 2 pixels or fewer on a side
// scores 0.
double laplacianVariance(const RgbaView& image);
// The size of the box-averaged copy the sharpness is measured on: a long side of 256, or the
// picture's own size when it is smaller.
std::pair<int, int> blurGridSize(int width, int height);
// The sharpness of a picture already box-averaged to blurGridSize of its size.
double laplacianVarianceOfGrid(const RgbaView& grid);

// Up to five colours, most frequent first, as "#rrggbb": the picture is box-averaged to 32 x 32
// and each pixel falls into the bucket of the high four bits of each channel; a bucket's colour
// repeats each four-bit value in both hex digits (the bucket of (200, 100, 50) is "#cc6633").
// Buckets of equal count come in increasing bucket order.
std::vector<std::string> dominantColors(const RgbaView& image);
// The side of the box-averaged grid the colours are counted on.
inline constexpr int kColorGridSide = 32;
// The same list from the picture already box-averaged to kColorGridSide x kColorGridSide.
std::vector<std::string> dominantColorsOfGrid(const RgbaView& grid);

// The same list as JSON text, ["#cc6633","#000000"], without spaces.
std::string dominantColorsJson(const RgbaView& image);
std::string colorListJson(const std::vector<std::string>& colours);

// Two lower-case hex digits of 0 to 255, zero-padded.
std::string hexByte(int value);

// Mean brightness 0.0 to 1.0 over every 8th pixel in each direction, (R + G + B) / 765 each.
double meanLuma(const RgbaView& image);

// The 32 x 32 grey levels of the perceptual hash: an exact box average to 32 x 32 (the aspect
// ratio is not kept), then the luma of each cell, rows from the top (index y * 32 + x).
std::vector<int> grayscaleGrid(const RgbaView& image);

}  // namespace zentu
