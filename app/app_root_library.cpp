// SPDX-License-Identifier: GPL-3.0-or-later
// The composition root's part in the library file itself: the start-up's pass over the media
// rows, the check that tells the user of a damaged library, the word that a newer version made
// it, and the repair of what other users could read in the application folder.

#include "app/app_root.h"

#include "app/screens/shell/library_damage_notice.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/inference/caption_controller.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/owner_only_files.h"
#include "app/utils/timer_source.h"
#include "app/utils/worker_outcome.h"

#include <QWidget>

#include <exception>

namespace zentu {
namespace {

// A pass with nothing to do ends within milliseconds at every start: only one that lasts is
// told, so that the status pill does not flicker.
constexpr qint64 kLibraryCheckNoticeMs = 400;

}  // namespace

// What an older version (or a copy, or a loose umask) left open to other users in the application
// folder becomes the user's alone. It reads every entry (100,000 thumbnails in a large library),
// so it runs on a worker while the start goes on.
void AppRoot::_startOwnerOnlyRepair() {
  _startJob(QStringLiteral("owner-only files"), [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const QString folder = _options.folders.appFolder();
    const OwnerOnlyRepair repair = co_await runOnWorkerRethrowing([folder] { return repairOwnerOnly(folder); });
    if (!guard) co_return;
    if (repair.changed > 0) {
      _info(kBootTag,
            QStringLiteral("made %1 file(s) and folder(s) in %2 the user's alone").arg(repair.changed).arg(folder));
    }
    if (repair.failed > 0) {
      _error(kBootTag, QStringLiteral("could not make %1 file(s) or folder(s) in %2 the user's alone")
                           .arg(repair.failed)
                           .arg(folder));
    }
  });
}

// SQLite's quick check reads the whole library (seconds at 100,000 items, longer from a cold
// disk), so it runs after the first frame, on a worker, through a read-only connection of its
// own. A damaged library is not repaired or replaced: the user is told, and decides.
void AppRoot::_startLibraryCheck() {
  const QString path = _store ? _store->path() : QString();
  if (path.isEmpty()) return;  // a library in memory
  _startJob(QStringLiteral("library check"), [this, path]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    const QStringList problems = co_await runOnWorkerRethrowing([path] { return DatabaseService::quickCheck(path); });
    if (!guard || problems.isEmpty()) co_return;
    _error(kBootTag, QStringLiteral("the library %1 is damaged (it is used as it is, unchanged): %2")
                         .arg(path, problems.join(QStringLiteral("; "))));
    if (_options.libraryDamaged) {
      _options.libraryDamaged(path);
    } else {
      showLibraryDamageNotice(_rootWidget ? _rootWidget->window() : nullptr, path);
    }
  });
}

// A library made by a newer version opens as it is (DatabaseService::madeByLaterBuild): the user
// learns why some of it may go unused, once the window is there to carry the message.
void AppRoot::_tellOfNewerLibrary() {
  if (!_store || !_store->madeByLaterBuild()) return;
  _info(kBootTag, QStringLiteral("the library %1 was made by a newer version; it is used as it is, its schema unchanged")
                      .arg(_store->path()));
  if (_options.libraryFromNewerVersion) {
    _options.libraryFromNewerVersion();
  } else {
    showNewerLibraryNotice(_rootWidget ? _rootWidget->window() : nullptr);
  }
}

