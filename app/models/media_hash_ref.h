// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace zentu {

// One media item of a cloud work list: the cloud knows it by its file hash.
struct MediaHashRef {
  QString fileHash;
  qint64 mediaId = 0;

  bool operator==(const MediaHashRef&) const = default;
};

}  // namespace zentu
