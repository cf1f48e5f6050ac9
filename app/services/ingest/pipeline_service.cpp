// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/pipeline_service.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/ingest/checked_file.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/worker_outcome.h"

#include <QThread>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zentu {
namespace {

// The fields a file's own metadata gives to its completed record.
void copyCapturedFields(const PhotoMetadata& from, PhotoMetadata& to) {
  to.dateTaken = from.dateTaken;
  to.dateTakenUtc = from.dateTakenUtc;
  to.dateTakenZonePending = from.dateTakenZonePending;
  to.latitude = from.latitude;
  to.longitude = from.longitude;
  to.altitude = from.altitude;
  to.cameraMake = from.cameraMake;
  to.cameraModel = from.cameraModel;
  to.lensModel = from.lensModel;
  to.focalLength = from.focalLength;
  to.aperture = from.aperture;
  to.iso = from.iso;
  to.shutterSpeed = from.shutterSpeed;
  to.flashFired = from.flashFired;
  to.orientation = from.orientation;
  to.software = from.software;
  to.userComment = from.userComment;
}

// The fields the scan gives: its file times and size, and the detected format (so a file named
// .jpeg is stored as jpg and one named .tif as tiff).
void copyScannedFields(const ScannedFile& file, PhotoMetadata& to) {
  to.fileCreatedAt = file.changedAt;
  to.fileModifiedAt = file.modifiedAt;
  to.fileSize = file.size;
  to.fileExtension = file.format;
}

const QString kPipelineTag = QStringLiteral("pipeline");

// What a failed file's log line and event say: the error's own text (file paths and system or
// library messages, never more), or that it had none.
QString reasonOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

template <typename Event>
Event withTotals(const PipelineTotals& totals, Event event) {
  static_cast<PipelineTotals&>(event) = totals;
  return event;
}

// The event counted in the run's totals, and carrying them.
PipelineEvent counted(PipelineTotals& totals, PipelineEvent event) {
  if (std::holds_alternative<PipelineFileProcessed>(event)) ++totals.processed;
  if (const auto* skipped = std::get_if<PipelineFileSkipped>(&event)) {
    ++totals.skipped;
    if (skipped->why == PipelineSkip::alreadyIndexed) ++totals.alreadyIndexed;
    if (skipped->why == PipelineSkip::notMedia) ++totals.notMedia;
    if (skipped->why == PipelineSkip::needVideoTools) ++totals.needVideoTools;
  }
  if (std::holds_alternative<PipelineFileFailed>(event)) ++totals.failed;
  std::visit([&totals](auto& e) { static_cast<PipelineTotals&>(e) = totals; }, event);
  return event;
}

// The file as the scan checked it, held open: what the file's steps read. A file that was not
// opened by a check has nothing that may be read in its stead.
std::shared_ptr<const CheckedFile> checkedFileOf(const ScannedFile& file) {
  if (!file.opened) throw std::runtime_error(QStringLiteral("%1 was not opened by its check").arg(file.readPath).toStdString());
  return file.opened;
}

// A failed file's event. One line per failed file, here and only here, so each is logged once.
PipelineFileFailed failedFile(const QString& path, QString reason) {
  if (reason.isEmpty()) reason = QStringLiteral("unknown error");
  logError(kPipelineTag, QStringLiteral("%1: %2").arg(path, reason));
  PipelineFileFailed event;
  event.path = path;
  event.reason = std::move(reason);
  return event;
}

}  // namespace

PipelineService::PipelineService(DatabaseService& database, const ThumbnailService& thumbnails,
                                 const MetadataService& metadata, FrameExtractor& frameExtractor, const Clock& clock)
    : PipelineService(database, thumbnails, metadata, frameExtractor, clock, Options{}) {}

PipelineService::PipelineService(DatabaseService& database, const ThumbnailService& thumbnails,
                                 const MetadataService& metadata, FrameExtractor& frameExtractor, const Clock& clock,
                                 Options options)
    : _database(database),
      _thumbnails(thumbnails),
      _thumbnailsSyncedByBatch(thumbnails.withWritesSyncedLater()),
      _metadata(metadata),
      _frameExtractor(frameExtractor),
      _clock(clock),
      _photoThumbnailStep(std::move(options.photoThumbnailStep)),
      _filesInFlight(options.filesInFlight > 0 ? options.filesInFlight : std::max(1, 2 * QThread::idealThreadCount())),
      _videosInFlight(options.videosInFlight > 0 ? std::min(options.videosInFlight, _filesInFlight)
                                                 : std::max(1, _filesInFlight / 2)),
      _batchRows(options.batchRows > 0 ? options.batchRows : kBatchRows) {
  _ownPhotoThumbnailStep = !_photoThumbnailStep;
  if (!_photoThumbnailStep) {
    // A copy of the service: the step may outlive the run that started it.
    _photoThumbnailStep = [service = _thumbnailsSyncedByBatch](std::shared_ptr<const CheckedFile> file, QString hash) {
      return service.process(std::move(file), hash, 0, ThumbnailService::UploadJpeg::skip);
    };
  }
}

