// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What indexing needs of a JPEG photo, made in one pass over its rows without holding the whole
// picture: its upright size, the blur score and dominant colours exactly as they measure on the
// whole upright picture, and an upright copy box-averaged down to the size thumbnails are made
// from.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace zentu {

struct StreamedJpegPhoto {
  int width = 0;  // upright, full size
  int height = 0;
  double blurScore = 0.0;
  QString dominantColorsJson;
  // Upright, Format_RGBA8888: the picture reduced by a whole factor while its long side stays at
  // least `previewLongSide` and its short side at least `previewShortSide` (full size when it
  // cannot be reduced that way).
  QImage preview;
};

struct StreamedJpegResult {
  std::optional<StreamedJpegPhoto> photo;
  QString error;  // why there is no photo
};

// The pixels reading a JPEG of that size by rows holds at once: its reduced copy, and the rows
// in work (as many pixels as their bytes would hold).
qint64 streamedJpegHeldPixels(int width, int height, int previewLongSide, int previewShortSide);

// `orientation` is the EXIF orientation the file declares. Gives no photo for bytes that are not
// a JPEG this reader takes (CMYK), damaged data, and pictures above `maxPixels`.
StreamedJpegResult readJpegPhotoStreamed(const QByteArray& jpeg, int orientation, int previewLongSide,
                                         int previewShortSide, qint64 maxPixels);

}  // namespace zentu
