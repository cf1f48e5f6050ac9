// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The picture an item's text is read from: larger than its thumbnail, so that the small print
// of a sign or a page is still legible, yet bounded, so that a reading thread never holds a
// whole 50-megapixel photo.

#include "app/models/media_item.h"

#include <QImage>

namespace zentu {

// Long side of the picture given to the recogniser.
inline constexpr int kTextPictureLongSide = 1600;

// A photo decoded from its file at up to `longSide` pixels on its long side, turned upright as
// its EXIF says (JPEG is decoded at the reduced size itself). A video, or a photo whose format
// the image plug-ins cannot decode, falls back to its thumbnail. A null image when neither can
// be read. Safe on any thread.
QImage loadTextPicture(const MediaItem& item, int longSide = kTextPictureLongSide);

}  // namespace zentu