// ---- combining

PhotoMetadata PipelineService::_combineMetadata(const PhotoMetadata& metadata, const ScannedFile& file,
                                                const ThumbnailResult& thumbnail) {
  PhotoMetadata combined;
  copyCapturedFields(metadata, combined);
  copyScannedFields(file, combined);
  combined.originalWidth = thumbnail.width;
  combined.originalHeight = thumbnail.height;
  combined.aspectRatio = thumbnail.aspectRatio;
  combined.blurScore = thumbnail.blurScore;
  combined.dominantColors = thumbnail.dominantColors;
  return combined;
}

PhotoMetadata PipelineService::_combineVideoMetadata(const PhotoMetadata& metadata,
                                                     const std::optional<VideoFrameThumbnail>& poster,
                                                     const ScannedFile& file) {
  PhotoMetadata combined;
  copyCapturedFields(metadata, combined);
  combined.durationMs = metadata.durationMs;
  combined.originalWidth = metadata.originalWidth;
  combined.originalHeight = metadata.originalHeight;
  combined.aspectRatio = metadata.aspectRatio;
  if (poster) {
    if (!combined.originalWidth || !combined.originalHeight) {
      combined.originalWidth = poster->width;
      combined.originalHeight = poster->height;
      combined.aspectRatio = poster->aspectRatio;
    }
    combined.blurScore = poster->blurScore;
    combined.dominantColors = poster->dominantColors;
  }
  copyScannedFields(file, combined);
  return combined;
}

MediaItem PipelineService::_newItem(const ScannedFile& file, const PhotoMetadata& metadata,
                                    const QString& thumbnailPath) const {
  MediaItem item;
  item.filePath = file.readPath;
  item.fileHash = file.fileHash;
  item.mediaType = file.mediaType;
  item.durationMs = metadata.durationMs;
  item.thumbnailPath = thumbnailPath;
  item.indexedAt = _clock.nowSeconds();
  item.metadata = metadata;
  return item;
}

// The fingerprints are computed first and go in with the row, in one transaction: stored one
// after the other, a process killed between the two would leave the row without its perceptual
// hash for good, since the next scan passes over known paths and the backfill runs only once.
// A display thumbnail just written that gives no perceptual hash is not whole, and a row must
// not point at it: the file fails instead, and the next scan tries it again.
QCoro::Task<MediaFingerprint> PipelineService::_fingerprintOf(MediaItem item) {
  const MediaFingerprint fingerprint = co_await computeMediaFingerprint(
      item.metadata.cameraMake, item.metadata.cameraModel, item.metadata.dateTaken, item.thumbnailPath);
  co_return _wholeFingerprint(fingerprint, item.thumbnailPath.value_or(QString()));
}

MediaFingerprint PipelineService::_wholeFingerprint(MediaFingerprint fingerprint, const QString& thumbnailPath) {
  if (!fingerprint.phash) {
    throw ThumbnailIoError(QStringLiteral("the display thumbnail %1 does not decode").arg(thumbnailPath));
  }
  return fingerprint;
}

QCoro::Task<PipelineService::ProcessOutcome> PipelineService::_storeNow(RowOrSkip row,
                                                                     std::optional<MediaFingerprint> made) {
  if (auto* skipped = std::get_if<ProcessSkipped>(&row)) co_return std::move(*skipped);
  MediaItem item = std::get<MediaItem>(std::move(row));
  MediaFingerprint fingerprint;
  if (made) {
    fingerprint = _wholeFingerprint(*made, item.thumbnailPath.value_or(QString()));
  } else {
    MediaFingerprint computed = co_await _fingerprintOf(item);
    fingerprint = computed;
  }
  co_await runOnWorkerRethrowing([thumbnails = _thumbnailsSyncedByBatch] { thumbnails._syncWrittenFilesNow(); });
  item.id = _database.insertMediaWithFingerprint(item, fingerprint);
  co_return ProcessProcessed{std::move(item)};
}

// ---- known files with a broken thumbnail

// A thumbnail write that failed without saying so, or a crash, once left rows pointing at a
// display thumbnail cut short, reported as indexed and never repaired, because a rescan passes
// over known paths. So a known file whose row's display thumbnail is missing or not whole is
// thumbnailed again. Only when the file still has the row's content: a file changed in place
// keeps its old row, and a picture of the new content must not go under the old hash's name.
namespace {

// The size a small photo's whole display thumbnail has: a photo's row keeps the size of the
// upright picture its thumbnail was made from. None for a video, whose row keeps the size a player
// shows, which its poster frame need not have (a stretched or odd-sized video).
QSize thumbnailSourceSize(const MediaItem& row) {
  const PhotoMetadata& m = row.metadata;
  if (row.mediaType != QLatin1String("image") || !m.originalWidth || !m.originalHeight) return {};
  return QSize(static_cast<int>(*m.originalWidth), static_cast<int>(*m.originalHeight));
}

}  // namespace

