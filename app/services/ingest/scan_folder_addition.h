// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A folder the user chose joins the library the same way from every screen that offers it: its
// bookmark, the stored scan folder (public, included in the cloud mode), the prune of media that
// no folder covers, and its first scan with the policy pass after it, started in the background.

#include "app/services/library/database_service.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace zentu {

class BackgroundIndexer;
class BookmarkService;
class Clock;

// The title the folder picker is opened with wherever a folder to index is chosen.
inline const QString kFolderPickerTitle = QStringLiteral("Choose a folder to index");

// What an addition uses; every part must outlive the additions started with it.
struct ScanFolderAddition {
  DatabaseService& database;
  BookmarkService& bookmarks;
  BackgroundIndexer& indexer;
  const Clock& clock;
  // Where the cached thumbnails of pruned media are deleted from (empty: the stored paths only).
  QString thumbnailsFolder;
};

// What an addition does with a folder the library lists already: refuse it (Settings, where the
// list is on screen), or scan it again (the first run's wizard, whose suggestions may name it).
enum class WhenListed { refuse, scanAgain };

// Adds the folder at `path` (stored and pruned on a worker, never on the calling thread) and
// starts its first scan without waiting for it (its failure is logged); the scan's progress shows wherever the indexer's scan activity is followed. Throws
// DatabaseException when the store refuses the folder; nothing else is done then.
QCoro::Task<void> addScanFolder(ScanFolderAddition how, QString path, WhenListed listed = WhenListed::refuse);

// Why the store refused a folder, as a screen says it: the path listed already, or the store's
// own message.
QString scanFolderRefusalText(const DatabaseException& error);

}  // namespace zentu
