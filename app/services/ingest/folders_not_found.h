// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether folders are still where the library has them: the look that tells a private folder
// moved or deleted outside the application.

#include <QFileInfo>
#include <QStringList>

namespace zentu {

// The paths at which no folder is found now (links followed). It waits on the disk: call it on
// a worker.
inline QStringList foldersNotFound(const QStringList& paths) {
  QStringList gone;
  for (const QString& path : paths) {
    if (!QFileInfo(path).isDir()) gone << path;
  }
  return gone;
}

}  // namespace zentu
