// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What lies under the library's private folders, by file identity (device and inode) rather than
// by path. A path tells only one of a file's names: a hard link gives a private photo a second
// name in a public folder, and a bind mount shows a private folder's whole tree at a public
// path, with no link for a path's resolution to follow. The identity is the same on every road,
// so a file or folder met on any walk is private when its identity is here.

#include "app/models/scan_folder.h"

#include <QtGlobal>

#include <compare>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace zentu {

// A file's identity: the same for every name of a file (its hard links) and every mount that
// shows it.
struct FileId {
  quint64 device = 0;
  quint64 inode = 0;
  auto operator<=>(const FileId&) const = default;
};

class PrivateFileIdentities {
 public:
  // Knows no private file.
  PrivateFileIdentities() = default;

  // Every folder and file below the private folders (links are not followed: what a link leads
  // to is judged by its real path). Blocking: a walk of the private folders that reads each
  // entry's status, and no file's content.
  static PrivateFileIdentities collect(const std::vector<ScanFolder>& folders);

  bool holds(FileId id) const;
  // Whether a private file has another name, which may lie outside every private folder: a walk
  // cannot then take a directory as unchanged by its own stamp, since making a hard link to a
  // file changes the file's directory only where the new name is.
  bool hasFilesOfSeveralNames() const { return _severalNames; }

 private:
  std::vector<FileId> _ids;  // sorted
  bool _severalNames = false;
};

// The identities of the private folders, collected once and kept until told that the private
// folders changed: collecting walks them whole, too much for each file a watcher reports.
// Thread-safe.
class PrivateIdentityCache {
 public:
  // Collected anew when the library's private folders differ from the last call's, or after
  // forget. Blocking.
  std::shared_ptr<const PrivateFileIdentities> current(const std::vector<ScanFolder>& folders);
  // Something below a private folder changed: the next call collects again.
  void forget();

 private:
  std::mutex _mutex;
  std::vector<QString> _privateFolders;
  std::shared_ptr<const PrivateFileIdentities> _identities;
};

// The identity a status read tells.
FileId fileIdOf(const struct stat& status);
// The identity of what `nativePath` leads to, links followed; none when it cannot be read.
// Blocking.
std::optional<FileId> fileIdOf(const char* nativePath);

}  // namespace zentu
