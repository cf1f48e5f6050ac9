// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turning decoded pictures upright: the eight EXIF orientations and plain quarter turns.

#include "app/services/ingest/image_ops.h"

#include <QImage>

namespace zentu {

// The picture as a viewer shows it for the given EXIF orientation: 2 mirror left-right,
// 3 turn 180 degrees, 4 mirror top-bottom, 5 turn 90 degrees clockwise then mirror left-right,
// 6 turn 90 degrees clockwise, 7 turn 90 degrees counter-clockwise then mirror left-right,
// 8 turn 90 degrees counter-clockwise. 1 and values outside 1 to 8 leave the pixels as they are.
QImage applyExifOrientation(const QImage& image, int orientation);

// Turns clockwise by (quarterTurns AND 3) quarter turns; -1 is three turns, 4 none.
QImage turnClockwise(const QImage& image, int quarterTurns);

// The picture with its declared orientation baked into the pixels and the declaration reset to
// 1, so that nothing turns it again; a picture already upright is returned as it is.
DecodedImage ensureUprightOrientation(DecodedImage decoded);

}  // namespace zentu
