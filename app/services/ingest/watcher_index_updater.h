// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the library in step with single changes in the scan folders while the application
// runs: each settled watcher event is applied to its one file. A created or modified photo is
// indexed again from scratch (identity, metadata, thumbnails, row, fingerprints) and, when the
// user has an account, its image embedding asked of the cloud at once; a deleted path loses its row. A folder renamed takes
// its rows along (same ids, new paths), and a private folder it carries keeps its private mark
// under the new path; a folder to rescan has its rows brought in step with its files (see
// reconcileFolder), and a private folder at, below or above it that is no longer there is announced
// (its mark stays until the user removes it). A private folder that is not there keeps its rows
// (see missing_private_folders.h); a change reported below it once it is back has it rescanned,
// so that what changed or went while it was away is found. Every event ends in one announced
// outcome; applying never fails.
//
// The updater's writes (rows deleted, inserted or moved with all that hangs on them,
// fingerprints, vectors, directory states) go to a connection of their own on a worker; the
// changes' writes that are ready at once share one transaction (WatcherWriteBatcher), each in a
// savepoint of its own, so a burst of thousands of files asks the disk to keep them a few times
// and one write that fails fails alone. The event loop's connection only reads single rows, and
// learns of each write's result when its batch ends. On a large library a delete cascades
// through the kept counts, faces and links, and another connection may hold the library: neither
// holds the event loop. A change whose write found the library busy past the wait is queued again, not lost.
// One path's changes are applied one after the other, in the order they came (a change that
// comes while the path's last one is still in its local work waits for it; several such
// changes become the last of them). A folder's moves are written in the order they came, each
// after the changes below its old or new name that were in their local work when it came, and
// before those that come after it: a delete at the old name cannot overtake the move and take
// the rows it was to carry, nor a delete at the new name come before the rows it is to take.
// A move the library refuses as busy is written again, never dropped. A change whose write waits
// for its batch leaves its place among the changes in their local work to the next one, but its
// path stays in flight (for the path's next change and for the moves) until the write has landed.
//
// The replaced row and its new row are swapped in one transaction, so a failure leaves the old
// row rather than none. Embedding requests go one at a time, in the order they were asked for;
// after the cloud asks to wait, none is sent until the wait is over.
//
// Memory stays within a budget however many changes wait (Budget). The watcher's events go
// through a queue of at most `queue` paths, applied `concurrent` at a time (and at most twice
// `batch` of them waiting for their write); a change past the budget becomes a rescan of its
// folder, so what waits beyond it is found again in the file system. At most `embedBacklog` photos wait for their embedding (the image is made only when
// its request goes out); the rows of further photos stay without one ("embedding_deferred"),
// as pending uploads, which the upload for image embeddings takes by the upload policy.

#include "app/models/api_models.h"
#include "app/models/watcher_index_event.h"
#include "app/services/ingest/directory_skipping.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/private_file_identities.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/ingest/watcher_write_batcher.h"
#include "app/utils/owner_lifetime.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace zentu {

class CheckedFile;
class Clock;
class DatabaseService;
class TimerSource;

// How much work the updater holds at once (see WatcherIndexUpdater).
struct WatcherIndexBudget {
  int queue = 1000;       // paths waiting in the queue
  int concurrent = 4;     // changes in their local work at once
  int embedBacklog = 32;  // photos waiting for their embedding, the one being sent included
  int batch = 256;        // writes in one transaction at most
  // The longest a ready write waits for changes still being read to join its batch.
  qint64 batchWaitMs = 100;
};

class WatcherIndexUpdater : public QObject {
  Q_OBJECT

 public:
  // Skip reasons.
  static inline const QString kNotIndexed = QStringLiteral("not_indexed");
  static inline const QString kPhotoAppBundle = QStringLiteral("photo_app_bundle");
  // Reached through a link into the other part of the library than its path's (see
  // RealPathParts): the folder of its own part stores it, under that folder's path.
  static inline const QString kInPrivateFolder = QStringLiteral("in_private_folder");
  // A folder renamed out of every private folder: its rows are not carried into the public part.
  // They go as for a folder moved away, and the files at the new path are indexed anew.
  static inline const QString kLeftPrivateFolder = QStringLiteral("left_private_folder");
  static inline const QString kSourceMissing = QStringLiteral("source_missing");
  // A deleted path below a private folder that is not there: its row waits for the folder.
  static inline const QString kPrivateFolderMissing = QStringLiteral("private_folder_missing");
  static inline const QString kFsError = QStringLiteral("fs_error");
  static inline const QString kNotImage = QStringLiteral("not_image");
  static inline const QString kEmptyFile = QStringLiteral("empty_file");
  static inline const QString kUnchanged = QStringLiteral("unchanged");
  static inline const QString kDecodeFailed = QStringLiteral("decode_failed");
  static inline const QString kRateLimitedDeferred = QStringLiteral("rate_limited_deferred");
  static inline const QString kEmbeddingDeferred = QStringLiteral("embedding_deferred");
  static constexpr qint64 kDefaultRetryMs = 60'000;
  using Budget = WatcherIndexBudget;

