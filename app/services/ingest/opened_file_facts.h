// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the library knows of a file or folder the desktop asked Zentu to open ("Open with
// Zentu", or a path on the command line): whether it is there and something Zentu reads, which
// library folder holds it, whether the library keeps it on its private side, and its row. Read in
// one blocking step (file status, links resolved, a few single-row reads): run it on a worker.

#include "app/models/scan_folder.h"

#include <QString>

#include <optional>

namespace zentu {

class DatabaseService;

struct OpenedFileFacts {
  enum class Kind {
    notLocal,    // not an absolute path: an address of another computer or scheme
    missing,     // nothing at the path
    unreadable,  // there, but this user may not read it (or list it, for a folder)
    notMedia,    // a file whose name is not that of a photo or video Zentu reads
    folder,      // a folder (a camera card's DCIM folder)
    media,       // a photo or video by its name
  };
  Kind kind = Kind::missing;
  // The library folder that holds it (the innermost one); none: outside every folder.
  std::optional<ScanFolder> folder;
  // The library keeps it on its private side: by its path, or by what it really is (a link or a
  // second name of a private file). Such a file is never shown on the public side.
  bool isPrivate = false;
  // Its row, found by its path or by the path a scan of its folder stores for it.
  std::optional<qint64> mediaId;
};

// Blocking: file status and link resolution on disk, the folders and a row of the library.
OpenedFileFacts lookUpOpenedFile(DatabaseService& store, const QString& path);

}  // namespace zentu
