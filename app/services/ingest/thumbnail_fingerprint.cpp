// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/thumbnail_fingerprint.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "shared/content_fingerprint.h"
#include "shared/image_stats.h"

namespace zentu {

// Reduces a thumbnail's file bytes, or a picture already decoded, to a perceptual hash by way of
// one grey grid. The byte path decodes and turns upright first; the picture path relies on its
// caller for both.
std::optional<std::vector<int>> grayscaleGridFromThumbnailJpeg(const QByteArray& bytes) {
  ImageDecodeResult decoded = decodeImage(bytes);
  if (!decoded) return std::nullopt;
  const DecodedImage upright = ensureUprightOrientation(std::move(*decoded.image));
  std::vector<int> grid = grayscaleGrid(rgbaView(upright.image));
  if (grid.empty()) return std::nullopt;
  return grid;
}

std::optional<qint64> perceptualHashOfThumbnailJpeg(const QByteArray& bytes) {
  const auto grid = grayscaleGridFromThumbnailJpeg(bytes);
  if (!grid) return std::nullopt;
  return perceptualHash(*grid);
}

// The caller must have turned the picture upright, as no orientation is applied here.
std::optional<qint64> perceptualHashOfPicture(const QImage& upright) {
  const std::vector<int> grid = grayscaleGrid(rgbaView(asRgba(upright)));
  // An empty grid ends here, so perceptualHash is not given one.
  if (grid.empty()) return std::nullopt;
  return perceptualHash(grid);
}

}  // namespace zentu
