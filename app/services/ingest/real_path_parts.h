// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which part of the library a file belongs to is decided by what the file is, not by the path
// that reached it. The library puts a row in a part by the text of its stored path: inside a
// private folder's path, private; else public. A file whose real path lies in a private folder
// (the folder's links resolved as well) is private on every road; one whose real path lies in a
// public folder and in no private one is public on every road; one in neither (reached through a
// link out of every folder) goes with the path that reached it. A file or folder that is also
// found below a private folder by its identity (a hard link, a bind mount; see
// PrivateFileIdentities) is private on every road, whichever folder is walked first. A path
// whose real path cannot be resolved is not taken on the public side: what it is cannot be
// told. A row stored in the other part than its file's must not be stored, and one stored so is
// pruned. This is the one test for the scan's walk, its prune, the folder reconciliation and the
// watcher's updater.

#include "app/models/scan_folder.h"
#include "app/services/ingest/private_file_identities.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zentu {

// The path with every link resolved; none when that fails (gone, a dangling link, a loop).
// Blocking.
std::optional<QString> realPathOf(const QByteArray& nativePath);

class RealPathParts {
 public:
  // Knows no folder: no file belongs elsewhere.
  RealPathParts() = default;

  // Resolves each folder's links; a folder that cannot be resolved holds no file. The private
  // folders' identities are collected, or taken from `cache`. Blocking: build it on a worker.
  static RealPathParts resolve(const std::vector<ScanFolder>& folders, PrivateIdentityCache* cache = nullptr);

  // Whether the library puts a row stored at `storedPath` in the private part.
  bool isStoredPrivate(const QString& storedPath) const;

  // Whether some private file has a name that may lie elsewhere (see PrivateFileIdentities).
  bool privateFilesHaveOtherNames() const { return _identities && _identities->hasFilesOfSeveralNames(); }

  // Whether a file or folder stored at `storedPath` whose real path is `realPath` and whose
  // identity is `file` belongs to the other part. An empty real path (it could not be resolved)
  // belongs to the private part. Without `file` the identity is not looked at: the caller
  // looks at it once it has it.
  bool belongsElsewhere(const QString& storedPath, const QString& realPath, std::optional<FileId> file) const;
  // The same with the real path and identity of `storedPath` read here. Blocking.
  bool belongsElsewhere(const QString& storedPath) const;

 private:
  std::vector<QString> _privatePaths;  // as the user picked them: the library's test of a row
  std::vector<QString> _privateRealPaths;
  std::vector<QString> _publicRealPaths;
  std::shared_ptr<const PrivateFileIdentities> _identities;
};

}  // namespace zentu
