// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private folder that is not at its path (moved out of every watched folder, deleted, on a
// drive not mounted) keeps its rows, and all that hangs on them, until it is back at its path or
// the user removes it from the list: the rows below it are not taken for files that are gone.
// They stay private by their paths, as the folder stays listed and private. Once it is back,
// its rows are brought in step with what it holds then, as after any time without watching.

#include "app/models/scan_folder.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zentu {

class MissingPrivateFolders {
 public:
  // The private folders of `folders` whose rows a change at `path` can reach: those that hold
  // it and those within it, as stored. Nothing is asked of the disk.
  static QStringList concerning(const QString& path, const std::vector<ScanFolder>& folders);
  // Those of `privateFolders` at whose path no folder is found now (links followed). It waits
  // on the disk: call it on a worker.
  static MissingPrivateFolders lookUp(const QStringList& privateFolders);

  // The path (clean and absolute, as a row's) lies in one of the missing folders or is one.
  bool hold(const QString& path) const;
  // As stored.
  const QStringList& paths() const { return _paths; }
  // Clean and absolute, in the same order.
  const QStringList& cleanPaths() const { return _cleanPaths; }

 private:
  QStringList _paths;
  QStringList _cleanPaths;
};

}  // namespace zentu
