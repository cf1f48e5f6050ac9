// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The EXIF reader of the metadata step: every tag of a photo's EXIF block, named by its
// directory and tag name ("Image Orientation", "EXIF DateTimeOriginal", "GPS GPSLatitude"),
// with its printable text and its integer or ratio values; besides, the XMP properties by name
// ("XMP CreatorTool") and a PNG's text "Software" ("PNG Software"), as text. Reads JPEG, PNG,
// WebP, TIFF and HEIC/HEIF files. A file that cannot be read or parsed gives an empty map, never
// an error.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <variant>
#include <vector>

namespace zentu {

// A rational value as the file stores it; the denominator may be 0.
struct ExifRatio {
  qint64 numerator = 0;
  qint64 denominator = 0;
  bool operator==(const ExifRatio&) const = default;
};

using ExifValue = std::variant<qint64, ExifRatio>;

struct ExifTag {
  // The tag's text: an ASCII tag's characters, else its values written out ("1/60", "25").
  QString printable;
  // Integers for byte, short and long tags, ratios for rational tags; empty for every other kind.
  std::vector<ExifValue> values;
  bool operator==(const ExifTag&) const = default;
};

using ExifTags = QHash<QString, ExifTag>;

// The tags of the file at `path`. Only the parts of the file that hold metadata are read.
ExifTags readExifFile(const QString& path);

// The tags of a whole file's bytes held in memory.
ExifTags readExifBytes(const QByteArray& bytes);

// The orientation that the EXIF main directory (IFD0, "Image Orientation") of a whole file's
// bytes declares, read alike for every format: 1 to 8, or 1 when there is none, its value lies
// outside 1 to 8, or the bytes do not parse. A ratio counts by its truncated quotient, as the
// metadata step stores it.
int exifMainOrientation(const QByteArray& bytes);

// The reader's name of a tag given as "Exif.<group>.<tag>": "Exif.Image.Make" is "Image Make",
// "Exif.Photo.FNumber" is "EXIF FNumber", "Exif.GPSInfo.GPSLatitude" is "GPS GPSLatitude".
QString exifTagName(const QString& group, const QString& tag);

}  // namespace zentu
