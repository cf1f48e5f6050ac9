/*
 * Takes files from the scanner and turns each into an event, with the work split into a part that
 * only reads and a part that writes. For a photo, _startPhoto begins the reading at once and a
 * Pending entry holds the task until _finishPending awaits it, stores the result through
 * _storePhoto and counts it. A video goes through _processVideo, which yields frame progress and
 * then its outcome. run() drives both, and owns the window and the totals that the steps share.
 * The totals are raised before an event is built, because the event carries a copy of them.
 */
#include "app/services/pipeline_service.h"

#include "app/services/database_service.h"
#include "app/services/ffmpeg_runner.h"
#include "app/services/fingerprint_service.h"
#include "app/services/metadata_service.h"
#include "app/services/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/utils/one_shot_worker.h"

#include <QThread>

#include <algorithm>

namespace zentu {
namespace {

// The fields a file's own metadata gives to its completed record.
void copyCapturedFields(const PhotoMetadata& from, PhotoMetadata& to) {
  // Size, aspect ratio, duration, blur and colours are left out here because the two combine
  // methods take them from different places. A further field of the file's own metadata must be
  // added here to reach the stored row.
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

// Assigns only the base part of the event, so its own fields stay as the caller set them. The copy
// is a snapshot: with 3 processed and 1 skipped, raising skipped first and then calling this gives
// an event that says 3 and 2, whatever is counted later.
template <typename Event>
Event withTotals(const PipelineTotals& totals, Event event) {
  static_cast<PipelineTotals&>(event) = totals;
  return event;
}

}  // namespace

PipelineService::PipelineService(DatabaseService& database, const ThumbnailService& thumbnails,
                                 const MetadataService& metadata, FrameExtractor& frameExtractor, const Clock& clock)
    : PipelineService(database, thumbnails, metadata, frameExtractor, clock, Options{}) {}

// The step is moved out of the options before filesInFlight is read, which is fine since they are
// separate members. A value of 3 gives a window of 3; 0 or -1 gives the ideal thread count, held
// to at least 1 so that a photo can always join an empty window.
PipelineService::PipelineService(DatabaseService& database, const ThumbnailService& thumbnails,
                                 const MetadataService& metadata, FrameExtractor& frameExtractor, const Clock& clock,
                                 Options options)
    : _database(database),
      _thumbnails(thumbnails),
      _metadata(metadata),
      _frameExtractor(frameExtractor),
      _clock(clock),
      _photoThumbnailStep(std::move(options.photoThumbnailStep)),
      _filesInFlight(options.filesInFlight > 0 ? options.filesInFlight : std::max(1, QThread::idealThreadCount())) {
  if (!_photoThumbnailStep) {
    // A copy of the service: the step may outlive the run that started it.
    _photoThumbnailStep = [service = _thumbnails](QString file, QString hash) { return service.process(file, hash); };
  }
}

// ---- combining

PhotoMetadata PipelineService::_combineMetadata(const PhotoMetadata& metadata, const ScannedFile& file,
                                                const ThumbnailResult& thumbnail) {
  // Starts from an empty record, so what the metadata says of size, aspect ratio or duration does
  // not carry over: the size comes from the decoded picture, and a photo keeps no duration.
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
  // The file's own size stands unless the poster gives one, value by value. With 1920 by 1080 in
  // the metadata, a poster giving 1080 by 1920 replaces both numbers, and one giving only a width
  // leaves the height at 1080.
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

// The item has no id yet: callers set it from the insert. They may also change the path and source
// before that, as _processVideo does.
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

QCoro::Task<PipelineService::PreparedPhoto> PipelineService::_preparePhoto(const MetadataService* metadata,
                                                                         PhotoThumbnailStep step, ScannedFile file) {
  PreparedPhoto prepared;
  // The two steps of one photo follow each other; the gain in speed comes from several of these
  // tasks being open together. An error in either stays in the task and is raised where the task
  // is awaited.
  PhotoMetadata extracted = co_await metadata->extract(file.readPath);
  prepared.metadata = std::move(extracted);
  std::optional<ThumbnailResult> thumbnail = co_await step(file.readPath, file.fileHash);
  prepared.thumbnail = std::move(thumbnail);
  co_return prepared;
}

// A QCoro task starts running when it is called, not when it is awaited, so the work is under way
// as soon as this returns. The reference is needed only during the call, since _preparePhoto takes
// its own copy of the file.
QCoro::Task<PipelineService::PreparedPhoto> PipelineService::_startPhoto(const ScannedFile& file) const {
  return _preparePhoto(&_metadata, _photoThumbnailStep, file);
}

QCoro::Task<PipelineService::ProcessOutcome> PipelineService::_storePhoto(ScannedFile file, PreparedPhoto prepared) {
  if (!prepared.thumbnail) co_return ProcessSkipped{kDecodeFailed};

  MediaItem item = _newItem(file, _combineMetadata(prepared.metadata, file, *prepared.thumbnail),
                            prepared.thumbnail->displayPath);
  // The insert comes before the fingerprints because they are stored under the new row's id.
  item.id = _database.insertMedia(item);
  co_await applyMediaFingerprint(_database, *item.id, item.metadata.cameraMake, item.metadata.cameraModel,
                                 item.metadata.dateTaken, item.thumbnailPath);
  co_return ProcessProcessed{std::move(item)};
}

// Handles one photo from start to end without the window. It does not look the path up first, and
// errors reach the caller instead of being counted.
QCoro::Task<PipelineService::ProcessOutcome> PipelineService::_processImage(ScannedFile file) {
  PreparedPhoto prepared = co_await _startPhoto(file);
  ProcessOutcome outcome = co_await _storePhoto(std::move(file), std::move(prepared));
  co_return outcome;
}

// ---- one video

QCoro::AsyncGenerator<PipelineService::VideoYield> PipelineService::_processVideo(ScannedFile file, QString source,
                                                                                 std::optional<QString> assetLocalId,
                                                                                 std::optional<QString> storedFilePath) {
  const PhotoMetadata metadata = co_await _metadata.extract(file.readPath);
  // The frame extractor is given the duration, so a missing, zero or negative one ends the video
  // here, before any frame is asked for.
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

  // With mean brightness 0.02, 0.05 and 0.31 for the first three frames, the poster is index 2 and
  // no later frame is measured. A frame whose brightness cannot be read is passed over, and if
  // none qualifies index 0 stays.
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
    // The poster has to be chosen before this loop, because each frame's call is told whether it
    // is the poster. A frame other than the poster that gives no thumbnail still counts as done
    // and does not end the video.
    std::optional<VideoFrameThumbnail> thumbnail =
        co_await _thumbnails.processVideoFrame(file.fileHash, k == poster, frame.jpeg, frame.timestampMs);
    if (k == poster) posterThumbnail = std::move(thumbnail);
    co_yield VideoFrameYield{k + 1, count};
  }
  // Lets go of the JPEG data of every frame before the library work; nothing below reads it.
  frames.clear();

  // Without a poster picture there is no thumbnail path for the row, so the video is skipped even
  // when other frames succeeded.
  if (!posterThumbnail || !posterThumbnail->displayPath) {
    co_yield VideoOutcomeYield{ProcessSkipped{kDecodeFailed}};
    co_return;
  }

  MediaItem item = _newItem(file, _combineVideoMetadata(metadata, posterThumbnail, file), *posterThumbnail->displayPath);
  // Replaced only now, as the metadata and frames had to be read from the read path.
  if (storedFilePath) item.filePath = *storedFilePath;
  item.source = source;
  item.assetLocalId = assetLocalId;
  item.id = _database.insertMedia(item);
  co_await applyMediaFingerprint(_database, *item.id, item.metadata.cameraMake, item.metadata.cameraModel,
                                 item.metadata.dateTaken, item.thumbnailPath);
  co_yield VideoOutcomeYield{ProcessProcessed{std::move(item)}};
}

// ---- the run

QCoro::Task<PipelineEvent> PipelineService::_finishPending(Pending pending, PipelineTotals& totals) {
  if (pending.lookAgain) {
    // The same path came twice in the window (nested roots): by now the first one is settled.
    pending.known = _database.getMediaByPath(pending.file.readPath).has_value();
    if (!pending.known) pending.work = _startPhoto(pending.file);
  }
  if (pending.known) {
    ++totals.skipped;
    co_return withTotals(totals, PipelineFileSkipped{});
  }

  std::optional<ProcessOutcome> outcome;
  // The look-up above stands outside the try, so its error ends the run, while an error of the
  // photo's work or of storing it costs only this file.
  try {
    PreparedPhoto prepared = co_await std::move(*pending.work);
    ProcessOutcome stored = co_await _storePhoto(pending.file, std::move(prepared));
    outcome = std::move(stored);
  } catch (...) {
    outcome.reset();
  }

  if (!outcome) {
    ++totals.failed;
    co_return withTotals(totals, PipelineFileFailed{});
  }
  if (auto* processed = std::get_if<ProcessProcessed>(&*outcome)) {
    ++totals.processed;
    PipelineFileProcessed event;
    event.item = std::move(processed->item);
    co_return withTotals(totals, std::move(event));
  }
  ++totals.skipped;
  co_return withTotals(totals, PipelineFileSkipped{});
}

// Order of a run: the walk fills a window of up to filesInFlight photos, each started on the
// workers as it joins; the oldest is finished (written and announced) whenever the window is
// full, before a video, and at the end. Events therefore come in walk order. On cancel the
// photos still in the window are awaited and dropped unwritten: the next scan finds them again.
QCoro::AsyncGenerator<PipelineEvent> PipelineService::run(QStringList roots) {
  // Clears what an earlier cancelled run left. The body runs only once the sequence is begun, so a
  // cancel() counts from then on.
  _cancelled = false;
  QStringList bundles;
  PipelineTotals totals;
  std::deque<Pending> window;
  const auto noteBundle = [&bundles](const QString& path) {
    // Nested roots can meet the same bundle twice; it is kept once, in first-seen order.
    if (!bundles.contains(path)) bundles.append(path);
  };
  const auto inWindow = [&window](const QString& path) {
    return std::any_of(window.begin(), window.end(), [&path](const Pending& p) { return p.file.readPath == path; });
  };

  for (const QString& root : roots) {
    if (_cancelled) break;
    auto files = _scanner.scan(root, noteBundle);
    auto it = co_await files.begin();
    while (it != files.end()) {
      if (_cancelled) break;
      const ScannedFile file = *it;
      const bool isVideo = file.mediaType == QLatin1String("video");

      // Make room: a video goes alone, a photo needs a free place in the window.
      while (!window.empty() && (isVideo || static_cast<int>(window.size()) >= _filesInFlight)) {
        // With a window of 4, the fifth photo waits here until the first is stored and announced.
        // A video empties the window completely.
        Pending oldest = std::move(window.front());
        window.pop_front();
        PipelineEvent event = co_await _finishPending(std::move(oldest), totals);
        co_yield std::move(event);
        // The consumer may call cancel() while the run is suspended at a yield, so the flag is
        // read again after each one.
        if (_cancelled) break;
      }
      if (_cancelled) break;

      if (!isVideo) {
        Pending pending;
        pending.file = file;
        // The window is asked before the library, because a photo in it has no row yet and the
        // look-up would miss it. A path that has left the window is already settled, so there the
        // library's answer is current.
        if (inWindow(file.readPath)) {
          pending.lookAgain = true;
        } else if (_database.getMediaByPath(file.readPath)) {
          pending.known = true;
        } else {
          pending.work = _startPhoto(file);
        }
        window.push_back(std::move(pending));
        co_await ++it;
        continue;
      }

      // No window check is needed for a video: the window is empty here, and each video is
      // finished before the walk goes on.
      if (_database.getMediaByPath(file.readPath)) {
        ++totals.skipped;
        co_yield withTotals(totals, PipelineFileSkipped{});
        co_await ++it;
        continue;
      }

      std::optional<ProcessOutcome> outcome;
      bool failed = false;
      try {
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
      } catch (...) {
        // C++ does not allow co_yield inside a catch block, so the failure is only noted here and
        // its event is sent below.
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

  while (!window.empty() && !_cancelled) {
    Pending oldest = std::move(window.front());
    window.pop_front();
    PipelineEvent event = co_await _finishPending(std::move(oldest), totals);
    co_yield std::move(event);
  }
  // Cancelled: the photos still being worked on finish off the loop, and nothing of them is kept.
  while (!window.empty()) {
    Pending dropped = std::move(window.front());
    window.pop_front();
    // Known files and repeated paths never started any work, so there is nothing to await.
    if (!dropped.work) continue;
    try {
      PreparedPhoto unused = co_await std::move(*dropped.work);
      (void)unused;
    } catch (...) {
      // Its failure does not matter any more.
    }
  }

  const bool cancelled = _cancelled;
  // A cancelled walk may have met only some of the bundles, and storing its list would drop the
  // others.
  if (!cancelled) _database.setPhotoAppBundlesDetected(bundles);
  PipelineCompleted completed;
  completed.cancelled = cancelled;
  co_yield withTotals(totals, std::move(completed));
}

}  // namespace zentu
