// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/watcher_index_updater.h"

#include "app/models/embedding_record.h"
#include "app/utils/api_exception.h"
#include "app/services/ingest/directory_skipping.h"
#include "app/services/ingest/file_status.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/folder_paths.h"
#include "app/services/ingest/folder_reconciliation.h"
#include "app/services/ingest/missing_private_folders.h"
#include "app/services/ingest/photo_app_bundles.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/real_path_parts.h"
#include "app/services/library/library_busy.h"
#include "app/utils/native_path.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/worker_outcome.h"
#include "app/utils/worker_pool.h"

#include <QThreadPool>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace zentu {
namespace {

const QString kWatcherUpdaterTag = QStringLiteral("watcher-updater");

// Photos, rows and directories a reconciliation takes at a time: a page of rows is a
// millisecond or two of the event loop, and fewer hops to a worker shorten a catch-up that
// passes over most directories.
constexpr int kReconcileBatch = 1024;

// The updater's writes that run transactions of their own (the directory states') go to a
// connection of their own on a worker: a write may wait for another connection's, and that does
// not hold the event loop. The changes' writes go in batches (WatcherIndexUpdater::_written).
template <typename Work>
auto written(DatabaseService& database, Work work) {
  return useLibraryOffThread(database, std::move(work),
                             OffThreadLibrary{DatabaseService::Access::readWrite, nullptr, kPromptWorkPriority});
}

// A video's frames are named by its file hash and shared with any other row of the same
// content: they go with the last such row (asked after the row's delete, in its transaction).
bool framesUnused(DatabaseService& library, const MediaItem& deleted) {
  if (deleted.mediaType != QLatin1String("video")) return false;
  const auto rows = library.getMediaIdsByHashes({deleted.fileHash});
  const auto found = rows.find(deleted.fileHash);
  return found == rows.end() || found->second.empty();
}

// The private folders a renamed folder carries along (itself or one inside it): as stored, with
// their new paths. And whether the rename takes photos out of every private folder.
struct PrivacyAfterMove {
  std::vector<std::pair<ScanFolder, QString>> carried;
  bool leavesPrivatePart = false;
};

PrivacyAfterMove privacyAfterMove(const std::vector<ScanFolder>& folders, const QString& source, const QString& target) {
  PrivacyAfterMove after;
  bool wasPrivate = false;
  bool isPrivate = false;
  for (const ScanFolder& folder : folders) {
    if (!folder.isPrivate) continue;
    const QString path = ScannerService::_absoluteCleanPath(folder.path);
    if (isUnderOrAt(path, source)) {
      const QString moved = path == source ? target : *renamedPath(path, source, target);
      after.carried.emplace_back(folder, moved);
      isPrivate = isPrivate || isUnderOrAt(target, moved);
    } else {
      wasPrivate = wasPrivate || isUnderOrAt(source, path);
      isPrivate = isPrivate || isUnderOrAt(target, path);
    }
  }
  after.leavesPrivatePart = wasPrivate && !isPrivate;
  return after;
}

bool liesInPrivateFolder(const QString& path, const std::vector<ScanFolder>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&path](const ScanFolder& folder) {
    return folder.isPrivate && isUnderOrAt(path, ScannerService::_absoluteCleanPath(folder.path));
  });
}

// Where a file stands before it is read: gone, reached through a link into the other part of
// the library (private or public), or to be indexed.
enum class FileReach { missing, belongsElsewhere, indexable };

FileReach fileReach(const QString& path, const std::vector<ScanFolder>& folders, PrivateIdentityCache& identities) {
  FileStatusError statusError;
  if (!readFileStatus(path, &statusError) && statusError.isMissing()) return FileReach::missing;
  return RealPathParts::resolve(folders, &identities).belongsElsewhere(path) ? FileReach::belongsElsewhere
                                                                            : FileReach::indexable;
}

// The same judgement of the file as it was read: its identity from the open file, which a name
// swapped in since the first look cannot change.
bool readFileBelongsElsewhere(const QString& path, FileId read, const std::vector<ScanFolder>& folders,
                              PrivateIdentityCache& identities) {
  const QString realPath = realPathOf(nativePath(path)).value_or(QString());
  return RealPathParts::resolve(folders, &identities).belongsElsewhere(path, realPath, read);
}

}  // namespace

WatcherIndexUpdater::WatcherIndexUpdater(Embedder embed, DatabaseService& database, const ThumbnailService& thumbnails,
                                         const Clock& clock, TimerSource& timers, Budget budget,
                                         std::function<bool()> hasAccount, QObject* parent)
    : QObject(parent),
      _embed(std::move(embed)),
      _hasAccount(std::move(hasAccount)),
      _database(database),
      _thumbnails(thumbnails.withWorkerPriority(kPromptWorkPriority)),
      _clock(clock),
      _budget(budget),
      _metadata(std::make_shared<const MetadataService>(nullptr, kPromptWorkPriority)),
      _writes(database, timers, {.batch = budget.batch, .waitMs = budget.batchWaitMs}) {}

