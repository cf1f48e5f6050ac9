// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace zentu {

// A media row whose display thumbnail the one-time EXIF sweep looks at.
struct ThumbnailSweepCandidate {
  qint64 mediaId = 0;
  QString fileHash;
  QString thumbnailPath;
  qint64 cloudSynced = 0;  // 0 when the column is NULL

  bool operator==(const ThumbnailSweepCandidate&) const = default;
};

}  // namespace zentu
