// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

// The content fingerprint stored with a media row: the EXIF natural key and the 64-bit
// perceptual hash of its display thumbnail. Either is absent until computed.
struct MediaFingerprint {
  std::optional<QString> exifKey;
  std::optional<qint64> phash;

  bool operator==(const MediaFingerprint&) const = default;
};

}  // namespace zentu
