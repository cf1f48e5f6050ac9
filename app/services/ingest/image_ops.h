// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decoding, wrapping and JPEG encoding of pictures for thumbnails, fingerprints and the viewer.
// Decoding recognises the format from the bytes (JPEG, PNG, WebP, BMP, TIFF and whatever else
// Qt's image plug-ins read), refuses pictures too large to hold in memory before decoding them,
// and hands back 8-bit RGBA pixels with the EXIF orientation the file declared in its EXIF
// main directory (whatever the format: JPEG, PNG, WebP, TIFF).

#include "shared/rgba_image.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace zentu {

// The largest picture decoded: 150 megapixels, 600 MB as 8-bit RGBA. Larger photos (stitched
// panoramas, scans) are refused from their header with a reason instead of exhausting memory
// on every worker at once.
inline constexpr qint64 kMaxDecodePixels = 150'000'000;

// A decoded picture: pixels in QImage::Format_RGBA8888 (non-premultiplied), and the EXIF
// orientation (1 to 8) its file declared, 1 when it declared none.
struct DecodedImage {
  QImage image;
  int orientation = 1;
};

// The outcome of a decode: the picture, or a reason fit for a log line.
struct ImageDecodeResult {
  std::optional<DecodedImage> image;
  QString error;

  explicit operator bool() const { return image.has_value(); }
};

// Decodes bytes by their content. Empty, unrecognised, damaged and oversized inputs and
// pictures with a side of 0 give a reason instead of a picture; nothing here throws for bad
// input.
ImageDecodeResult decodeImage(const QByteArray& bytes, qint64 maxPixels = kMaxDecodePixels);

// The EXIF orientation (1 to 8) the picture's file declares in its EXIF main directory, read
// from the metadata only; 1 when it declares none or the bytes are no picture.
int declaredOrientation(const QByteArray& bytes);

// The image as Format_RGBA8888 (a no-op when it already is).
QImage asRgba(QImage image);

// A view of an RGBA8888 image's pixels for the shared pixel algorithms; valid while the image is.
RgbaView rgbaView(const QImage& image);

// Moves pixels into a QImage without copying them.
QImage toQImage(RgbaImage&& pixels);

// Baseline JPEG at the given quality (1 to 100) with no EXIF, no comments and no alpha; empty
// when encoding fails.
QByteArray encodeJpeg(const QImage& image, int quality);

}  // namespace zentu