void PipelineService::_lookUp(Pending& pending) {
  std::optional<MediaItem> row = _database.getMediaByPath(pending.file.readPath);
  if (!row) return;
  const bool repairable = row->thumbnailPath && row->fileHash == pending.file.fileHash &&
                          row->source == QLatin1String("file") && row->mediaType == pending.file.mediaType;
  if (repairable && !ThumbnailService::isWholeDisplayThumbnail(*row->thumbnailPath, thumbnailSourceSize(*row))) {
    pending.repair = std::move(row);
  } else {
    pending.known = true;
    pending.file.opened.reset();  // nothing more is read of it
  }
}

QCoro::Task<PipelineService::ProcessOutcome> PipelineService::_storeRepair(MediaItem row,
                                                                         std::optional<QString> thumbnailPath) {
  if (!thumbnailPath) co_return ProcessSkipped{kDecodeFailed, QStringLiteral("its thumbnail cannot be made anew")};
  co_await runOnWorkerRethrowing([thumbnails = _thumbnailsSyncedByBatch] { thumbnails._syncWrittenFilesNow(); });
  row.thumbnailPath = *thumbnailPath;
  const MediaFingerprint fingerprint = co_await _fingerprintOf(row);
  _database.updateMediaThumbnail(*row.id, *thumbnailPath, fingerprint);
  std::optional<MediaItem> stored = _database.getMediaById(*row.id);
  if (!stored) throw std::runtime_error("the row was deleted while its thumbnail was made anew");
  co_return ProcessProcessed{std::move(*stored)};
}

// ---- one photo

QCoro::Task<PipelineService::PreparedPhoto> PipelineService::_preparePhoto(const MetadataService* metadata,
                                                                         PhotoThumbnailStep step, ScannedFile file) {
  PreparedPhoto prepared;
  const std::shared_ptr<const CheckedFile> opened = checkedFileOf(file);
  PhotoMetadata extracted = co_await metadata->extract(opened);
  prepared.metadata = std::move(extracted);
  std::optional<ThumbnailResult> thumbnail = co_await step(opened, file.fileHash);
  prepared.thumbnail = std::move(thumbnail);
  if (prepared.thumbnail) {
    // The fields of the stored row that the fingerprints read are the file's own (see
    // _combineMetadata).
    if (prepared.thumbnail->perceptualHash) {
      prepared.fingerprint = mediaFingerprintOf(prepared.metadata.cameraMake, prepared.metadata.cameraModel,
                                                prepared.metadata.dateTaken, prepared.thumbnail->perceptualHash);
    } else {
      MediaFingerprint fingerprint =
          co_await computeMediaFingerprint(prepared.metadata.cameraMake, prepared.metadata.cameraModel,
                                           prepared.metadata.dateTaken, prepared.thumbnail->displayPath);
      prepared.fingerprint = std::move(fingerprint);
    }
  }
  co_return prepared;
}

QCoro::Task<PipelineService::PreparedPhoto> PipelineService::_preparePhotoAtOnce(const MetadataService* metadata,
                                                                               ThumbnailService thumbnails,
                                                                               ScannedFile file) {
  const std::shared_ptr<const CheckedFile> opened = checkedFileOf(file);
  std::optional<PreparedPhoto> prepared = co_await runOnWorkerRethrowing([opened, thumbnails, hash = file.fileHash] {
    if (MetadataService::_namedAsVideo(*opened)) return std::optional<PreparedPhoto>();
    PreparedPhoto photo;
    // The file is read once: its EXIF comes from the bytes its thumbnail was made from. Opening
    // it by name again for the EXIF reader cost more than reading the tags.
    QByteArray bytes;
    photo.thumbnail = thumbnails._processFileNow(*opened, hash, 0, ThumbnailService::UploadJpeg::skip, &bytes);
    std::optional<PhotoMetadata> read =
        bytes.isEmpty() ? MetadataService::_photoNow(*opened) : MetadataService::_photoNow(*opened, bytes);
    if (!read) return std::optional<PreparedPhoto>();
    photo.metadata = std::move(*read);
    if (photo.thumbnail) {
      // The fields of the stored row that the fingerprints read are the file's own (see
      // _combineMetadata).
      // Measured on the thumbnail's pixels as it was made; else its file is read back.
      photo.fingerprint = photo.thumbnail->perceptualHash
                              ? mediaFingerprintOf(photo.metadata.cameraMake, photo.metadata.cameraModel,
                                                   photo.metadata.dateTaken, photo.thumbnail->perceptualHash)
                              : computeMediaFingerprintNow(photo.metadata.cameraMake, photo.metadata.cameraModel,
                                                           photo.metadata.dateTaken, photo.thumbnail->displayPath);
    }
    return std::optional<PreparedPhoto>(std::move(photo));
  });
  if (prepared) co_return std::move(*prepared);
  // Named as a video: its metadata comes from the video tools.
  PreparedPhoto video = co_await _preparePhoto(metadata, [thumbnails](std::shared_ptr<const CheckedFile> checked, QString hash) {
    return thumbnails.process(std::move(checked), hash, 0, ThumbnailService::UploadJpeg::skip);
  }, std::move(file));
  co_return video;
}