  // Sends JPEGs to the cloud for their image embeddings (ApiService::embed without identifiers).
  using Embedder = std::function<QCoro::Task<EmbedResponse>(std::vector<QByteArray> jpegs)>;

  // Every collaborator must outlive the updater; the database also the work in flight when the
  // updater is destroyed (a step already on a worker may still store what it made). Destroyed
  // mid-work (at shutdown, when the library is switched), the updater drops the rest: what it
  // had in flight ends without it, announcing nothing. `timers` time the wait of a write for its
  // batch. `hasAccount`: whether the user has an account with the cloud service, asked for each
  // photo whose row was stored; without one the embedding is not asked for (nor its image made),
  // and the stored row is the change's whole outcome. Empty: always.
  WatcherIndexUpdater(Embedder embed, DatabaseService& database, const ThumbnailService& thumbnails,
                      const Clock& clock, TimerSource& timers, Budget budget = Budget(),
                      std::function<bool()> hasAccount = {}, QObject* parent = nullptr);
  ~WatcherIndexUpdater() override;

  // Handles one settled change now; never fails. Calls may overlap. A rescan completes once
  // the changes it found were applied.
  QCoro::Task<void> apply(WatcherEvent event);
  // The watcher's road: takes the change into the queue (a move is applied at once, and what
  // waits below the folder's old name follows it) and returns.
  void enqueue(WatcherEvent event);

  // Brings the rows under `roots` in step with the files after a time without watching (the
  // application was not running, or ended without warning while changes were settling): photos
  // without a row, or whose size or modification time differ from their row's, are applied as
  // modified; rows whose file is gone are applied as deleted. Start the watcher first, so that
  // nothing changed during the catch-up is missed. Completes once all of it was applied; the
  // event loop is never held for long (see reconcileFolder).
  //
  // The files of a directory whose entries did not change since a walk last found them in step
  // with their rows are not looked at (see directory_skipping.h for what that leaves to later).
  // Every other walk of a folder (a rescan: the watcher lost changes, or cannot watch it) reads
  // every file. Each walk keeps the states of the directories it found in step.
  QCoro::Task<void> catchUp(QStringList roots);

  // Paths waiting in the queue.
  int queuedCount() const { return static_cast<int>(_order.size()); }
  // Nothing waits, nothing is being applied.
  bool isIdle() const { return _order.empty() && _active == 0 && _rescans.empty() && !_reconciling; }
  // Completes when the updater is idle.
  QCoro::Task<void> idle();

 Q_SIGNALS:
  void indexed(const WatcherIndexEvent& event);
  // Photos were left without an embedding ("embedding_deferred") since the last time; told once
  // the updater is idle again.
  void embeddingsDeferred();

 private:
  // A queued change's place among those in their local work. handOff: its local work is done
  // and its write waits for its batch, so the place goes to the next change while the path stays
  // in flight. release: the change is done with its path. Both do nothing for a change applied
  // outside the queue.
  struct Slot {
    std::function<void()> handOff;
    std::function<void()> release;
  };

