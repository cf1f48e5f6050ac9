// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plain 8-bit RGBA pictures for the pixel algorithms: four bytes per pixel in the order red,
// green, blue, alpha, rows from the top. Sizes are computed in std::size_t so that large
// pictures cannot overflow an int.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentu {

// A read-only window on pixels owned elsewhere (a decoded image, a library's buffer).
struct RgbaView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from the start of one row to the start of the next

  const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
  const std::uint8_t* pixel(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * 4; }
};

// A tightly packed picture that owns its pixels.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaImage() = default;
  // A picture of the given size with every byte 0.
  RgbaImage(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}

  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
  std::uint8_t* pixel(int x, int y) { return row(y) + static_cast<std::size_t>(x) * 4; }
  RgbaView view() const { return RgbaView{pixels.data(), width, height, stride()}; }
  bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace zentu
