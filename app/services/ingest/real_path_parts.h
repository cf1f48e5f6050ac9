#pragma once

// Which part of the library a file belongs to is decided by what the file is, not by the path
// that reached it. The library puts a row in a part by the text of its stored path: inside a
// private folder's path, private; else public. A file whose real path lies in a private folder
// (the folder's links resolved as well) is private on every road; one whose real path lies in a
// public folder and in no private one is public on every road; one in neither (reached through a
// link out of every folder) goes with the path that reached it. A file of several names (hard
// links) is private when one of its names is, once the walk of the private folder has met it.
// A row stored in the other part than its file's must not be stored, and one stored so is
// pruned. This is the one test for the scan's walk, its prune, the folder reconciliation and the
// watcher's updater.

#include "app/models/scan_folder.h"

#include <QByteArray>
#include <QString>

#include <compare>
#include <optional>
#include <set>
#include <vector>

namespace zentu {

// A file's identity: the same for every name of a file (its hard links).
struct FileId {
  quint64 device = 0;
  quint64 inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// The path with every link resolved; none when that fails (gone, a dangling link, a loop).
// Blocking.
std::optional<QString> realPathOf(const QByteArray& nativePath);

class RealPathParts {
 public:
  // Knows no folder: no file belongs elsewhere.
  RealPathParts() = default;

  // Resolves each folder's links; a folder that cannot be resolved holds no file. Blocking:
  // build it on a worker.
  static RealPathParts resolve(const std::vector<ScanFolder>& folders);

  // Whether the library puts a row stored at `storedPath` in the private part.
  bool isStoredPrivate(const QString& storedPath) const;

  // A file of several names found in a private folder: each of its names is private, also one
  // whose path shares nothing with the folder's.
  void addPrivateFile(FileId file) { _privateFiles.insert(file); }

  // Whether a file or folder stored at `storedPath` whose real path is `realPath` (and, for a
  // file, whose identity is `file`) belongs to the other part. An empty real path (it could not
  // be resolved) belongs nowhere else.
  bool belongsElsewhere(const QString& storedPath, const QString& realPath,
                        std::optional<FileId> file = std::nullopt) const;
  // The same with the real path of `storedPath` resolved here, and its identity read when a
  // file of several names is known. Blocking.
  bool belongsElsewhere(const QString& storedPath) const;

 private:
  std::vector<QString> _privatePaths;  // as the user picked them: the library's test of a row
  std::vector<QString> _privateRealPaths;
  std::vector<QString> _publicRealPaths;
  std::set<FileId> _privateFiles;
};

}  // namespace zentu
