// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/image_orientation.h"

#include <QTransform>

namespace zentu {
namespace {

// QTransform::rotate takes exact values for multiples of 90 degrees, and QImage copies pixels
// without resampling for such turns.
QImage rotated(const QImage& image, int degrees) { return image.transformed(QTransform().rotate(degrees)); }

}  // namespace

QImage applyExifOrientation(const QImage& image, int orientation) {
  switch (orientation) {
    case 2:
      return image.mirrored(true, false);
    case 3:
      return rotated(image, 180);
    case 4:
      return image.mirrored(false, true);
    case 5:
      // The turn comes first and the mirror second; the other order would give orientation 7's
      // result. The top-left corner goes to the top right and the mirror brings it back, so rows
      // become columns.
      return rotated(image, 90).mirrored(true, false);
    case 6:
      return rotated(image, 90);
    case 7:
      return rotated(image, 270).mirrored(true, false);
    case 8:
      return rotated(image, 270);
    default:
      return image;
  }
}

QImage turnClockwise(const QImage& image, int quarterTurns) {
  // The mask also works for negative counts, where % would not: -5 & 3 is 3, while -5 % 4 is -1.
  const int turns = quarterTurns & 3;
  return turns == 0 ? image : rotated(image, 90 * turns);
}

DecodedImage ensureUprightOrientation(DecodedImage decoded) {
  if (decoded.orientation == 1) return decoded;
  // asRgba keeps DecodedImage's promise of RGBA8888 pixels whatever format the turn returns. An
  // orientation outside 1 to 8 leaves the pixels alone but is still reset to 1.
  decoded.image = asRgba(applyExifOrientation(decoded.image, decoded.orientation));
  decoded.orientation = 1;
  return decoded;
}

}  // namespace zentu
