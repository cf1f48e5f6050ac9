// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/models/photo_metadata.h"

#include <QString>

#include <optional>

namespace zentu {

// One indexed photo or video, as a row of the media table.
struct MediaItem {
  std::optional<qint64> id;  // absent until inserted
  QString filePath;
  QString fileHash;          // lower-case hex SHA-256 of the bytes
  QString mediaType;         // "image" or "video"
  std::optional<qint64> durationMs;
  std::optional<QString> thumbnailPath;
  qint64 indexedAt = 0;      // Unix seconds
  PhotoMetadata metadata;
  qint64 cloudSynced = 0;
  QString source = QStringLiteral("file");  // "file" or "photokit"
  std::optional<QString> assetLocalId;
  qint64 videoPosterOnly = 0;
  std::optional<qint64> assetModifiedAt;
  qint64 rotationCorrection = 0;  // quarter turns 0 to 3

  bool operator==(const MediaItem&) const = default;
};

}  // namespace zentu