  // Coroutines waiting for a change of the updater's state, resumed on a later turn of the
  // event loop, each once however many changes came meanwhile (a signal awaited with qCoro
  // would resume it once per emission, the second time in a frame that may be gone).
  struct Waiters {
    std::vector<std::coroutine_handle<>> waiting;
    bool wakePosted = false;
  };
  struct WaitAwaiter {
    Waiters& waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiters.waiting.push_back(handle); }
    void await_resume() const noexcept {}
  };
  static WaitAwaiter _waitOn(Waiters& waiters) { return WaitAwaiter{waiters}; }
  void _wakeLater(Waiters& waiters);

  QCoro::Task<void> _apply(WatcherEvent event, Slot slot);
  QCoro::Task<void> _handleDelete(QString path, Slot slot);
  QCoro::Task<void> _handleUpsert(QString path, Slot slot);
  QCoro::Task<void> _handleMove(QString from, QString to);
  QCoro::Task<void> _writeMove(QString from, QString to);
  bool _changesInFlightUnder(const QString& source, const QString& target) const;
  // The path lies below the old or new name of a move not yet written.
  bool _waitsForMove(const QString& path) const;
  // A row deleted on the worker, as its caller needs it afterwards.
  struct RemovedRow {
    QString filePath;
    QString fileHash;
    bool framesUnused = false;  // a video's frames, which no other row shares
  };
  QCoro::Task<void> _deleteUnusedFrames(RemovedRow removed);
  // Waits for the request in flight to end, then makes the upload image and sends it. None:
  // no image could be made (`noImage` set), or the rate-limit window is open.
  // The source is the checked file: when the display thumbnail cannot be read, the image is made
  // from the file that was checked, not from whatever has its name by then.
  QCoro::Task<std::optional<EmbedResponse>> _embedInTurn(QString displayPath, std::shared_ptr<const CheckedFile> source,
                                                         QString path, bool* noImage);
  // A write in the next batch of the updater's (see WatcherWriteBatcher).
  template <typename Work>
  auto _written(Work work, WatcherWriteBatcher::Coming coming = {}) {
    return _lifetime.whileAlive(_writes.write(std::move(work), std::move(coming)));
  }
  void _emit(WatcherIndexEvent event);
  // The path's row, new or in place of an older one, is stored and the change is done.
  void _emitStored(const QString& path, qint64 mediaId, bool replaced);

  void _enqueueFile(WatcherEvent event);
  QCoro::Task<void> _enqueueWhenRoom(WatcherEvent event);
  void _pump();
  void _start(WatcherEvent event, bool takesSlot);
  void _ended();
  // Wakes what waits for room or for the end; tells of deferred embeddings once idle.
  void _progress();
  // A catch-up's walk may pass over unchanged directories; a rescan's reads every file.
  void _addRescan(const QString& folder, bool catchUp = false);
  // A change below a private folder: what is private by identity is collected again.
  void _notePrivateChange(const WatcherEvent& event, const std::vector<ScanFolder>& folders);
  // A private file met under a new name may have another in a public folder, whose row must go.
  void _rescanPublicFolders(const std::vector<ScanFolder>& folders);
  QCoro::Task<void> _reconcileWaiting();
  QCoro::Task<void> _reconcile(QString folder, bool catchUp);
  // A watcher's report: the kept states of the directories it concerns go (soon, in one write),
  // so that a change still waiting when the program ends is looked for at the next start.
  void _touch(const WatcherEvent& event);
  void _postForget();
  QCoro::Task<void> _forgetTouched();
  QCoro::Task<void> _tellMissingPrivateFolders(QString folder);
  // A report below a private folder found missing before: it is back, and is rescanned.
  void _noteReturn(const WatcherEvent& event);

  Embedder _embed;
  std::function<bool()> _hasAccount;
  DatabaseService& _database;
  // A copy of the caller's service whose work goes ahead of a scan's on the shared pool.
  const ThumbnailService _thumbnails;
  const Clock& _clock;
  const Budget _budget;
  // Shared with the extraction in flight, which may end after the updater.
  std::shared_ptr<const MetadataService> _metadata;
  // Its own, with a pool of its own: hashing a changed file never queues behind a scan's.
  ScannerService _scanner;
  std::optional<qint64> _rateLimitedUntilMs;
  bool _embedInFlight = false;
  Waiters _embedWaiters;  // for the one embedding request in flight to end
  int _embedBacklog = 0;
  bool _deferredSinceIdle = false;

  // The queue: paths in arrival order, each with the last kind reported for it.
  std::deque<QString> _order;
  QHash<QString, WatcherEventKind> _queued;
  int _running = 0;  // queued changes in their local work (the rest waits for the cloud)
  int _writing = 0;  // queued changes whose write waits for its batch or is being written
  int _active = 0;   // queued changes and moves not ended yet
  bool _pumping = false;
  bool _pumpAgain = false;
  // Paths in their local work, and those a move renamed meanwhile (old path -> new path): they
  // are applied again under the new name once that work ends.
  QHash<QString, int> _inFlight;
  QHash<QString, QString> _renamedInFlight;
  // Moves not yet written, in the order they came; the first is the one being written.
  struct PendingMove {
    quint64 turn = 0;
    QString source;
    QString target;
  };
  std::deque<PendingMove> _moves;
  quint64 _lastMoveTurn = 0;
  // What lies below the private folders, by identity: collected again after a change there.
  // Shared with the workers that judge a file.
  std::shared_ptr<PrivateIdentityCache> _privateIdentities = std::make_shared<PrivateIdentityCache>();
  // Private folders found missing, whose rows were kept for them (clean paths).
  QSet<QString> _missingPrivateFolders;
  // Folders to rescan, none below another; the one being rescanned.
  std::deque<QString> _rescans;
  QSet<QString> _catchUps;  // those of them whose walk may pass over unchanged directories
  bool _reconciling = false;
  QString _reconcilingFolder;
  Waiters _progressWaiters;  // for room in the queue, or for the end of the work
  // Directories reported on, whose states are still to go: each one, and whole trees.
  QSet<QString> _touchedDirectories;
  QSet<QString> _touchedTrees;
  bool _forgetPosted = false;
  // Reported on since the walk in progress began: it does not keep their states.
  DirectoriesTouched _touchedDuringWalk;
  WatcherWriteBatcher _writes;
  // Last: it ends first, before anything its coroutines could still reach.
  OwnerLifetime _lifetime;
};

}  // namespace zentu