QCoro::Task<PipelineService::PreparedPhoto> PipelineService::_startPhoto(const ScannedFile& file) const {
  if (_ownPhotoThumbnailStep) return _preparePhotoAtOnce(&_metadata, _thumbnailsSyncedByBatch, file);
  return _preparePhoto(&_metadata, _photoThumbnailStep, file);
}

PipelineService::RowOrSkip PipelineService::_photoRow(const ScannedFile& file, const PreparedPhoto& prepared) const {
  if (!prepared.thumbnail) return ProcessSkipped{kDecodeFailed, QStringLiteral("the picture cannot be decoded")};
  return _newItem(file, _combineMetadata(prepared.metadata, file, *prepared.thumbnail),
                  prepared.thumbnail->displayPath);
}

QCoro::Task<PipelineService::ProcessOutcome> PipelineService::_processImage(ScannedFile file) {
  PreparedPhoto prepared = co_await _startPhoto(file);
  ProcessOutcome outcome = co_await _storeNow(_photoRow(file, prepared), prepared.fingerprint);
  co_return outcome;
}

// ---- one video

QCoro::Task<PipelineService::PreparedVideo> PipelineService::_prepareVideo(const MetadataService* metadata,
                                                                         FrameExtractor* frameExtractor,
                                                                         ThumbnailService thumbnails,
                                                                         ScannedFile file) {
  PreparedVideo prepared;
  try {
    const std::shared_ptr<const CheckedFile> opened = checkedFileOf(file);
    PhotoMetadata extracted = co_await metadata->extract(opened);
    prepared.metadata = std::move(extracted);
    if (!prepared.metadata.durationMs || *prepared.metadata.durationMs <= 0) co_return prepared;

    // Every frame first: the tool runs end before any picture work starts.
    std::vector<FrameResult> frames;
    {
      auto extractedFrames = frameExtractor->extractFrames(opened, *prepared.metadata.durationMs);
      auto it = co_await extractedFrames.begin();
      while (it != extractedFrames.end()) {
        frames.push_back(std::move(*it));
        co_await ++it;
      }
    }
    if (frames.empty()) co_return prepared;
    prepared.frameCount = static_cast<int>(frames.size());

    int poster = 0;
    const int window = std::min(prepared.frameCount, kPosterWindow);
    for (int k = 0; k < window; ++k) {
      const QByteArray jpeg = frames[static_cast<size_t>(k)].jpeg;
      const std::optional<double> luma = co_await runOnWorker([jpeg] { return ThumbnailService::meanLuma(jpeg); });
      if (luma && *luma >= kPosterMinLuma) {
        poster = k;
        break;
      }
    }

    for (int k = 0; k < prepared.frameCount; ++k) {
      const FrameResult& frame = frames[static_cast<size_t>(k)];
      std::optional<VideoFrameThumbnail> thumbnail =
          co_await thumbnails.processVideoFrame(file.fileHash, k == poster, frame.jpeg, frame.timestampMs);
      if (k == poster) prepared.poster = std::move(thumbnail);
      prepared.framesDone = k + 1;
    }
  } catch (...) {
    prepared.error = std::current_exception();
  }
  co_return prepared;
}

QCoro::Task<PipelineService::PreparedVideo> PipelineService::_startVideo(const ScannedFile& file) const {
  return _prepareVideo(&_metadata, &_frameExtractor, _thumbnailsSyncedByBatch, file);
}

PipelineService::RowOrSkip PipelineService::_videoRow(const ScannedFile& file, const PreparedVideo& prepared,
                                                      QString source, std::optional<QString> assetLocalId,
                                                      std::optional<QString> storedFilePath) const {
  if (!prepared.poster || !prepared.poster->displayPath) {
    if (std::optional<QString> missing = _frameExtractor.missingTools()) {
      return ProcessSkipped{kVideoToolsMissing, std::move(*missing)};
    }
    const bool hasDuration = prepared.metadata.durationMs && *prepared.metadata.durationMs > 0;
    return ProcessSkipped{kDecodeFailed, !hasDuration              ? QStringLiteral("the video tools give it no duration")
                                         : prepared.frameCount == 0 ? QStringLiteral("no frame could be taken from it")
                                                                    : QStringLiteral("its poster frame cannot be decoded")};
  }

  MediaItem item = _newItem(file, _combineVideoMetadata(prepared.metadata, prepared.poster, file),
                            *prepared.poster->displayPath);
  if (storedFilePath) item.filePath = *storedFilePath;
  item.source = std::move(source);
  item.assetLocalId = std::move(assetLocalId);
  return item;
}

