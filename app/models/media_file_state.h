// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace zentu {

// What a media row records of its file, to tell whether the file changed since it was indexed.
struct MediaFileState {
  QString filePath;
  std::optional<qint64> fileSize;
  std::optional<qint64> fileModifiedAt;  // Unix seconds

  bool operator==(const MediaFileState&) const = default;
};

}  // namespace zentu
