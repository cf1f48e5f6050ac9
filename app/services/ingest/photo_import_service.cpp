// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/photo_import_service.h"

#include "app/services/ingest/checked_file.h"
#include "app/services/ingest/file_status.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <utility>

namespace zentu {
namespace {

// Brings a photo library into the database in one sequential run: enumeration with local
// derivatives, a network pass, a video upgrade pass, a removal pass and a cloud identifier sweep.
// The passes communicate through lists filled during enumeration and through the database, so
// their order matters. Images and video posters become rows through the same import step, while
// full videos go out through a callback, which processPhotoKitVideo can serve by driving the scan
// pipeline. Cache files are named by content hash and may be shared between rows, so a row is
// deleted before its hash is checked for remaining users. Cancelling is cooperative: the flag is
// tested between steps.
const QString kPhotoImportTag = QStringLiteral("photo import");

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The lower-case hex SHA-256 of a whole file, read in pieces on a worker; none on a read error.
QCoro::Task<std::optional<QString>> fileSha256OnWorker(QString path) {
  std::optional<QString> hash = co_await runOnWorkerRethrowing([path]() -> std::optional<QString> {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hasher(QCryptographicHash::Sha256);
    // addData reads the device to its end; the error test after it keeps a partly read file from
    // yielding a hash that looks valid.
    if (!hasher.addData(&file) || file.error() != QFileDevice::NoError) return std::nullopt;
    return QString::fromLatin1(hasher.result().toHex());
  });
  co_return hash;
}

// Does nothing for an absent or empty path, or for one that is not a regular file, and a failed
// removal goes unreported.
void removeFileQuietly(const std::optional<QString>& path) {
  if (path && !path->isEmpty() && QFileInfo(*path).isFile()) QFile::remove(*path);
}

}  // namespace

QString photoKitStoredPath(const QString& assetId) {
  return DatabaseService::kPhotoKitLibraryFolder + u'/' + assetId;
}

PhotoImportService::PhotoImportService(PhotoKitGateway& gateway, DatabaseService& database,
                                       const ThumbnailService& thumbnails, PhotoKitVideoCallback videoCallback,
                                       FileHashRemovedCallback fileHashRemoved, const Clock& clock, int batchSize)
    : _gateway(gateway),
      _database(database),
      _thumbnails(thumbnails),
      _videoCallback(std::move(videoCallback)),
      _fileHashRemoved(std::move(fileHashRemoved)),
      _clock(clock),
      _batchSize(std::max(1, batchSize)) {}

// ---- one asset

QCoro::Task<bool> PhotoImportService::_importOne(PhotoKitAssetSummary asset, QByteArray derivative,
                                                 std::optional<qint64> replacedMediaId) {
  // The hash is taken from the derivative's bytes, not from the original asset. A video's poster
  // row therefore normally has another hash than the full row that later takes its place.
  const QString hash = sha256Hex(derivative);
  std::optional<ThumbnailResult> rendered = co_await _thumbnails.processBytes(derivative, hash);
  // Rendering comes before any change to the database, so a derivative that does not render leaves
  // the row to be replaced as it was.
  if (!rendered) co_return false;

  MediaItem item;
  item.filePath = photoKitStoredPath(asset.localId);
  item.fileHash = hash;
  item.mediaType = asset.isVideo() ? QStringLiteral("video") : QStringLiteral("image");
  item.thumbnailPath = rendered->displayPath;
  item.indexedAt = _clock.nowSeconds();
  item.source = QStringLiteral("photokit");
  item.assetLocalId = asset.localId;
  item.assetModifiedAt = asset.modifiedAt;
  // The value 1 is what the upgrade pass looks for when it picks the videos that still need full
  // processing.
  item.videoPosterOnly = asset.isVideo() ? 1 : 0;
  item.metadata.dateTaken = asset.createdAt;
  item.metadata.originalWidth = rendered->width;
  item.metadata.originalHeight = rendered->height;
  item.metadata.aspectRatio = rendered->aspectRatio;
  item.metadata.blurScore = rendered->blurScore;
  item.metadata.dominantColors = rendered->dominantColors;
  // Size and format describe the derivative, the only bytes at hand here, not the original in the
  // library.
  item.metadata.fileSize = derivative.size();
  // The format is detected from at most the first 64 bytes; the minimum keeps the view within a
  // shorter derivative.
  if (const auto detected = ScannerService::_detectMediaFormat(QByteArrayView(derivative).first(
          std::min<qsizetype>(derivative.size(), 64)))) {
    item.metadata.fileExtension = detected->format;
  }

  std::optional<MediaItem> replaced;
  // The old row is read before it is deleted, because its hash, type and thumbnail path are needed
  // for the cleanup below.
  if (replacedMediaId) replaced = _database.getMediaById(*replacedMediaId);
  qint64 id = 0;
  // Both rows carry the same stored path and asset id, which are unique, so the delete must come
  // before the insert. The transaction keeps a failed insert from losing the old row.
  _database.runInTransaction([&] {
    if (replaced) _database.deleteMedia(*replaced->id);
    id = _database.insertMedia(item);
  });
  co_await applyMediaFingerprint(_database, id, std::nullopt, std::nullopt, item.metadata.dateTaken,
                                 rendered->displayPath);
  // With an unchanged hash the new row uses the same cache files, so nothing is cleaned up.
  // Otherwise the old hash is checked now that its row is gone.
  if (replaced && replaced->fileHash != hash) {
    co_await _forgetHashIfUnused(replaced->fileHash, replaced->mediaType == QStringLiteral("video"),
                                 replaced->thumbnailPath);
  }
  co_return true;
}

// Turns an exception from one asset's import into a logged failure, so that the rest of its batch
// and the run go on. The caller counts the false result as failed.
QCoro::Task<bool> PhotoImportService::_importCatching(PhotoKitAssetSummary asset, QByteArray derivative,
                                                      std::optional<qint64> replacedMediaId) {
  try {
    const bool imported = co_await _importOne(asset, derivative, replacedMediaId);
    co_return imported;
  } catch (const std::exception& error) {
    logError(kPhotoImportTag, QStringLiteral("%1: %2").arg(asset.localId, QString::fromUtf8(error.what())));
    co_return false;
  }
}

// An error, a missing derivative and an empty one all come back as none. During enumeration that
// sends an image to the network pass and counts a video as skipped; in the network pass it gives a
// progress event.
QCoro::Task<std::optional<QByteArray>> PhotoImportService::_fetchCatching(QString assetId, bool allowNetwork) {
  try {
    std::optional<PhotoKitDerivative> derivative = co_await _gateway.fetchDerivative(assetId, allowNetwork);
    if (!derivative || derivative->bytes.isEmpty()) co_return std::nullopt;
    co_return std::move(derivative->bytes);
  } catch (...) {
    co_return std::nullopt;
  }
}

// Files named by a hash are shared by every row of that content: they go, and the cloud is
// told, only once no row has the hash any more.
QCoro::Task<void> PhotoImportService::_forgetHashIfUnused(QString fileHash, bool isVideo,
                                                          std::optional<QString> thumbnailPath) {
  // Callers delete their own row first; a row still present would be found here and keep the files
  // alive.
  const auto rows = _database.getMediaIdsByHashes({fileHash});
  const auto found = rows.find(fileHash);
  if (found != rows.end() && !found->second.empty()) co_return;
  removeFileQuietly(thumbnailPath);
  if (isVideo) {
    // A failure to delete the frames is swallowed so that the callback below is still told about
    // the hash.
    try {
      co_await _thumbnails.deleteFrameThumbnails(fileHash);
    } catch (...) {
    }
  }
  if (_fileHashRemoved) co_await _fileHashRemoved(fileHash);
}

// The item must come from the database with its id set. The delete goes first because the hash
// check counts the rows that remain.
QCoro::Task<void> PhotoImportService::_removeRow(const MediaItem& item) {
  _database.deleteMedia(*item.id);
  co_await _forgetHashIfUnused(item.fileHash, item.mediaType == QStringLiteral("video"), item.thumbnailPath);
}

// ---- a run

QCoro::AsyncGenerator<PhotoImportEvent> PhotoImportService::run(std::optional<qint64> assetLimit) {
  // Clears a cancel left from an earlier run, since the service can be run again.
  _cancelled = false;
  const PhotoKitAuthStatus status = co_await _gateway.authStatus();
  if (!canRead(status)) {
    PhotoImportCompleted denied;
    denied.permissionDenied = true;
    co_yield PhotoImportEvent(denied);
    co_return;
  }

  _database.ensurePhotoKitScanFolder(_clock.nowSeconds());
  // Both snapshots predate this run's changes: rows added or replaced later are not in them, so
  // the later passes query the database again where they need current rows.
  const QSet<QString> existing = _database.getExistingAssetLocalIds();
  const std::map<QString, PhotoKitAssetIndexEntry> index = _database.getPhotoKitAssetIndex();
  const qint64 total = co_await _gateway.assetCount();

  PhotoImportCompleted counts;
  QSet<QString> seen;
  std::vector<std::pair<Queued, QByteArray>> batch;
  std::vector<Queued> networkList;
  std::vector<QString> markedForUpgrade;
  bool limitReached = false;

  // Imports the batch concurrently; the outcomes in batch order.
  const auto importBatch = [this](std::vector<std::pair<Queued, QByteArray>> items) -> QCoro::Task<std::vector<bool>> {
    // A QCoro task starts when it is created, so this loop sets all the imports going; awaiting
    // them one after another below only collects the results, in the order of the batch.
    std::vector<QCoro::Task<bool>> running;
    running.reserve(items.size());
    for (auto& [queued, bytes] : items) running.push_back(_importCatching(queued.asset, bytes, queued.replacedMediaId));
    std::vector<bool> outcomes;
    for (auto& task : running) {
      const bool imported = co_await std::move(task);
      outcomes.push_back(imported);
    }
    co_return outcomes;
  };

  // ---- enumeration
  qint64 offset = 0;
  while (!_cancelled && !limitReached) {
    std::vector<PhotoKitAssetSummary> page = co_await _gateway.enumerateAssets(offset, kPageSize);
    // Only an empty page ends the enumeration; a short one does not. With 250 assets the pages
    // hold 100, 100 and 50, and the request at offset 250 comes back empty.
    if (page.empty()) break;
    offset += static_cast<qint64>(page.size());
    for (const PhotoKitAssetSummary& asset : page) {
      if (_cancelled) break;
      // Tested before the asset is recorded: with a limit of 150, the second page stops at its
      // 51st asset.
      if (assetLimit && seen.size() >= *assetLimit) {
        limitReached = true;
        break;
      }
      // Recorded before the asset is classified, so one that is skipped, fails or is of another
      // type still counts as present for the removal pass.
      seen.insert(asset.localId);
      const auto known = index.find(asset.localId);
      const bool imported = known != index.end();
      if (asset.isVideo()) {
        if (imported) {
          ++counts.already;
          // The index is not asked here whether the row is poster-only; the upgrade pass reads the
          // row and decides.
          markedForUpgrade.push_back(asset.localId);
          continue;
        }
        std::optional<QByteArray> poster = co_await _fetchCatching(asset.localId, false);
        if (!poster) {
          ++counts.videosSkipped;
          continue;
        }
        batch.emplace_back(Queued{asset, std::nullopt}, *poster);
      } else if (asset.isImage()) {
        // An asset without a modification time counts as unchanged, so it is not imported again on
        // every run.
        const bool changed = imported && asset.modifiedAt && asset.modifiedAt != known->second.assetModifiedAt;
        if (imported && !changed) {
          ++counts.already;
          continue;
        }
        const std::optional<qint64> replaced =
            imported ? std::optional<qint64>(known->second.mediaId) : std::nullopt;
        std::optional<QByteArray> derivative = co_await _fetchCatching(asset.localId, false);
        if (!derivative) {
          // The id of the row to replace travels with the queued asset; the old row stays until
          // the network pass has imported the new derivative.
          networkList.push_back(Queued{asset, replaced});
          continue;
        }
        batch.emplace_back(Queued{asset, replaced}, *derivative);
      } else {
        continue;
      }
      // Importing as soon as the batch is full limits how many derivatives are held in memory.
      // With a batch size of 4 and 10 local derivatives, two batches go here and the last 2 after
      // the loop.
      if (static_cast<int>(batch.size()) >= _batchSize) {
        std::vector<bool> outcomes = co_await importBatch(std::exchange(batch, {}));
        for (const bool ok : outcomes) {
          if (!ok) {
            ++counts.failed;
            continue;
          }
          ++counts.imported;
          co_yield PhotoImportEvent(PhotoImportedOne{counts.imported, total});
        }
      }
    }
  }
  // The test inside the loop needs one more asset to notice the limit. When the library ends
  // exactly at the limit, this line still marks the run as limited, so nothing is removed.
  if (assetLimit && seen.size() >= *assetLimit) limitReached = true;

  // ---- the last batch
  if (!batch.empty()) {
    // This runs after a cancel too: derivatives already fetched are still imported and counted.
    std::vector<bool> outcomes = co_await importBatch(std::exchange(batch, {}));
    for (const bool ok : outcomes) {
      if (!ok) {
        ++counts.failed;
        continue;
      }
      ++counts.imported;
      co_yield PhotoImportEvent(PhotoImportedOne{counts.imported, total});
    }
  }

  // ---- network pass
  if (!_cancelled && !networkList.empty()) {
    co_yield PhotoImportEvent(PhotoImportNetworkPassStarted{static_cast<qint64>(networkList.size())});
    // Fetches run together in groups of kDefaultBatchSize, whatever batch size the service was
    // given, while the imports follow one at a time. Ten queued images make groups of 4, 4 and 2.
    for (std::size_t start = 0; start < networkList.size() && !_cancelled; start += kDefaultBatchSize) {
      const std::size_t end = std::min(networkList.size(), start + kDefaultBatchSize);
      std::vector<QCoro::Task<std::optional<QByteArray>>> fetches;
      for (std::size_t i = start; i < end; ++i) fetches.push_back(_fetchCatching(networkList[i].asset.localId, true));
      std::vector<std::optional<QByteArray>> derivatives;
      for (auto& fetch : fetches) {
        std::optional<QByteArray> derivative = co_await std::move(fetch);
        derivatives.push_back(std::move(derivative));
      }
      for (std::size_t i = start; i < end; ++i) {
        if (_cancelled) break;
        const std::optional<QByteArray>& derivative = derivatives[i - start];
        if (!derivative) {
          // A fetch that gives nothing is reported by position but not counted as failed. No row
          // is written, so the next run meets the asset as new or changed again.
          co_yield PhotoImportEvent(PhotoImportNetworkProgress{static_cast<qint64>(i + 1)});
          continue;
        }
        const bool ok = co_await _importCatching(networkList[i].asset, *derivative, networkList[i].replacedMediaId);
        if (!ok) {
          ++counts.failed;
          continue;
        }
        ++counts.imported;
        co_yield PhotoImportEvent(PhotoImportedOne{counts.imported, total});
      }
    }
  }

  // ---- video upgrade pass
  if (!_cancelled) {
    // Collects the poster-only rows from two sources: videos met in this enumeration that were
    // imported before, then whatever the database lists, which includes posters stored earlier in
    // this run. `listed` keeps a video found in both from being processed twice.
    std::vector<MediaItem> rows;
    std::set<QString> listed;
    for (const QString& assetId : markedForUpgrade) {
      const auto known = index.find(assetId);
      if (known == index.end()) continue;
      std::optional<MediaItem> row = _database.getMediaById(known->second.mediaId);
      if (row && row->videoPosterOnly == 1 && listed.insert(assetId).second) rows.push_back(*row);
    }
    for (const MediaItem& row : _database.getPosterOnlyPhotoKitVideos()) {
      if (row.assetLocalId && listed.insert(*row.assetLocalId).second) rows.push_back(row);
    }
    for (const MediaItem& row : rows) {
      if (_cancelled) break;
      const QString assetId = *row.assetLocalId;
      std::optional<QString> path;
      try {
        path = co_await _gateway.videoAssetPath(assetId);
      } catch (...) {
      }
      // Without a local file, or after an error in asking for it, the video keeps its poster row
      // and is not counted as failed; a later run can try again.
      if (!path) continue;
      // Hashed before the poster row is touched, so an unreadable file leaves that row in place.
      std::optional<QString> hash = co_await fileSha256OnWorker(*path);
      if (!hash) {
        logError(kPhotoImportTag, QStringLiteral("%1: cannot read %2").arg(assetId, *path));
        ++counts.failed;
        continue;
      }
      // The full row takes the poster row's stored path and asset id, both unique, so the
      // poster row goes first; it comes back when the video cannot be processed.
      _database.deleteMedia(*row.id);
      std::optional<qint64> newId;
      try {
        if (_videoCallback) newId = co_await _videoCallback(assetId, *hash, *path, photoKitStoredPath(assetId));
      } catch (const std::exception& error) {
        logError(kPhotoImportTag, QStringLiteral("%1: %2").arg(assetId, QString::fromUtf8(error.what())));
      }
      // Reached with no id when there is no callback, when it gave none, or when it threw; all
      // three put the poster row back.
      if (!newId) {
        logError(kPhotoImportTag, QStringLiteral("%1: the video could not be processed").arg(assetId));
        MediaItem restored = row;
        restored.id.reset();
        _database.insertMedia(restored);
        ++counts.failed;
        continue;
      }
      ++counts.videosUpgraded;
      // The poster's files go only if the full row has another hash and no other row uses the old
      // one. False is passed because the poster import made no frame thumbnails under that hash.
      if (row.fileHash != *hash) co_await _forgetHashIfUnused(row.fileHash, false, row.thumbnailPath);
    }
    if (counts.videosUpgraded > 0) {
      logInfo(kPhotoImportTag, QStringLiteral("upgraded %1 poster-only video%2 to full processing")
                        .arg(counts.videosUpgraded)
                        .arg(counts.videosUpgraded == 1 ? QString() : QStringLiteral("s")));
    }
  }

  // ---- removal pass: only a complete enumeration may remove anything
  if (!_cancelled && !limitReached) {
    // An asset is removed only when it was already pending from an earlier complete run. With A, B
    // and C stored, only A seen and B pending, B is removed now and C becomes pending.
    QSet<QString> gone = existing - seen;
    const QStringList pendingList = _database.getPhotoKitPendingRemovals();
    const QSet<QString> pending(pendingList.cbegin(), pendingList.cend());
    const QSet<QString> confirmed = gone & pending;
    QStringList stillPending = (gone - confirmed).values();
    stillPending.sort();
    // The list is replaced, not extended, so a pending asset that has shown up again drops off and
    // would have to be missing twice anew.
    _database.setPhotoKitPendingRemovals(stillPending);
    QStringList ordered = confirmed.values();
    ordered.sort();
    // Read afresh because the upgrade pass may have replaced a row since the first index was
    // taken, which would leave an outdated media id there.
    const std::map<QString, PhotoKitAssetIndexEntry> current = _database.getPhotoKitAssetIndex();
    for (const QString& assetId : ordered) {
      const auto entry = current.find(assetId);
      if (entry == current.end()) continue;
      const std::optional<MediaItem> row = _database.getMediaById(entry->second.mediaId);
      if (!row) continue;
      co_await _removeRow(*row);
      ++counts.removed;
    }
  }

  // ---- cloud identifier sweep
  if (!_cancelled) {
    // Ids the library cannot resolve keep coming back from the query. Remembering those already
    // asked means each is asked at most once per run, and the loop ends when a query brings
    // nothing new.
    QSet<QString> asked;
    qint64 resolved = 0;
    while (!_cancelled) {
      QStringList batchIds;
      for (const QString& id : _database.getPhotoKitAssetIdsMissingCloudIdentifier(kCloudIdentifierBatch)) {
        if (!asked.contains(id)) batchIds << id;
      }
      if (batchIds.isEmpty()) break;
      for (const QString& id : batchIds) asked.insert(id);
      std::map<QString, QString> answer;
      try {
        answer = co_await _gateway.cloudIdentifiers(batchIds);
      } catch (...) {
        // An error ends the sweep but not the run; identifiers stored from earlier batches are
        // kept.
        break;
      }
      if (answer.empty()) continue;
      _database.setMediaCloudIdentifiers(answer);
      resolved += static_cast<qint64>(answer.size());
    }
    if (!asked.isEmpty()) {
      logInfo(kPhotoImportTag, QStringLiteral("cloud-identifier sweep: %1/%2 resolved").arg(resolved).arg(asked.size()));
    }
  }

  // Read at the very end, so a cancel that arrived during any pass is reported along with the
  // counts reached by then.
  counts.cancelled = _cancelled;
  co_yield PhotoImportEvent(counts);
}

// ---- photo-library videos through the scan pipeline

QCoro::Task<std::optional<qint64>> processPhotoKitVideo(PipelineService& pipeline, QString assetId, QString fileHash,
                                                        QString readPath, QString storedFilePath) {
  // Opened once: every step of the video reads the file whose status is taken here.
  std::shared_ptr<const CheckedFile> opened = CheckedFile::open(readPath);
  if (!opened) co_return std::nullopt;
  // The status comes from the open descriptor rather than the path, so size and times belong to
  // the very file that will be read.
  const std::optional<FileStatus> status = readFileStatus(opened->descriptor());
  if (!status || !status->isRegularFile) co_return std::nullopt;
  ScannedFile file;
  file.readPath = readPath;
  file.fileId = opened->id();
  // The handle is moved away here, so its id has to be taken on the line before.
  file.opened = std::move(opened);
  file.fileHash = fileHash;
  file.size = status->size;
  file.modifiedAt = status->modifiedAt;
  file.changedAt = status->changedAt;
  file.mediaType = QStringLiteral("video");
  const qsizetype dot = readPath.lastIndexOf(u'.');
  // The format is the lower-cased text after the last dot, so "clip.MP4" gives "mp4"; a path with
  // no dot is taken as "mov".
  file.format = dot < 0 ? QStringLiteral("mov") : readPath.mid(dot + 1).toLower();

  std::optional<qint64> id;
  auto steps = pipeline._processVideo(file, QStringLiteral("photokit"), assetId, storedFilePath);
  // The generator has to be driven to its end: the frame steps come first and are passed over, and
  // the outcome follows them. A skipped video leaves the id empty, while an exception from the
  // pipeline reaches the caller.
  auto it = co_await steps.begin();
  while (it != steps.end()) {
    if (const auto* outcome = std::get_if<PipelineService::VideoOutcomeYield>(&*it)) {
      if (const auto* processed = std::get_if<PipelineService::ProcessProcessed>(&outcome->outcome)) {
        id = processed->item.id;
      }
    }
    co_await ++it;
  }
  co_return id;
}

}  // namespace zentu