WatcherIndexUpdater::~WatcherIndexUpdater() = default;

void WatcherIndexUpdater::_emit(WatcherIndexEvent event) { Q_EMIT indexed(event); }

void WatcherIndexUpdater::_emitStored(const QString& path, qint64 mediaId, bool replaced) {
  if (replaced) {
    _emit(WatcherIndexUpdated{path, mediaId});
  } else {
    _emit(WatcherIndexAdded{path, mediaId});
  }
}

QCoro::Task<void> WatcherIndexUpdater::apply(WatcherEvent event) {
  _touch(event);
  co_await _apply(std::move(event), {});
}

QCoro::Task<void> WatcherIndexUpdater::_apply(WatcherEvent event, Slot slot) {
  logInfo(kWatcherUpdaterTag, QStringLiteral("apply ") + kindName(event.kind) + QStringLiteral(": ") + event.path);
  std::exception_ptr failure;
  try {
    switch (event.kind) {
      case WatcherEventKind::deleted:
        co_await _handleDelete(event.path, slot);
        break;
      case WatcherEventKind::created:
      case WatcherEventKind::modified:
        co_await _handleUpsert(event.path, slot);
        break;
      case WatcherEventKind::moved:
        co_await _handleMove(event.from, event.path);
        break;
      case WatcherEventKind::rescan:
        _addRescan(ScannerService::_absoluteCleanPath(event.path));
        co_await idle();
        break;
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const QString error = errorText(failure);
  const bool fileChange = event.kind == WatcherEventKind::created || event.kind == WatcherEventKind::modified ||
                          event.kind == WatcherEventKind::deleted;
  if (fileChange && libraryWasBusy(failure)) {
    logInfo(kWatcherUpdaterTag, QStringLiteral("library busy, again later: ") + event.path);
    // Queued behind the change in flight for the path: it starts once that one has ended. A
    // later change of the path already queued stands for it; renamed meanwhile, the path's
    // change is taken to its new name once this one ends.
    if (!_queued.contains(event.path) && !_renamedInFlight.contains(ScannerService::_absoluteCleanPath(event.path))) {
      _enqueueFile(std::move(event));
    }
    co_return;
  }
  logError(kWatcherUpdaterTag, QStringLiteral("FAILED ") + event.path + QStringLiteral(" err=") + error);
  _emit(WatcherIndexFailed{event.path, error});
}

QCoro::Task<void> WatcherIndexUpdater::_handleDelete(QString path, Slot slot) {
  // Rows hold the clean absolute form of the path (as the scanner reads it); the host's report
  // is brought to that form, so a root given with a trailing "/" or a "." still finds its rows.
  const QString rowPath = ScannerService::_absoluteCleanPath(path);
  // A file gone with its private folder (moved away, a drive not mounted): its row waits for
  // the folder, with all that hangs on it.
  if (const QStringList privateFolders = MissingPrivateFolders::concerning(rowPath, _database.listScanFolders());
      !privateFolders.isEmpty()) {
    const MissingPrivateFolders missing = co_await _lifetime.whileAlive(runOnWorkerRethrowing(
        [privateFolders] { return MissingPrivateFolders::lookUp(privateFolders); }, kPromptWorkPriority));
    if (missing.hold(rowPath)) {
      for (const QString& folder : missing.cleanPaths()) _missingPrivateFolders.insert(folder);
      _emit(WatcherIndexSkipped{path, kPrivateFolderMissing});
      co_return;
    }
  }
  auto writing = _written([rowPath](DatabaseService& library) -> std::optional<RemovedRow> {
    const std::optional<MediaItem> row = library.getMediaByPath(rowPath);
    if (!row || !row->id) return std::nullopt;
    library.deleteMedia(*row->id);
    return RemovedRow{row->filePath, row->fileHash, framesUnused(library, *row)};
  });
  if (slot.handOff) slot.handOff();
  const std::optional<RemovedRow> removed = co_await std::move(writing);
  if (!removed) {
    _emit(WatcherIndexSkipped{path, kNotIndexed});
    co_return;
  }
  co_await _deleteUnusedFrames(*removed);
  _emit(WatcherIndexRemoved{path, removed->fileHash});
}

QCoro::Task<void> WatcherIndexUpdater::_deleteUnusedFrames(RemovedRow removed) {
  if (!removed.framesUnused) co_return;
  try {
    co_await _lifetime.whileAlive(_thumbnails.deleteFrameThumbnails(removed.fileHash));
  } catch (const OwnerGone&) {
    throw;
  } catch (const std::exception& error) {
    logError(kWatcherUpdaterTag, QStringLiteral("frame cleanup failed for ") + removed.fileHash + QStringLiteral(": ") +
                                     QString::fromUtf8(error.what()));
  }
}

QCoro::Task<void> WatcherIndexUpdater::_handleMove(QString from, QString to) {
  const QString source = ScannerService::_absoluteCleanPath(from);
  const QString target = ScannerService::_absoluteCleanPath(to);
  // What waits below the old name waits below the new one; what is being applied there is
  // applied again once it ends, under the new name.
  std::deque<QString> order;
  for (QString& path : _order) {
    if (const std::optional<QString> renamed = renamedPath(ScannerService::_absoluteCleanPath(path), source, target)) {
      const WatcherEventKind kind = _queued.take(path);
      if (_queued.contains(*renamed)) continue;
      _queued.insert(*renamed, kind);
      order.push_back(*renamed);
    } else {
      order.push_back(std::move(path));
    }
  }
  _order = std::move(order);
  for (auto it = _inFlight.cbegin(); it != _inFlight.cend(); ++it) {
    if (const std::optional<QString> renamed = renamedPath(it.key(), source, target)) {
      _renamedInFlight.insert(it.key(), *renamed);
    }
  }
  for (QString& folder : _rescans) {
    // Renamed, a catch-up's folder is walked whole: the states it would pass over by are not
    // yet stored under its new name.
    if (isUnderOrAt(folder, source)) _catchUps.remove(folder);
    if (folder == source) folder = target;
    if (const std::optional<QString> renamed = renamedPath(folder, source, target)) folder = *renamed;
  }
  if (_reconciling && isUnderOrAt(_reconcilingFolder, source)) {
    _addRescan(_reconcilingFolder == source ? target : *renamedPath(_reconcilingFolder, source, target));
  }

  // Written after the moves before it and the changes below either name in their local work,
  // and before the changes below either name that come meanwhile (see _waitsForMove).
  const quint64 turn = ++_lastMoveTurn;
  _moves.push_back(PendingMove{turn, source, target});
  while (_moves.front().turn != turn || _changesInFlightUnder(source, target)) co_await _waitOn(_progressWaiters);
  std::exception_ptr failure;
  try {
    co_await _writeMove(from, to);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  _moves.pop_front();
  _pump();
  if (failure) std::rethrow_exception(failure);
}

bool WatcherIndexUpdater::_changesInFlightUnder(const QString& source, const QString& target) const {
  for (auto it = _inFlight.cbegin(); it != _inFlight.cend(); ++it) {
    if (isUnderOrAt(it.key(), source) || isUnderOrAt(it.key(), target)) return true;
  }
  return false;
}

bool WatcherIndexUpdater::_waitsForMove(const QString& path) const {
  return std::any_of(_moves.cbegin(), _moves.cend(), [&](const PendingMove& move) {
    return isUnderOrAt(path, move.source) || isUnderOrAt(path, move.target);
  });
}

QCoro::Task<void> WatcherIndexUpdater::_writeMove(QString from, QString to) {
  const QString source = ScannerService::_absoluteCleanPath(from);
  const QString target = ScannerService::_absoluteCleanPath(to);
  const PrivacyAfterMove privacy = privacyAfterMove(_database.listScanFolders(), source, target);
  if (privacy.leavesPrivatePart) {
    // Nothing of a private folder becomes public by a rename: its rows (and what hangs on them)
    // go as for a folder moved away, and the files come in anew at their public place. The
    // rescans are asked first: a busy library that refuses the states' write does not lose them.
    _addRescan(source);
    _addRescan(target);
    co_await _lifetime.whileAlive(written(_database, [source, target](DatabaseService& library) {
      library.forgetDirectoryStatesUnder({source, target});
    }));
    _emit(WatcherIndexSkipped{to, kLeftPrivateFolder});
    co_return;
  }

  // Rows below the new name can only be stale ones: a folder is renamed onto an empty one or
  // none. They go first, and the move in the same transaction; a private folder it carries
  // keeps its rows private under its new path.
  struct MoveOutcome {
    std::vector<RemovedRow> stale;
    qint64 moved = 0;
  };
  const auto write = [source, target, carried = privacy.carried](DatabaseService& library) {
    MoveOutcome outcome;
    for (const MediaItem& row : library.getMediaUnderFolder(target)) {
      library.deleteMedia(*row.id);
      outcome.stale.push_back(RemovedRow{row.filePath, row.fileHash, false});
      outcome.stale.back().framesUnused = framesUnused(library, row);
    }
    outcome.moved = library.moveMediaUnderFolder(source, target);
    library.moveDirectoryStatesUnder(source, target);
    for (const auto& [folder, path] : carried) library.setScanFolderPath(*folder.id, path);
    return outcome;
  };
  // A move is never dropped, nor is its place taken: refused by a busy library, it is written
  // again until it lands, and what waits for it waits on.
  std::optional<MoveOutcome> landed;
  while (!landed) {
    std::exception_ptr failure;
    try {
      MoveOutcome outcome = co_await _written(write);
      landed = std::move(outcome);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && !libraryWasBusy(failure)) std::rethrow_exception(failure);
    if (failure) logInfo(kWatcherUpdaterTag, QStringLiteral("library busy, move again: ") + to);
  }
  const MoveOutcome& outcome = *landed;
  for (const RemovedRow& row : outcome.stale) {
    co_await _deleteUnusedFrames(row);
    _emit(WatcherIndexRemoved{row.filePath, row.fileHash});
  }
  for (const auto& [folder, path] : privacy.carried) _emit(WatcherIndexPrivateFolderMoved{path, folder.path});
  _emit(WatcherIndexMoved{to, from, outcome.moved});
}

QCoro::Task<void> WatcherIndexUpdater::_handleUpsert(QString path, Slot slot) {
  // A batch of writes waits for this change's row, within its wait, while the file is read (not
  // while its vector is asked of the cloud, whose pace is not the disk's).
  WatcherWriteBatcher::Coming coming = _writes.coming();
  if (isInsidePhotoAppBundle(path)) {
    _emit(WatcherIndexSkipped{path, kPhotoAppBundle});
    co_return;
  }
  // The disk is asked on a worker: a slow or hung one must not hold the event loop.
  const std::vector<ScanFolder> folders = _database.listScanFolders();
  const FileReach reach = co_await _lifetime.whileAlive(runOnWorkerRethrowing(
      [path, folders, identities = _privateIdentities] { return fileReach(path, folders, *identities); },
      kPromptWorkPriority));
  if (reach == FileReach::missing) {
    _emit(WatcherIndexSkipped{path, kSourceMissing});
    co_return;
  }
  if (reach == FileReach::belongsElsewhere) {
    _emit(WatcherIndexSkipped{path, kInPrivateFolder});
    co_return;
  }

  std::optional<QString> scanError;
  std::optional<ScannedFile> scanned = co_await _lifetime.whileAlive(
      _scanner.scanFile(path, [&scanError](const QString&, const QString& error) { scanError = error; }));
  if (!scanned) {
    if (scanError) {
      logError(kWatcherUpdaterTag, QStringLiteral("scan FS error ") + path + QStringLiteral(" err=") + *scanError);
      _emit(WatcherIndexSkipped{path, kFsError});
      co_return;
    }
    const std::pair<std::optional<FileStatus>, FileStatusError> statusRead = co_await _lifetime.whileAlive(
        runOnWorkerRethrowing(
            [path] {
              FileStatusError error;
              std::optional<FileStatus> status = readFileStatus(path, &error);
              return std::pair{std::move(status), std::move(error)};
            },
            kPromptWorkPriority));
    const auto& [status, error] = statusRead;
    if (!status) {
      logError(kWatcherUpdaterTag, QStringLiteral("stat error ") + path + QStringLiteral(" err=") + error.message);
      _emit(WatcherIndexSkipped{path, kFsError});
      co_return;
    }
    _emit(WatcherIndexSkipped{path, status->size != 0 ? kNotImage : kEmptyFile});
    co_return;
  }

  const bool readElsewhere = co_await _lifetime.whileAlive(runOnWorkerRethrowing(
      [path, read = scanned->fileId, folders, identities = _privateIdentities] {
        return readFileBelongsElsewhere(path, read, folders, *identities);
      },
      kPromptWorkPriority));
  if (readElsewhere) {
    _emit(WatcherIndexSkipped{path, kInPrivateFolder});
    co_return;
  }

  const std::optional<MediaItem> known = _database.getMediaByPath(scanned->readPath);
  // A new name of a file of several names, in a private folder: another of its names may hold a
  // public row.
  if (!known && scanned->linkCount > 1 && liesInPrivateFolder(scanned->readPath, folders)) _rescanPublicFolders(folders);
  if (known && known->fileHash == scanned->fileHash) {
    _emit(WatcherIndexSkipped{path, kUnchanged});
    co_return;
  }

  // This frame keeps the metadata service until the extraction's last step, the updater or not.
  const std::shared_ptr<const MetadataService> metadataService = _metadata;
  // Both read the file that was judged above, through its open descriptor: a name swapped since
  // could lead to another file.
  const PhotoMetadata metadata = co_await _lifetime.whileAlive(metadataService->extract(scanned->opened));
  std::optional<ThumbnailResult> thumbnail =
      co_await _lifetime.whileAlive(_thumbnails.process(scanned->opened, scanned->fileHash));
  if (!thumbnail) {
    // The old row, if any, stays as it was.
    _emit(WatcherIndexSkipped{path, kDecodeFailed});
    co_return;
  }

  const qint64 now = _clock.nowSeconds();
  MediaItem item;
  item.filePath = scanned->readPath;
  item.fileHash = scanned->fileHash;
  item.mediaType = scanned->mediaType;
  item.thumbnailPath = thumbnail->displayPath;
  item.indexedAt = now;
  item.metadata = PipelineService::_combineMetadata(metadata, *scanned, *thumbnail);
  item.cloudSynced = 0;
  item.source = QStringLiteral("file");
  item.videoPosterOnly = 0;
  item.rotationCorrection = 0;

  const MediaFingerprint fingerprint =
      co_await _lifetime.whileAlive(computeMediaFingerprint(item.metadata.cameraMake, item.metadata.cameraModel,
                                                            item.metadata.dateTaken, item.thumbnailPath,
                                                            kPromptWorkPriority));
  // The row at the path is looked up again here: another change of the same file may have
  // written one since the look-up above. Old and new rows are swapped together with the new
  // row's fingerprints, so a failed insert leaves the old row in place.
  struct Stored {
    qint64 id = 0;
    bool replaced = false;
  };
  auto writing = _written(
      [item, fingerprint](DatabaseService& library) {
        Stored stored;
        if (const std::optional<MediaItem> current = library.getMediaByPath(item.filePath); current && current->id) {
          library.deleteMedia(*current->id);
          stored.replaced = true;
        }
        stored.id = library.insertMedia(item);
        library.setMediaFingerprint(stored.id, fingerprint.exifKey, fingerprint.phash);
        return stored;
      },
      std::move(coming));
  if (slot.handOff) slot.handOff();
  const Stored stored = co_await std::move(writing);
  const qint64 newId = stored.id;
  const bool replaced = stored.replaced;
  _emit(WatcherIndexProgress{path});

  // Signed out, the embedding is the cloud's part that does not apply: nothing fails.
  if (_hasAccount && !_hasAccount()) {
    _emitStored(path, newId, replaced);
    co_return;
  }
  if (_embedBacklog >= _budget.embedBacklog) {
    // Left to the upload for image embeddings, which finds the row by its missing vector.
    _deferredSinceIdle = true;
    _emit(WatcherIndexSkipped{path, kEmbeddingDeferred});
    co_return;
  }
  ++_embedBacklog;
  // The local work is done: the queue goes on at its own pace, not at the cloud's. Only the
  // paths and the open file wait with the photo (its pictures are read again when its turn comes).
  const QString displayPath = thumbnail->displayPath;
  thumbnail.reset();
  if (slot.release) slot.release();
  std::optional<EmbedResponse> answer;
  bool noImage = false;
  std::exception_ptr embedFailure;
  try {
    answer = co_await _embedInTurn(displayPath, scanned->opened, path, &noImage);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    embedFailure = std::current_exception();
  }
  --_embedBacklog;
  if (embedFailure) {
    try {
      std::rethrow_exception(embedFailure);
    } catch (const std::exception& error) {
      _emit(WatcherIndexFailed{path, QString::fromUtf8(error.what())});
      co_return;
    }
  }
  if (noImage) {
    _emit(WatcherIndexSkipped{path, kDecodeFailed});
    co_return;
  }
  if (!answer) {
    _emit(WatcherIndexSkipped{path, kRateLimitedDeferred});
    co_return;
  }
  if (answer->embeddings.empty()) {
    _emit(WatcherIndexFailed{path, QStringLiteral("embed returned 0 vectors")});
    co_return;
  }
  EmbeddingRecord record;
  record.mediaId = newId;
  record.modelId = answer->modelId;
  record.timestampMs = 0;
  record.vector = answer->embeddings.front();
  record.createdAt = now;
  // Another change of the same file may have replaced the new row while this one waited (its row
  // then holds this content or newer): this change has nothing left to do.
  const bool current = co_await _written([record](DatabaseService& library) {
    const bool current = library.getMediaById(record.mediaId).has_value();
    if (current) library.upsertEmbedding(record);
    return current;
  });
  if (!current) {
    _emit(WatcherIndexSkipped{path, kUnchanged});
    co_return;
  }
  _emitStored(path, newId, replaced);
}

QCoro::Task<std::optional<EmbedResponse>> WatcherIndexUpdater::_embedInTurn(QString displayPath,
                                                                            std::shared_ptr<const CheckedFile> source,
                                                                            QString path, bool* noImage) {
  // One request in flight; waiters are woken in the order they began to wait, and a failed
  // request frees the slot like a successful one.
  while (_embedInFlight) co_await _waitOn(_embedWaiters);
  _embedInFlight = true;
  const auto release = [this] {
    _embedInFlight = false;
    _wakeLater(_embedWaiters);
  };
  // Made now rather than before the wait: only the image being sent is held.
  std::optional<QByteArray> upload;
  try {
    upload = co_await _lifetime.whileAlive(_thumbnails.regenerateUploadJpeg(displayPath, std::move(source)));
  } catch (const std::exception& error) {
    logError(kWatcherUpdaterTag, QStringLiteral("regen failed ") + path + QStringLiteral(" err=") + QString::fromUtf8(error.what()));
    upload.reset();
  }
  if (!upload) {
    *noImage = true;
    release();
    co_return std::nullopt;
  }
  if (_rateLimitedUntilMs && _clock.nowMs() < *_rateLimitedUntilMs) {
    release();
    co_return std::nullopt;
  }
  std::exception_ptr failure;
  std::optional<EmbedResponse> answer;
  try {
    EmbedResponse response = co_await _lifetime.whileAlive(_embed(std::vector<QByteArray>{std::move(*upload)}));
    answer = std::move(response);
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiRateLimitException& limit) {
    const qint64 waitMs = limit.retryAfter() ? qint64(limit.retryAfter()->count()) * 1000 : kDefaultRetryMs;
    _rateLimitedUntilMs = _clock.nowMs() + waitMs;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  release();
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

QCoro::Task<void> WatcherIndexUpdater::catchUp(QStringList roots) {
  for (const QString& root : roots) _addRescan(ScannerService::_absoluteCleanPath(root), true);
  co_await idle();
}

QCoro::Task<void> WatcherIndexUpdater::idle() {
  while (!isIdle()) co_await _waitOn(_progressWaiters);
}

// ---- the queue

void WatcherIndexUpdater::enqueue(WatcherEvent event) {
  _touch(event);
  switch (event.kind) {
    case WatcherEventKind::created:
    case WatcherEventKind::modified:
    case WatcherEventKind::deleted:
      _enqueueFile(std::move(event));
      break;
    case WatcherEventKind::moved:
      // Its renaming of what waits runs now, before any later change is taken.
      _start(std::move(event), false);
      break;
    case WatcherEventKind::rescan:
      _addRescan(ScannerService::_absoluteCleanPath(event.path));
      break;
  }
}

void WatcherIndexUpdater::_enqueueFile(WatcherEvent event) {
  if (const auto queued = _queued.find(event.path); queued != _queued.end()) {
    *queued = event.kind;  // the last kind reported wins, at the place of the first
    return;
  }
  if (_order.size() >= static_cast<size_t>(_budget.queue)) {
    // Past the budget the folder stands for the change: found again by its rescan.
    _addRescan(folderOf(ScannerService::_absoluteCleanPath(event.path)));
    return;
  }
  _queued.insert(event.path, event.kind);
  _order.push_back(std::move(event.path));
  _pump();
}

QCoro::Task<void> WatcherIndexUpdater::_enqueueWhenRoom(WatcherEvent event) {
  while (_order.size() >= static_cast<size_t>(_budget.queue) && !_queued.contains(event.path)) {
    co_await _waitOn(_progressWaiters);
  }
  _enqueueFile(std::move(event));
}

void WatcherIndexUpdater::_pump() {
  // Changes that end at once (a file already gone) end inside _start and pump again: that
  // comes back here as a further round, not as a deeper call.
  if (_pumping) {
    _pumpAgain = true;
    return;
  }
  _pumping = true;
  do {
    _pumpAgain = false;
    // A path whose change is still in its local work waits for it, so that the writes for one
    // path land in the order of its changes (a delete, then a re-add, ends with the row); one
    // below a folder's old or new name waits for the folder's move to be written.
    // Changes whose write waits for its batch take no place among those in their local work,
    // but a batch's worth or two of them at most wait.
    for (std::size_t i = 0; _running < _budget.concurrent && _writing < 2 * _budget.batch && i < _order.size();) {
      const QString clean = ScannerService::_absoluteCleanPath(_order[i]);
      if (_inFlight.contains(clean) || _waitsForMove(clean)) {
        ++i;
        continue;
      }
      QString path = std::move(_order[i]);
      _order.erase(_order.begin() + static_cast<std::ptrdiff_t>(i));
      const WatcherEventKind kind = _queued.take(path);
      _start(WatcherEvent{std::move(path), kind}, true);
    }
  } while (_pumpAgain);
  _pumping = false;
  _progress();
}

void WatcherIndexUpdater::_start(WatcherEvent event, bool takesSlot) {
  ++_active;
  const QString path = ScannerService::_absoluteCleanPath(event.path);
  if (takesSlot) {
    ++_running;
    ++_inFlight[path];
  }
  // Where the change stands in the queue's counts: in its local work, or waiting for its write.
  enum class Place { none, working, writing };
  auto place = std::make_shared<Place>(takesSlot ? Place::working : Place::none);
  Slot slot;
  slot.handOff = [this, place] {
    if (*place != Place::working) return;
    *place = Place::writing;
    --_running;
    ++_writing;
    _pump();
  };
  slot.release = [this, place, path, kind = event.kind] {
    if (*place == Place::none) return;
    --(*place == Place::working ? _running : _writing);
    *place = Place::none;
    if (--_inFlight[path] == 0) _inFlight.remove(path);
    if (const auto renamed = _renamedInFlight.find(path); renamed != _renamedInFlight.end()) {
      // Renamed while it was applied: the move, written after it, carried what it wrote; the
      // change is applied again under the new name, where its file is now (it may have read
      // none under the old one).
      const QString newPath = *renamed;
      _renamedInFlight.erase(renamed);
      _enqueueFile(WatcherEvent{newPath, kind});
    }
    _pump();
  };
  [](WatcherIndexUpdater* self, WatcherEvent event, Slot slot) -> QCoro::Task<void> {
    co_await self->_apply(std::move(event), slot);
    slot.release();
    self->_ended();
  }(this, std::move(event), std::move(slot));
}

void WatcherIndexUpdater::_ended() {
  --_active;
  _progress();
}

void WatcherIndexUpdater::_progress() {
  if (isIdle() && _deferredSinceIdle) {
    _deferredSinceIdle = false;
    Q_EMIT embeddingsDeferred();
  }
  _wakeLater(_progressWaiters);
}

void WatcherIndexUpdater::_wakeLater(Waiters& waiters) {
  if (waiters.waiting.empty() || waiters.wakePosted) return;
  waiters.wakePosted = true;
  QMetaObject::invokeMethod(
      this,
      [&waiters] {
        waiters.wakePosted = false;
        for (const std::coroutine_handle<> waiting : std::exchange(waiters.waiting, {})) waiting.resume();
      },
      Qt::QueuedConnection);
}

// ---- rescans

void WatcherIndexUpdater::_addRescan(const QString& folder, bool catchUp) {
  for (const QString& waiting : _rescans) {
    if (!isUnderOrAt(folder, waiting)) continue;
    // A rescan within a catch-up's folder makes it read every file.
    if (!catchUp) _catchUps.remove(waiting);
    return;
  }
  bool coversRescan = false;
  std::erase_if(_rescans, [&](const QString& waiting) {
    if (!isUnderOrAt(waiting, folder)) return false;
    coversRescan = coversRescan || !_catchUps.remove(waiting);
    return true;
  });
  _rescans.push_back(folder);
  if (catchUp && !coversRescan) _catchUps.insert(folder);
  if (!_reconciling) (void)_reconcileWaiting();
}

void WatcherIndexUpdater::_notePrivateChange(const WatcherEvent& event, const std::vector<ScanFolder>& folders) {
  // Below a private folder, or a folder that holds one (moved or deleted with it).
  const auto touches = [&folders](const QString& reported) {
    if (reported.isEmpty()) return false;
    const QString path = ScannerService::_absoluteCleanPath(reported);
    return std::any_of(folders.begin(), folders.end(), [&path](const ScanFolder& folder) {
      const QString privateFolder = ScannerService::_absoluteCleanPath(folder.path);
      return folder.isPrivate && (isUnderOrAt(path, privateFolder) || isUnderOrAt(privateFolder, path));
    });
  };
  if (touches(event.path) || touches(event.from)) _privateIdentities->forget();
}

void WatcherIndexUpdater::_rescanPublicFolders(const std::vector<ScanFolder>& folders) {
  for (const ScanFolder& folder : folders) {
    if (!folder.isPrivate && !liesInPrivateFolder(folder.path, folders)) {
      _addRescan(ScannerService::_absoluteCleanPath(folder.path));
    }
  }
}

void WatcherIndexUpdater::_touch(const WatcherEvent& event) {
  _notePrivateChange(event, _database.listScanFolders());
  _noteReturn(event);
  const QString path = ScannerService::_absoluteCleanPath(event.path);
  switch (event.kind) {
    case WatcherEventKind::created:
    case WatcherEventKind::modified:
      _touchedDirectories.insert(folderOf(path));
      break;
    case WatcherEventKind::deleted:
      // A folder deleted takes the states of its tree along.
      _touchedDirectories.insert(folderOf(path));
      _touchedTrees.insert(path);
      break;
    case WatcherEventKind::rescan:
      _touchedTrees.insert(path);
      break;
    case WatcherEventKind::moved:
      return;  // the states follow the rows (_handleMove)
  }
  if (_reconciling) {
    if (event.kind != WatcherEventKind::rescan) _touchedDuringWalk.directories.insert(folderOf(path));
    if (event.kind == WatcherEventKind::deleted || event.kind == WatcherEventKind::rescan) {
      _touchedDuringWalk.trees.insert(path);
    }
  }
  _postForget();
}

void WatcherIndexUpdater::_postForget() {
  if (_forgetPosted) return;
  _forgetPosted = true;
  QMetaObject::invokeMethod(this, [this] { (void)_forgetTouched(); }, Qt::QueuedConnection);
}

QCoro::Task<void> WatcherIndexUpdater::_forgetTouched() {
  _forgetPosted = false;
  const QStringList directories(_touchedDirectories.cbegin(), _touchedDirectories.cend());
  const QStringList trees(_touchedTrees.cbegin(), _touchedTrees.cend());
  _touchedDirectories.clear();
  _touchedTrees.clear();
  std::exception_ptr failure;
  try {
    co_await _lifetime.whileAlive(written(_database, [directories, trees](DatabaseService& library) {
      library.updateDirectoryStates({}, directories);
      library.forgetDirectoryStatesUnder(trees);
    }));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Tried again with the next report (a busy library at worst delays them).
  logError(kWatcherUpdaterTag, QStringLiteral("could not forget directory states: ") + errorText(failure));
  for (const QString& directory : directories) _touchedDirectories.insert(directory);
  for (const QString& tree : trees) _touchedTrees.insert(tree);
}

QCoro::Task<void> WatcherIndexUpdater::_tellMissingPrivateFolders(QString folder) {
  const QStringList privateFolders = MissingPrivateFolders::concerning(folder, _database.listScanFolders());
  if (privateFolders.isEmpty()) co_return;
  const MissingPrivateFolders missing = co_await _lifetime.whileAlive(runOnWorkerRethrowing(
      [privateFolders] { return MissingPrivateFolders::lookUp(privateFolders); }, kPromptWorkPriority));
  // Those within the folder are looked at by its walk: none of them waits for a report of its
  // return any more, unless it is still missing.
  for (const QString& path : privateFolders) {
    const QString clean = ScannerService::_absoluteCleanPath(path);
    if (isUnderOrAt(clean, folder)) _missingPrivateFolders.remove(clean);
  }
  for (const QString& path : missing.cleanPaths()) _missingPrivateFolders.insert(path);
  // The folder stays in the list, private: only the user may let it go.
  for (const QString& path : missing.paths()) _emit(WatcherIndexPrivateFolderMissing{path});
}

void WatcherIndexUpdater::_noteReturn(const WatcherEvent& event) {
  if (_missingPrivateFolders.isEmpty()) return;
  if (event.kind != WatcherEventKind::created && event.kind != WatcherEventKind::modified) return;
  const QString path = ScannerService::_absoluteCleanPath(event.path);
  QStringList back;
  for (const QString& folder : std::as_const(_missingPrivateFolders)) {
    if (isUnderOrAt(path, folder)) back << folder;
  }
  for (const QString& folder : back) {
    _missingPrivateFolders.remove(folder);
    _addRescan(folder);
  }
}

QCoro::Task<void> WatcherIndexUpdater::_reconcileWaiting() {
  _reconciling = true;
  // The walks look for what was not reported, below the private folders too: what lies there is
  // collected again, once for the walks that wait together.
  _privateIdentities->forget();
  while (!_rescans.empty()) {
    _reconcilingFolder = std::move(_rescans.front());
    _rescans.pop_front();
    try {
      co_await _tellMissingPrivateFolders(_reconcilingFolder);
      co_await _reconcile(_reconcilingFolder, _catchUps.remove(_reconcilingFolder));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      // The store failed: the folder is found again by the next rescan or start.
      logError(kWatcherUpdaterTag, QStringLiteral("rescan of ") + _reconcilingFolder + QStringLiteral(" failed: ") +
                         errorText(std::current_exception()));
    }
  }
  _reconciling = false;
  _reconcilingFolder.clear();
  _progress();
}

QCoro::Task<void> WatcherIndexUpdater::_reconcile(QString folder, bool catchUp) {
  const qint64 walkStartMs = _clock.nowMs();
  const std::vector<ScanFolder> folders = _database.listScanFolders();
  // As many states as directories: read, and later judged and written, on a worker.
  std::shared_ptr<const QHash<QString, DirectoryState>> known = co_await _lifetime.whileAlive(useLibraryOffThread(
      _database,
      [folder](DatabaseService& library) {
        auto states = std::make_shared<QHash<QString, DirectoryState>>();
        for (DirectoryState& state : library.getDirectoryStatesUnder(folder)) {
          states->insert(state.path, std::move(state));
        }
        return std::shared_ptr<const QHash<QString, DirectoryState>>(std::move(states));
      },
      OffThreadLibrary{DatabaseService::Access::readOnly, nullptr, kPromptWorkPriority}));
  SortedPhotoWalk::UnchangedTest unchanged;
  if (catchUp) {
    unchanged = [known, nowSeconds = walkStartMs / 1000](const QString& path, const DirectoryStamp& stamp) {
      const auto kept = known->constFind(path);
      return kept != known->cend() && standsUnchanged(*kept, stamp, nowSeconds);
    };
  }
  _touchedDuringWalk = {};
  // The walk calls back between its steps on workers: not into an updater that is gone.
  FolderReconciliation walk = co_await _lifetime.whileAlive(reconcileFolder(
      _database, folder,
      [this, ensureAlive = _lifetime.checker()](WatcherEvent event) {
        ensureAlive();
        return _enqueueWhenRoom(std::move(event));
      },
      workerPool(), kReconcileBatch, std::move(unchanged), _privateIdentities));
  co_await _lifetime.whileAlive(useLibraryOffThread(
      _database,
      [known = std::move(known), walk = std::move(walk), touched = _touchedDuringWalk, walkStartMs,
       folders](DatabaseService& library) {
        const DirectoryStateUpdate update = directoryStatesAfterWalk(*known, walk, touched, walkStartMs);
        library.updateDirectoryStates(update.kept, update.forgotten, folders);
      },
      OffThreadLibrary{DatabaseService::Access::readWrite, nullptr, kPromptWorkPriority}));
  // A report that came while the states were written may have come after their judgement: its
  // directories go again, after the write.
  _touchedDirectories.unite(_touchedDuringWalk.directories);
  _touchedTrees.unite(_touchedDuringWalk.trees);
  if (!_touchedDirectories.isEmpty() || !_touchedTrees.isEmpty()) _postForget();
}

}  // namespace zentu
