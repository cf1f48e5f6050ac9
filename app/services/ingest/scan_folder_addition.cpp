// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/scan_folder_addition.h"

#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

namespace zentu {
namespace {

const QString kAdditionTag = QStringLiteral("folders");
// SQLite's extended code for a unique constraint: the path is already a scan folder.
constexpr int kUniqueConstraintCode = 2067;

}  // namespace

QCoro::Task<void> addScanFolder(ScanFolderAddition how, QString path, WhenListed listed) {
  std::optional<QByteArray> bookmark = co_await how.bookmarks.create(path);

  ScanFolder folder;
  folder.path = path;
  folder.addedAt = how.clock.nowSeconds();
  folder.bookmarkData = std::move(bookmark);
  folder.isPrivate = false;
  folder.cloudIncluded = true;
  // The prune walks every item of the library: on a worker, through a connection of its own.
  co_await useLibraryOffThread(
      how.database,
      [folder = std::move(folder), listed, thumbnails = how.thumbnailsFolder](DatabaseService& store) {
        try {
          store.insertScanFolder(folder);
        } catch (const DatabaseException& error) {
          if (listed != WhenListed::scanAgain || error.code() != kUniqueConstraintCode) throw;
        }
        store.pruneOrphanMedia(thumbnails);
      },
      OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority});

  // The indexer outlives every screen that adds a folder.
  [](BackgroundIndexer& indexer, QString scanned) -> QCoro::Task<void> {
    try {
      co_await indexer.scanFolderAndApplyPolicy(scanned);
    } catch (...) {
      logError(kAdditionTag,
               QStringLiteral("scan of %1 failed: %2").arg(scanned, describeFailure(std::current_exception())));
    }
  }(how.indexer, path);
}

QString scanFolderRefusalText(const DatabaseException& error) {
  if (error.code() == kUniqueConstraintCode) return QStringLiteral("That folder is already in the list.");
  return QStringLiteral("Could not add folder: ") + error.message();
}

}  // namespace zentu
