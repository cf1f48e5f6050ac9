// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Brings the library's rows below one folder in step with the files there, after changes that
// were not reported one by one (the program was not running, a folder was removed or moved
// away, a folder is past the watch limit, a storm outgrew the watcher's budget): each
// difference is handed on as a change for the index updater. A photo without a row, or whose
// size or modification time differ from its row's, becomes "modified"; a row whose file is no
// longer there becomes "deleted", unless its private folder is not there either (its rows wait
// for it: see missing_private_folders.h), and so does a row whose file belongs to the other part
// of the library than its path (see RealPathParts), reached through a link; no such file is added.
//
// Both sides are read in the byte order of their paths and merged: the folder walked a batch at
// a time on a worker (SortedPhotoWalk), the rows a page at a time on a worker's connection of its
// own (a library in memory is read in place). Neither the folder nor its rows are held whole; the
// list of the directories met grows on the walk's workers, never on the event loop.
//
// A directory that `unchanged` passes (see SortedPhotoWalk) has its files taken as they are in
// its rows: none of them is looked at, and none of its rows is handed on. Its folders are
// walked as any other.

#include "app/services/ingest/sorted_photo_walk.h"
#include "app/services/ingest/watcher_service.h"

#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

namespace zentu {

class DatabaseService;

// What the walk met of the directories.
struct FolderReconciliation {
  // Every directory the walk entered (a folder that could not be listed is not among them).
  std::vector<SortedPhotoWalk::Directory> directories;
  // The directories of the files with a difference handed on.
  QSet<QString> changedDirectories;
};

// Completes once every difference was handed to `push` and `push` completed for it (it may
// wait, for room in a queue). The folder: absolute and clean.
QCoro::Task<FolderReconciliation> reconcileFolder(DatabaseService& database, QString folder,
                                                  std::function<QCoro::Task<void>(WatcherEvent)> push,
                                                  QThreadPool* pool, int batch = 128,
                                                  SortedPhotoWalk::UnchangedTest unchanged = {},
                                                  std::shared_ptr<PrivateIdentityCache> identities = nullptr);

}  // namespace zentu