// The prune and the rebase of thumbnail paths each read every media row, seconds in a large
// library: they run in one pass on a worker through a store of their own on the same file while
// this thread turns its loop, the rebase after the prune so that it never rewrites a doomed row.
// That store opens only the library this start opened: a file removed or replaced meanwhile is
// an error, never a new or migrated library. A library in memory has no second connection and
// is small: it is done here.
QCoro::Task<AppRoot::StartupRowPass> AppRoot::_pruneAndRebaseRows() {
  const QString thumbnails = _options.folders.thumbnailsFolder();
  const StartupRowPass done = co_await useLibraryOffThread(
      *_store,
      [thumbnails, hold = _options.whileRowPassRuns](DatabaseService& store) {
        if (hold) hold();
        StartupRowPass done;
        const DatabaseService::StartRowRepairs due = store.startRowRepairsDue(thumbnails);
        if (due.prune || due.rebase) {
          done.pruned = due.prune ? store.pruneOrphanMedia(thumbnails) : 0;
          done.rebased = due.rebase ? store.healThumbnailPathPrefixes(thumbnails) : 0;
          store.markStartRowRepairsDone(thumbnails);
        }
        // Rows synced in an older cloud format are sent again; finding that none was ever synced
        // reads every row of a library that has none.
        rearmCloudSyncedRows(store);
        if (!store.isFingerprintBackfillDone()) done.fingerprintsPending = store.countMediaNeedingFingerprintBackfill();
        return done;
      },
      // Queued behind the window's own reads: the window no longer waits for it.
      OffThreadLibrary{
          .access = DatabaseService::Access::readWrite, .clock = _options.clock, .priority = kBulkWorkPriority});
  co_return done;
}

// At a million items the pass takes tens of seconds, so it runs once the window is on screen,
// with the walk of the application folder's modes (which reads every thumbnail's entry) beside
// it. Meanwhile the library is used as it is:
//   - Reads and searches may still find a row the prune is about to remove (a file outside
//     every folder) or a thumbnail path of the older data folder, which then shows no picture;
//     both are as they were before the start, and right once the pass ends.
//   - The prune deletes only rows it found outside every folder, checked again against the
//     folders as they are when it deletes: a folder added meanwhile keeps its rows (its addition
//     prunes with it, and its scan writes under it), a folder removed meanwhile takes its own.
//   - The rebase rewrites a path only while the row still holds the path it read: a thumbnail
//     written meanwhile (a scan, the watcher) is never put back to the older one.
//   - The watcher, the scans and the enrichment write rows under the folders with the current
//     thumbnails folder, which the pass leaves as they are.
//   - The fingerprint backfill hashes the thumbnails the rows point to: it starts once they
//     point to where the thumbnails are (started earlier it would find none after a move of the
//     data folder and mark itself done with those rows unhashed for good), and after the prune,
//     which it would otherwise count. The device id, when nothing made it earlier, is made after
//     the prune as it always was.
//   - The one-time repairs read and rewrite the thumbnails the rows point to: they follow the
//     rebase for the same reason, and the captions' first run follows them.
//   - Rows synced in an older cloud format are marked to be sent again in the same pass. A sync
//     run meanwhile (a signed-in start with the cloud mode on) sends what is pending as before;
//     the rows it marks are sent again at the next run, as the older format's rows are.
void AppRoot::_startRowPass() {
  _checkingLibraryNoticeDue =
      _timers->startSingleShot(kLibraryCheckNoticeMs, [this] { _checkingLibrary->setValue(true); });
  _startJob(QStringLiteral("start row pass"), [this]() -> QCoro::Task<void> {
    QPointer<AppRoot> guard(this);
    std::exception_ptr failure;
    StartupRowPass rowPass;
    try {
      rowPass = co_await _pruneAndRebaseRows();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!guard) co_return;
    _checkingLibraryNoticeDue.reset();
    _checkingLibrary->setValue(false);
    // A failed pass is tried again at the next start; what needs its rows in order waits for it.
    if (!failure) {
      if (rowPass.pruned > 0) {
        _info(kBootTag, QStringLiteral("pruned %1 orphan media row(s) at boot").arg(rowPass.pruned));
      }
      _note(QStringLiteral("store.pruneOrphanMedia"));
      if (rowPass.rebased > 0) {
        _info(kBootTag, QStringLiteral("thumbnail paths: rebased %1 stale row(s) onto the current container")
                            .arg(rowPass.rebased));
      }
      (void)_store->getOrCreateDeviceId();
      _note(QStringLiteral("store.deviceId"));
      _checkFingerprintBackfill(rowPass.fingerprintsPending);
      _startFingerprintBackfill();
      if (_store->countScanFolders() > 0) _startRepairs();
    }
    // Captions for every user (the controller itself asks whether they are wanted), once the
    // repairs have claimed what they rewrite.
    _captions->refresh();
    _note(QStringLiteral("captions.refresh"));
    if (failure) std::rethrow_exception(failure);
  });
}

}  // namespace zentu