QCoro::AsyncGenerator<PipelineService::VideoYield> PipelineService::_processVideo(ScannedFile file, QString source,
                                                                                 std::optional<QString> assetLocalId,
                                                                                 std::optional<QString> storedFilePath) {
  PreparedVideo prepared = co_await _startVideo(file);
  for (int k = 1; k <= prepared.framesDone; ++k) co_yield VideoFrameYield{k, prepared.frameCount};
  if (prepared.error) std::rethrow_exception(prepared.error);

  ProcessOutcome outcome = co_await _storeNow(
      _videoRow(file, prepared, std::move(source), std::move(assetLocalId), std::move(storedFilePath)));
  co_yield VideoOutcomeYield{std::move(outcome)};
}

// ---- rows of the other part

// An older walk followed links that the walk now leaves out, and stored what they lead to under
// the link's path, in the other part of the library than the file's own. Such rows go; the
// files stay indexed under the folder of their own part, by that folder's walk. Only rows at or
// below the paths the walk left out are looked at: a few, and none once they are gone.
QCoro::Task<void> PipelineService::_pruneElsewhere(std::vector<QString> storedPaths, RealPathParts parts) {
  QStringList stored;
  for (const QString& path : storedPaths) {
    if (std::optional<MediaItem> row = _database.getMediaByPath(path)) stored << row->filePath;
    for (const MediaItem& row : _database.getMediaUnderFolder(path)) stored << row.filePath;
  }
  if (stored.isEmpty()) co_return;
  const QStringList elsewhere = co_await runOnWorker([stored, parts = std::move(parts)] {
    QStringList found;
    for (const QString& path : stored) {
      if (parts.belongsElsewhere(path)) found << path;
    }
    return found;
  });
  if (elsewhere.isEmpty()) co_return;
  const qint64 deleted = _database.deleteMediaAt(elsewhere, _thumbnails.folder());
  logInfo(kPipelineTag,
          QStringLiteral("rows stored under a link into the other part of the library removed: %1").arg(deleted));
}

// ---- the run

void PipelineService::_start(Pending& pending) const {
  const int turns = pending.repair ? pending.repair->rotationCorrection & 3 : 0;
  if (pending.file.mediaType == QLatin1String("video")) {
    pending.video = _startVideo(pending.file);
  } else if (turns != 0) {
    // A row shown turned points at its turned rendering: that is the one to make anew.
    PhotoThumbnailStep turned = [service = _thumbnailsSyncedByBatch, turns](std::shared_ptr<const CheckedFile> file, QString hash) {
      return service.process(std::move(file), hash, turns, ThumbnailService::UploadJpeg::skip);
    };
    pending.photo = _preparePhoto(&_metadata, std::move(turned), pending.file);
  } else {
    pending.photo = _startPhoto(pending.file);
  }
}

namespace {

// What was held up to a batch's write: an event to send as it is, or a row to write first, whose
// event says how the write went.
using HeldEntry = std::variant<PipelineEvent, MediaRowToInsert>;

bool holdsRowAt(const std::deque<HeldEntry>& held, const QString& path) {
  return std::any_of(held.begin(), held.end(), [&path](const HeldEntry& entry) {
    const auto* row = std::get_if<MediaRowToInsert>(&entry);
    return row != nullptr && row->item.filePath == path;
  });
}

// Writes the rows on a worker's connection, after syncing the thumbnails they point at. Never
// throws: a failed write is every row's outcome.
QCoro::Task<std::vector<MediaInsertOutcome>> writeRows(DatabaseService& database, ThumbnailService thumbnails,
                                                       std::vector<MediaRowToInsert> rows) {
  const std::size_t count = rows.size();
  try {
    std::vector<MediaInsertOutcome> outcomes = co_await useLibraryOffThread(
        database,
        [rows = std::move(rows), thumbnails = std::move(thumbnails)](DatabaseService& store) {
          // No row may point at a thumbnail that a power cut could still take back.
          thumbnails._syncWrittenFilesNow();
          return store.insertMediaBatchWithFingerprints(rows);
        },
        OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority});
    co_return outcomes;
  } catch (const std::exception& error) {
    co_return std::vector<MediaInsertOutcome>(count, MediaInsertOutcome{std::nullopt, QString::fromUtf8(error.what())});
  }
}

}  // namespace

struct PipelineService::Batch {
  std::deque<HeldEntry> held;  // in walk order
  std::size_t rows = 0;
  qint64 firstRowAtMs = 0;  // when its first row joined, by the run's clock
  // The batch before, its rows on their way to the library while this one fills; its events
  // are sent once they are written.
  struct Writing {
    std::deque<HeldEntry> held;
    QCoro::Task<std::vector<MediaInsertOutcome>> outcomes;
  };
  std::optional<Writing> writing;

