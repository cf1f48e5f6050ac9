// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

namespace zentu {

// What the file system says of a directory that tells whether its entries may have changed: a
// name added, removed or renamed sets its modification and change times; another directory at
// the same path has another device or inode. Times in nanoseconds since the Unix epoch.
struct DirectoryStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  qint64 modifiedNs = 0;
  qint64 changedNs = 0;
  bool operator==(const DirectoryStamp&) const = default;
};

// A directory whose files were last found in step with their rows (by a walk that listed it),
// with its stamp as it was then and when that was (Unix seconds).
struct DirectoryState {
  QString path;  // absolute and clean, without a trailing '/'
  DirectoryStamp stamp;
  qint64 checkedAt = 0;
  bool operator==(const DirectoryState&) const = default;
};

}  // namespace zentu
