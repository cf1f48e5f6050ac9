#include "app/services/pipeline_service.h"

#include "app/services/database_service.h"
#include "app/services/ffmpeg_runner.h"
#include "app/services/fingerprint_service.h"
#include "app/services/metadata_service.h"
#include "app/services/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/utils/one_shot_worker.h"

#include <algorithm>

namespace zentu {
namespace {

// The fields a file's own metadata gives to its completed record.
void copyCapturedFields(const PhotoMetadata& from, PhotoMetadata& to) {
  to.dateTaken = from.dateTaken;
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
}

// The fields the scan gives: its file times and size, and the detected format (so a file named
// .jpeg is stored as jpg and one named .tif as tiff).
void copyScannedFields(const ScannedFile& file, PhotoMetadata& to) {
  to.fileCreatedAt = file.changedAt;
  to.fileModifiedAt = file.modifiedAt;
  to.fileSize = file.size;
  to.fileExtension = file.format;
}

template <typename Event>
Event withTotals(const PipelineTotals& totals, Event event) {
  static_cast<PipelineTotals&>(event) = totals;
  return event;
}

}  // namespace

PipelineService::PipelineService(DatabaseService& database, const ThumbnailService& thumbnails,
                                 const MetadataService& metadata, FrameExtractor& frameExtractor, const Clock& clock)
    : _database(database), _thumbnails(thumbnails), _metadata(metadata), _frameExtractor(frameExtractor), _clock(clock) {}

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
    if (poster->width) combined.originalWidth = *poster->width;
    if (poster->height) combined.originalHeight = *poster->height;
    if (poster->aspectRatio) combined.aspectRatio = *poster->aspectRatio;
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

// ---- one photo

QCoro::Task<PipelineService::ProcessOutcome> PipelineService::_processImage(ScannedFile file) {
  const PhotoMetadata metadata = co_await _metadata.extract(file.readPath);
  const std::optional<ThumbnailResult> thumbnail = co_await _thumbnails.process(file.readPath, file.fileHash);
  if (!thumbnail) co_return ProcessSkipped{kDecodeFailed};

  MediaItem item = _newItem(file, _combineMetadata(metadata, file, *thumbnail), thumbnail->displayPath);
  item.id = _database.insertMedia(item);
  co_await applyMediaFingerprint(_database, *item.id, item.metadata.cameraMake, item.metadata.cameraModel,
                                 item.metadata.dateTaken, item.thumbnailPath);
  co_return ProcessProcessed{std::move(item)};
}

// ---- one video

QCoro::AsyncGenerator<PipelineService::VideoYield> PipelineService::_processVideo(ScannedFile file, QString source,
                                                                                 std::optional<QString> assetLocalId,
                                                                                 std::optional<QString> storedFilePath) {
  const PhotoMetadata metadata = co_await _metadata.extract(file.readPath);
  if (!metadata.durationMs || *metadata.durationMs <= 0) {
    co_yield VideoOutcomeYield{ProcessSkipped{kDecodeFailed}};
    co_return;
  }

  // Every frame first: the tool runs end before any picture work starts.
  std::vector<FrameResult> frames;
  {
    auto extracted = _frameExtractor.extractFrames(file.readPath, *metadata.durationMs);
    auto it = co_await extracted.begin();
    while (it != extracted.end()) {
      frames.push_back(std::move(*it));
      co_await ++it;
    }
  }
  if (frames.empty()) {
    co_yield VideoOutcomeYield{ProcessSkipped{kDecodeFailed}};
    co_return;
  }

  int poster = 0;
  const int window = std::min<int>(static_cast<int>(frames.size()), kPosterWindow);
  for (int k = 0; k < window; ++k) {
    const QByteArray jpeg = frames[static_cast<size_t>(k)].jpeg;
    const std::optional<double> luma = co_await runOnWorker([jpeg] { return ThumbnailService::meanLuma(jpeg); });
    if (luma && *luma >= kPosterMinLuma) {
      poster = k;
      break;
    }
  }

  const int count = static_cast<int>(frames.size());
  std::optional<VideoFrameThumbnail> posterThumbnail;
  for (int k = 0; k < count; ++k) {
    const FrameResult& frame = frames[static_cast<size_t>(k)];
    std::optional<VideoFrameThumbnail> thumbnail =
        co_await _thumbnails.processVideoFrame(file.fileHash, k == poster, frame.jpeg, frame.timestampMs);
    if (k == poster) posterThumbnail = std::move(thumbnail);
    co_yield VideoFrameYield{k + 1, count};
  }
  frames.clear();

  if (!posterThumbnail || !posterThumbnail->displayPath) {
    co_yield VideoOutcomeYield{ProcessSkipped{kDecodeFailed}};
    co_return;
  }

  MediaItem item = _newItem(file, _combineVideoMetadata(metadata, posterThumbnail, file), *posterThumbnail->displayPath);
  if (storedFilePath) item.filePath = *storedFilePath;
  item.source = source;
  item.assetLocalId = assetLocalId;
  item.id = _database.insertMedia(item);
  co_await applyMediaFingerprint(_database, *item.id, item.metadata.cameraMake, item.metadata.cameraModel,
                                 item.metadata.dateTaken, item.thumbnailPath);
  co_yield VideoOutcomeYield{ProcessProcessed{std::move(item)}};
}

// ---- the run

QCoro::AsyncGenerator<PipelineEvent> PipelineService::run(QStringList roots) {
  _cancelled = false;
  QStringList bundles;
  PipelineTotals totals;
  const auto noteBundle = [&bundles](const QString& path) {
    if (!bundles.contains(path)) bundles.append(path);
  };

  for (const QString& root : roots) {
    if (_cancelled) break;
    auto files = _scanner.scan(root, noteBundle);
    auto it = co_await files.begin();
    while (it != files.end()) {
      if (_cancelled) break;
      const ScannedFile file = *it;

      if (_database.getMediaByPath(file.readPath)) {
        ++totals.skipped;
        co_yield withTotals(totals, PipelineFileSkipped{});
        co_await ++it;
        continue;
      }

      std::optional<ProcessOutcome> outcome;
      bool failed = false;
      try {
        if (file.mediaType == QLatin1String("video")) {
          auto steps = _processVideo(file);
          auto step = co_await steps.begin();
          while (step != steps.end()) {
            if (const auto* frame = std::get_if<VideoFrameYield>(&*step)) {
              PipelineVideoFrameProcessed event;
              event.videoPath = file.readPath;
              event.framesDone = frame->framesDone;
              event.frameCount = frame->frameCount;
              co_yield withTotals(totals, std::move(event));
            } else {
              outcome = std::get<VideoOutcomeYield>(*step).outcome;
            }
            co_await ++step;
          }
          // A video that ended without an outcome could not be decoded.
          if (!outcome) outcome = ProcessSkipped{kDecodeFailed};
        } else {
          ProcessOutcome image = co_await _processImage(file);
          outcome = std::move(image);
        }
      } catch (...) {
        failed = true;
      }

      if (failed) {
        ++totals.failed;
        co_yield withTotals(totals, PipelineFileFailed{});
      } else if (auto* processed = std::get_if<ProcessProcessed>(&*outcome)) {
        ++totals.processed;
        PipelineFileProcessed event;
        event.item = std::move(processed->item);
        co_yield withTotals(totals, std::move(event));
      } else {
        ++totals.skipped;
        co_yield withTotals(totals, PipelineFileSkipped{});
      }
      co_await ++it;
    }
  }

  const bool cancelled = _cancelled;
  if (!cancelled) _database.setPhotoAppBundlesDetected(bundles);
  PipelineCompleted completed;
  completed.cancelled = cancelled;
  co_yield withTotals(totals, std::move(completed));
}

}  // namespace zentu