  void hold(PipelineEvent event) { held.emplace_back(std::move(event)); }
  void hold(MediaRowToInsert row, qint64 nowMs) {
    if (rows++ == 0) firstRowAtMs = nowMs;
    held.emplace_back(std::move(row));
  }
  bool holdsRowAt(const QString& path) const {
    return zentu::holdsRowAt(held, path) || (writing && zentu::holdsRowAt(writing->held, path));
  }
  // Whether some row of the run is not yet written.
  bool unwritten() const { return rows > 0 || writing.has_value(); }
};

QCoro::Task<void> PipelineService::_finishPending(Pending pending, Batch& batch) {
  if (pending.walkSkip) {
    logError(kPipelineTag, QStringLiteral("skipped %1: %2").arg(pending.walkSkip->path, pending.walkSkip->describe()));
    PipelineFileSkipped skipped;
    // Its name promised a photo or video: other content is no fault of reading, the rest is.
    skipped.why = pending.walkSkip->reason == skip_reason::notImage ? PipelineSkip::notMedia : PipelineSkip::unreadable;
    batch.hold(std::move(skipped));
    co_return;
  }
  if (pending.lookAgain) {
    // The same path came twice (nested roots): by now the first one is settled and written.
    _lookUp(pending);
    if (!pending.known) _start(pending);
  }
  if (pending.known) {
    PipelineFileSkipped skipped;
    skipped.why = PipelineSkip::alreadyIndexed;
    batch.hold(std::move(skipped));
    co_return;
  }

  // A new file gives a row (or why it is skipped); a repaired one its outcome at once.
  std::optional<RowOrSkip> made;
  std::optional<MediaFingerprint> madeFingerprint;  // the row's, when its preparation made them
  std::optional<ProcessOutcome> outcome;
  QString failure;
  if (pending.photo) {
    try {
      PreparedPhoto prepared = co_await std::move(*pending.photo);
      if (pending.repair) {
        std::optional<QString> path;
        if (prepared.thumbnail) path = prepared.thumbnail->displayPath;
        ProcessOutcome stored = co_await _storeRepair(*pending.repair, std::move(path));
        outcome = std::move(stored);
      } else {
        made = _photoRow(pending.file, prepared);
        madeFingerprint = prepared.fingerprint;
      }
    } catch (...) {
      failure = reasonOf(std::current_exception());
    }
  } else if (pending.video) {
    std::optional<PreparedVideo> prepared;
    try {
      PreparedVideo done = co_await std::move(*pending.video);
      prepared = std::move(done);
    } catch (...) {
      prepared.reset();
      failure = reasonOf(std::current_exception());
    }
    // The frames as they were handled, before the video's own outcome.
    const int framesDone = prepared ? prepared->framesDone : 0;
    for (int k = 1; k <= framesDone; ++k) {
      PipelineVideoFrameProcessed event;
      event.videoPath = pending.file.readPath;
      event.framesDone = k;
      event.frameCount = prepared->frameCount;
      batch.hold(std::move(event));
    }
    if (prepared && prepared->error) failure = reasonOf(prepared->error);
    if (prepared && !prepared->error) {
      try {
        if (pending.repair) {
          std::optional<QString> path;
          if (prepared->poster) path = prepared->poster->displayPath;
          ProcessOutcome stored = co_await _storeRepair(*pending.repair, std::move(path));
          outcome = std::move(stored);
        } else {
          made = _videoRow(pending.file, *prepared, QStringLiteral("file"), std::nullopt, std::nullopt);
        }
      } catch (...) {
        failure = reasonOf(std::current_exception());
      }
    }
  }

  if (made) {
    if (auto* item = std::get_if<MediaItem>(&*made)) {
      try {
        MediaFingerprint fingerprint;
        if (madeFingerprint) {
          fingerprint = _wholeFingerprint(*madeFingerprint, item->thumbnailPath.value_or(QString()));
        } else {
          MediaFingerprint computed = co_await _fingerprintOf(*item);
          fingerprint = computed;
        }
        batch.hold(MediaRowToInsert{std::move(*item), fingerprint}, _clock.nowMs());
        co_return;
      } catch (...) {
        failure = reasonOf(std::current_exception());
      }
    } else {
      outcome = std::get<ProcessSkipped>(std::move(*made));
    }
  }

  if (!outcome) {
    batch.hold(failedFile(pending.file.readPath, std::move(failure)));
    co_return;
  }
  if (auto* processed = std::get_if<ProcessProcessed>(&*outcome)) {
    PipelineFileProcessed event;
    event.item = std::move(processed->item);
    batch.hold(std::move(event));
    co_return;
  }
  const ProcessSkipped& passedOver = std::get<ProcessSkipped>(*outcome);
  logError(kPipelineTag, QStringLiteral("skipped %1: %2").arg(pending.file.readPath, passedOver.why));
  PipelineFileSkipped skipped;
  skipped.why = passedOver.reason == kVideoToolsMissing ? PipelineSkip::needVideoTools : PipelineSkip::unreadable;
  skipped.path = pending.file.readPath;
  skipped.reason = passedOver.why;
  batch.hold(std::move(skipped));
}

