// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

// What the metadata step reads from a file, its EXIF or the video probe. Every field may be absent.
struct PhotoMetadata {
  // The wall-clock time of the capture where it was made, in Unix seconds read as if UTC: a
  // photo's EXIF time as written, a video's recording instant on the clock of where it was shot.
  // Every date the library shows or asks about reads this.
  std::optional<qint64> dateTaken;
  std::optional<qint64> dateTakenUtc;    // the capture's instant, Unix seconds, where the file tells it
  // A video's wall clock read in the computer's zone while the zone of its position is not known
  // yet: the location job reads it again in its place's zone.
  bool dateTakenZonePending = false;
  std::optional<qint64> fileCreatedAt;   // Unix seconds
  std::optional<qint64> fileModifiedAt;  // Unix seconds
  std::optional<double> latitude;        // degrees
  std::optional<double> longitude;       // degrees
  std::optional<double> altitude;        // metres
  std::optional<QString> cameraMake;
  std::optional<QString> cameraModel;
  std::optional<QString> lensModel;
  std::optional<double> focalLength;     // millimetres
  std::optional<double> aperture;        // f-number
  std::optional<qint64> iso;
  std::optional<QString> shutterSpeed;   // display text
  std::optional<bool> flashFired;
  std::optional<qint64> orientation;     // EXIF orientation 1 to 8
  std::optional<qint64> originalWidth;   // pixels
  std::optional<qint64> originalHeight;  // pixels
  std::optional<qint64> fileSize;        // bytes
  std::optional<QString> fileExtension;  // detected format, lower case, no dot
  std::optional<double> aspectRatio;     // width / height
  std::optional<double> blurScore;
  std::optional<QString> dominantColors; // JSON text
  std::optional<qint64> durationMs;      // videos: same as MediaItem::durationMs
  std::optional<QString> software;       // the program that wrote the file (EXIF/XMP or PNG text tag)
  std::optional<QString> userComment;    // EXIF/XMP user comment; Apple's systems mark screenshots in it

  bool operator==(const PhotoMetadata&) const = default;
};

}  // namespace zentu
