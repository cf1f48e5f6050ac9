// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Interleaved 8-bit pictures as the face models take them: a read-only view on decoded pixels in
// any of the common byte orders, a packed RGB picture, and the bilinear resize both face models
// are fed through.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentu {

// The byte order of one pixel; alpha, where there is one, is ignored.
enum class PixelLayout { rgb, bgr, rgba, bgra };

// Pixels owned elsewhere (a decoded image's buffer).
struct PixelsView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from the start of one row to the start of the next
  PixelLayout layout = PixelLayout::rgb;

  int channels() const { return layout == PixelLayout::rgb || layout == PixelLayout::bgr ? 3 : 4; }
  const std::uint8_t* pixel(int x, int y) const {
    return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels();
  }
  // Where red and blue sit within a pixel (green is always at 1).
  int redOffset() const { return layout == PixelLayout::rgb || layout == PixelLayout::rgba ? 0 : 2; }
  int blueOffset() const { return 2 - redOffset(); }
};

// A tightly packed picture, three bytes per pixel in the order red, green, blue.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbImage() = default;
  // Black.
  RgbImage(int w, int h)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0) {}

  std::uint8_t* pixel(int x, int y) {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  }
  const std::uint8_t* pixel(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  }
  PixelsView view() const { return PixelsView{pixels.data(), width, height, static_cast<std::size_t>(width) * 3, PixelLayout::rgb}; }
};

// A view on packed RGB bytes, width x height x 3 of them.
inline PixelsView rgbView(const std::uint8_t* data, int width, int height) {
  return PixelsView{data, width, height, static_cast<std::size_t>(width) * 3, PixelLayout::rgb};
}

// Bilinear resampling with pixel centres aligned (target x samples the source at
// (x + 0.5) * sourceWidth / width - 0.5, held inside the picture), each byte rounded half up.
// The same size copies the picture unchanged. The source must not be empty and the target
// sides must be positive.
RgbImage bilinearResize(const PixelsView& source, int width, int height);

// The same into the top-left corner of `target`, which must be at least width x height; the
// rest of `target` is left as it is. Lets the detector paste into its canvas without a copy.
void bilinearResizeInto(const PixelsView& source, int width, int height, RgbImage& target);

}  // namespace zentu