QCoro::AsyncGenerator<PipelineEvent> PipelineService::_finishOldest(std::deque<Pending>& window, Batch& batch,
                                                                    PipelineTotals& totals) {
  // Sent first, and the oldest left for the caller's next turn (after it has looked at the
  // cancel): a look-up must see the rows of the files before it, and a video may take seconds,
  // longer than the batch may wait, so the files before it are not held back by it.
  if (batch.unwritten() && (window.front().lookAgain || window.front().video)) {
    auto sent = _send(batch, totals, SendWait::untilWritten);
    auto event = co_await sent.begin();
    while (event != sent.end()) {
      co_yield std::move(*event);
      co_await ++event;
    }
    co_return;
  }
  Pending oldest = std::move(window.front());
  window.pop_front();
  // A video keeps its place among the videos at work until its row is written, so the next one
  // starts only then.
  const bool video = !oldest.walkSkip && oldest.file.mediaType == QLatin1String("video");
  co_await _finishPending(std::move(oldest), batch);
  const bool due = video || batch.rows == 0 || batch.rows >= _batchRows ||
                   _clock.nowMs() - batch.firstRowAtMs >= kBatchDelayMs;
  if (!due) co_return;
  auto sent = _send(batch, totals, video ? SendWait::untilWritten : SendWait::no);
  auto event = co_await sent.begin();
  while (event != sent.end()) {
    co_yield std::move(*event);
    co_await ++event;
  }
}

// The rows go to the library on a worker's connection, since the disk's syncs would hold the
// loop. The run goes on finishing files into the next batch meanwhile, so that the workers are
// not left idle while the disk syncs; one batch is written at a time.
QCoro::AsyncGenerator<PipelineEvent> PipelineService::_send(Batch& batch, PipelineTotals& totals, SendWait wait) {
  // The events of the batch being written, once it is: they go before any later event.
  const auto eventsOfWriting = [&batch, &totals]() -> QCoro::Task<std::vector<PipelineEvent>> {
    Batch::Writing writing = std::move(*batch.writing);
    batch.writing.reset();
    std::vector<MediaInsertOutcome> written = co_await std::move(writing.outcomes);
    std::vector<PipelineEvent> events;
    std::size_t next = 0;
    for (HeldEntry& entry : writing.held) {
      if (auto* event = std::get_if<PipelineEvent>(&entry)) {
        events.push_back(counted(totals, std::move(*event)));
        continue;
      }
      auto& row = std::get<MediaRowToInsert>(entry);
      MediaInsertOutcome& outcome = written[next++];
      if (!outcome.id) {
        events.push_back(counted(totals, failedFile(row.item.filePath, std::move(outcome.error))));
        continue;
      }
      PipelineFileProcessed processed;
      processed.item = std::move(row.item);
      processed.item.id = outcome.id;
      events.push_back(counted(totals, std::move(processed)));
    }
    co_return events;
  };
  if (batch.writing) {
    std::vector<PipelineEvent> events = co_await eventsOfWriting();
    for (PipelineEvent& event : events) co_yield std::move(event);
  }

  std::deque<HeldEntry> held = std::exchange(batch.held, {});
  const std::size_t rowCount = std::exchange(batch.rows, 0);
  if (rowCount == 0) {
    for (HeldEntry& entry : held) co_yield counted(totals, std::get<PipelineEvent>(std::move(entry)));
    co_return;
  }
  std::vector<MediaRowToInsert> rows;
  rows.reserve(rowCount);
  for (const HeldEntry& entry : held) {
    if (const auto* row = std::get_if<MediaRowToInsert>(&entry)) rows.push_back(*row);
  }
  batch.writing.emplace(Batch::Writing{std::move(held), writeRows(_database, _thumbnailsSyncedByBatch, std::move(rows))});
  if (wait == SendWait::untilWritten) {
    std::vector<PipelineEvent> events = co_await eventsOfWriting();
    for (PipelineEvent& event : events) co_yield std::move(event);
  }
}

