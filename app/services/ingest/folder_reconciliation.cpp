// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/folder_reconciliation.h"

#include "app/services/ingest/folder_paths.h"
#include "app/services/ingest/missing_private_folders.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/native_path.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/release_on_worker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace zentu {
namespace {

// Resumes the coroutine on a later turn of the event loop, after what was posted before.
struct NextTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};

// The walk, and what it met of the directories, kept on the workers that advance it (one step at
// a time): a catch-up of a million photos enters hundreds of thousands of directories, and a
// list of them grown on the event loop would move megabytes there at a time.
struct WalkSide {
  SortedPhotoWalk walk;
  std::vector<SortedPhotoWalk::Directory> directories;
  // Directories whose files the walk passed over: their rows stand as they are.
  QSet<QString> passedOver;
  // The private folders the walk concerns, as stored: the rows of one that is not there stand.
  QStringList privateFolders;
};

// The rows whose file is gone, of those the walk did not meet (videos, links, files of other
// kinds among them, and the rows of directories it passed over or of a private folder not there,
// which stand), asked of the file system on a worker. The walk has entered the directory of each
// already, if it is there. Whether a private folder is there is asked anew for each batch: one
// that goes while the walk runs keeps the rows it still has.
QCoro::Task<void> pushGone(std::vector<QString> paths, std::shared_ptr<const WalkSide> side,
                           const std::function<QCoro::Task<void>(WatcherEvent)>& push, QThreadPool* pool) {
  if (paths.empty()) co_return;
  std::vector<QString> gone = co_await runOnWorker(
      [paths = std::move(paths), side = std::move(side)] {
        const MissingPrivateFolders away = MissingPrivateFolders::lookUp(side->privateFolders);
        std::vector<QString> missing;
        for (const QString& path : paths) {
          if (!side->passedOver.contains(folderOf(path)) && !away.hold(path) && !nativePathExists(path)) {
            missing.push_back(path);
          }
        }
        return missing;
      },
      pool);
  for (QString& path : gone) co_await push(WatcherEvent{std::move(path), WatcherEventKind::deleted});
}

}  // namespace

QCoro::Task<FolderReconciliation> reconcileFolder(DatabaseService& database, QString folder,
                                                  std::function<QCoro::Task<void>(WatcherEvent)> push,
                                                  QThreadPool* pool, int batch,
                                                  SortedPhotoWalk::UnchangedTest unchanged,
                                                  std::shared_ptr<PrivateIdentityCache> identities) {
  FolderReconciliation outcome;
  const std::function<QCoro::Task<void>(WatcherEvent)> handOn = [&outcome, &push](WatcherEvent event) {
    outcome.changedDirectories.insert(folderOf(event.path));
    return push(std::move(event));
  };
  // On the heap: the worker that advances the walk may outlive this frame.
  const std::vector<ScanFolder> folders = database.listScanFolders();
  auto side = std::make_shared<WalkSide>(WalkSide{
      SortedPhotoWalk(folder, folders, std::move(unchanged), std::move(identities)), {}, {},
      MissingPrivateFolders::concerning(folder, folders)});
  std::deque<SortedPhotoWalk::Photo> photos;
  bool walked = false;
  std::deque<MediaFileState> rows;
  bool read = false;
  QString lastRow;
  std::vector<QString> unmet;
  const auto size = static_cast<size_t>(batch);

  for (;;) {
    // Until the walk has a photo or is over: a batch may end with the directories it entered.
    while (photos.empty() && !walked) {
      auto [next, atEnd] = co_await runOnWorker(
          [side, size] {
            std::vector<SortedPhotoWalk::Photo> found = side->walk.next(size);
            for (SortedPhotoWalk::Directory& directory : side->walk.takeDirectories()) {
              if (!directory.filesRead) side->passedOver.insert(directory.path);
              side->directories.push_back(std::move(directory));
            }
            return std::pair{std::move(found), side->walk.atEnd()};
          },
          pool);
      walked = atEnd;
      photos.assign(std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
    }
    if (rows.empty() && !read) {
      // A page costs a few milliseconds from a cold cache, more while another connection writes:
      // read on a worker's connection.
      std::vector<MediaFileState> page = co_await useLibraryOffThread(
          database,
          [folder, lastRow, batch](DatabaseService& library) {
            return library.getMediaFileStatesUnder(folder, lastRow, batch);
          },
          OffThreadLibrary{DatabaseService::Access::readOnly, nullptr, kPromptWorkPriority});
      read = page.size() < size;
      if (!page.empty()) lastRow = page.back().filePath;
      rows.assign(std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      // A library in memory is read in place: the loop turns after each page all the same.
      co_await NextTurn{};
    }
    if (photos.empty() && rows.empty()) break;

    // The store orders paths by the bytes of their names, and so does the walk.
    const QByteArray photoKey = photos.empty() ? QByteArray() : nativePath(photos.front().path);
    const QByteArray rowKey = rows.empty() ? QByteArray() : nativePath(rows.front().filePath);
    if (!photos.empty() && (rows.empty() || photoKey < rowKey)) {
      SortedPhotoWalk::Photo photo = std::move(photos.front());
      photos.pop_front();
      if (!photo.elsewhere) co_await handOn(WatcherEvent{std::move(photo.path), WatcherEventKind::modified});
    } else if (photos.empty() || rowKey < photoKey) {
      unmet.push_back(std::move(rows.front().filePath));
      rows.pop_front();
      if (unmet.size() >= size) co_await pushGone(std::exchange(unmet, {}), side, handOn, pool);
    } else {
      const SortedPhotoWalk::Photo photo = std::move(photos.front());
      const MediaFileState row = std::move(rows.front());
      photos.pop_front();
      rows.pop_front();
      if (photo.elsewhere) {
        co_await handOn(WatcherEvent{photo.path, WatcherEventKind::deleted});
      } else if (row.fileSize != photo.size || row.fileModifiedAt != photo.modifiedAt) {
        co_await handOn(WatcherEvent{photo.path, WatcherEventKind::modified});
      }
    }
  }
  co_await pushGone(std::move(unmet), side, handOn, pool);
  // No worker holds the walk now. Its list of directories goes to the caller whole; the rest is
  // freed on a worker, as large as the list.
  outcome.directories = std::move(side->directories);
  releaseOnWorker(std::move(side));
  co_return outcome;
}

}  // namespace zentu
