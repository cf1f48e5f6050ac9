// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// EXIF blocks moved between pictures: the orientation of a raw EXIF (TIFF) block, and a
// re-encoded JPEG given its source's EXIF back without the orientation that has been baked in.

#include <QByteArray>

#include <optional>

namespace zentu {

// The "Image Orientation" of a TIFF-structured EXIF block (starting with "II*\0" or "MM\0*",
// optionally preceded by "Exif\0\0"): its first value when it is an integer, a real number
// truncated; absent for a missing tag, no values, a ratio, or a block that does not parse.
std::optional<int> exifOrientationFromTiff(const QByteArray& tiff);

// The JPEG with the EXIF of `source` (a picture file's bytes in any format that carries EXIF)
// minus its orientation tags. When the source has no EXIF, or copying fails, the JPEG comes
// back unchanged: the picture matters more than its metadata.
QByteArray withExifOf(const QByteArray& jpeg, const QByteArray& source);

}  // namespace zentu