// Order of a run: the walk fills a window of up to filesInFlight files, each started on the
// workers as it joins; the oldest is finished (into the batch) whenever the window is full, or
// when a video comes while videosInFlight videos are at work, and at the end; the batch is
// written and announced when due and at the end. Events therefore come in walk order. On cancel
// the batch is written, and the files still in the window are awaited and dropped unwritten: the
// next scan finds them again.
QCoro::AsyncGenerator<PipelineEvent> PipelineService::run(QStringList roots) {
  _cancelled = false;
  QStringList bundles;
  PipelineTotals totals;
  std::deque<Pending> window;
  Batch batch;
  const auto noteBundle = [&bundles](const QString& path) {
    if (!bundles.contains(path)) bundles.append(path);
  };
  const auto inWindow = [&window, &batch](const QString& path) {
    return batch.holdsRowAt(path) ||
           std::any_of(window.begin(), window.end(), [&path](const Pending& p) { return p.file.readPath == path; });
  };
  const auto videosAtWork = [&window] {
    return std::count_if(window.begin(), window.end(), [](const Pending& p) { return p.video.has_value(); });
  };

  // The files the walk passes over are reported before the next file it yields.
  std::vector<ScanSkip> walkSkips;
  const auto noteSkip = [&walkSkips](const ScanSkip& skip) {
    if (skip.hasMediaName()) walkSkips.push_back(skip);
  };

  // Paths where the walk left out what belongs to the other part of the library.
  std::vector<QString> leftOut;
  const auto noteLeftOut = [&leftOut](const QString& storedPath) { leftOut.push_back(storedPath); };
  const std::vector<ScanFolder> folders = _database.listScanFolders();
  RealPathParts parts = co_await runOnWorker([folders] { return RealPathParts::resolve(folders); });
  for (const QString& root : roots) {
    if (_cancelled) break;
    auto files = _scanner.scan(root, noteBundle, noteSkip, parts, noteLeftOut);
    auto it = co_await files.begin();
    while (!_cancelled) {
      // In walk order: what the walk passed over on its way, then the file it found (none at
      // the end of the walk).
      std::vector<Pending> arrivals;
      for (ScanSkip& skip : walkSkips) {
        Pending passedOver;
        passedOver.walkSkip = std::move(skip);
        arrivals.push_back(std::move(passedOver));
      }
      walkSkips.clear();
      const bool walkEnded = it == files.end();
      if (!walkEnded) {
        Pending pending;
        pending.file = *it;
        // Finishing the files before it (in the window, or in the batch unwritten) cannot store
        // this path unless one of them has it, and then it is looked up again at its turn: so it
        // can be sorted before the window moves.
        if (inWindow(pending.file.readPath)) {
          pending.lookAgain = true;
        } else {
          _lookUp(pending);
        }
        arrivals.push_back(std::move(pending));
      }

      for (Pending& pending : arrivals) {
        const bool starts = !pending.walkSkip && !pending.known && !pending.lookAgain;
        const bool startsVideo = starts && pending.file.mediaType == QLatin1String("video");
        // Make room: a free place in the window and, for a video, a free video place.
        while (!window.empty() && (static_cast<int>(window.size()) >= _filesInFlight ||
                                   (startsVideo && videosAtWork() >= _videosInFlight))) {
          auto events = _finishOldest(window, batch, totals);
          auto event = co_await events.begin();
          while (event != events.end()) {
            co_yield std::move(*event);
            co_await ++event;
          }
          if (_cancelled) break;
        }
        if (_cancelled) break;
        if (starts) _start(pending);
        window.push_back(std::move(pending));
      }
      if (walkEnded || _cancelled) break;
      co_await ++it;
    }
    co_await _pruneElsewhere(std::exchange(leftOut, {}), parts);
  }

  while (!window.empty() && !_cancelled) {
    auto events = _finishOldest(window, batch, totals);
    auto event = co_await events.begin();
    while (event != events.end()) {
      co_yield std::move(*event);
      co_await ++event;
    }
  }
  {
    auto events = _send(batch, totals, SendWait::untilWritten);
    auto event = co_await events.begin();
    while (event != events.end()) {
      co_yield std::move(*event);
      co_await ++event;
    }
  }
  // Cancelled: the files still being worked on finish off the loop, and nothing of them is kept.
  while (!window.empty()) {
    Pending dropped = std::move(window.front());
    window.pop_front();
    try {
      if (dropped.photo) {
        PreparedPhoto unused = co_await std::move(*dropped.photo);
        (void)unused;
      }
      if (dropped.video) {
        PreparedVideo unused = co_await std::move(*dropped.video);
        (void)unused;
      }
    } catch (...) {
      // Its failure does not matter any more.
    }
  }

  const bool cancelled = _cancelled;
  if (!cancelled) _database.setPhotoAppBundlesDetected(bundles);
  if (totals.failed > 0) {
    logError(kPipelineTag, QStringLiteral("scan %1 with %2 failed files (%3 indexed, %4 skipped)")
                          .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("finished"))
                          .arg(totals.failed)
                          .arg(totals.processed)
                          .arg(totals.skipped));
  }
  PipelineCompleted completed;
  completed.cancelled = cancelled;
  co_yield withTotals(totals, std::move(completed));
}

}  // namespace zentu
