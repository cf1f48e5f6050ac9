#pragma once

// The scan pipeline: indexes whole folder trees. It walks each root with the scanner, passes
// over files whose path the library already holds, and for every new photo or video reads its
// metadata, makes its thumbnails (for a video also its frames and poster), inserts its media
// row and stores the row's content fingerprints. Progress comes as a sequence of events; a run
// can be cancelled between files. One bad file never stops a run: its failure is counted and
// the next file follows.
//
// Several photos are in flight at once: their metadata read and thumbnail work run on workers
// side by side, while everything that touches the library (path look-up, insert, fingerprints)
// and every event stays on the loop, in the order the walk found the files. The events and
// totals are thus the same as when files go one at a time. A video waits until the photos
// before it are done and is then handled alone, so its frame events are never interleaved.

#include "app/models/media_item.h"
#include "app/services/scanner_service.h"
#include "app/services/thumbnail_service.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <optional>
#include <variant>

namespace zentu {

class Clock;
class DatabaseService;
class FrameExtractor;
class MetadataService;
class ThumbnailService;
struct ThumbnailResult;
struct VideoFrameThumbnail;

// The run's totals so far, carried by every event.
struct PipelineTotals {
  qint64 processed = 0;  // files indexed
  qint64 skipped = 0;    // files passed over: already in the library, or not decodable
  qint64 failed = 0;     // files whose processing raised an error
  bool operator==(const PipelineTotals&) const = default;
};

// A file was indexed; `item` is the new row with its id.
struct PipelineFileProcessed : PipelineTotals {
  MediaItem item;
};
struct PipelineFileSkipped : PipelineTotals {};
struct PipelineFileFailed : PipelineTotals {};
// One frame of a video was handled (1-based), before the video's own outcome.
struct PipelineVideoFrameProcessed : PipelineTotals {
  QString videoPath;
  int framesDone = 0;
  int frameCount = 0;
};
// Sent once, last.
struct PipelineCompleted : PipelineTotals {
  bool cancelled = false;
};

using PipelineEvent = std::variant<PipelineFileProcessed, PipelineFileSkipped, PipelineFileFailed,
                                   PipelineVideoFrameProcessed, PipelineCompleted>;

// The totals of any event.
inline const PipelineTotals& totalsOf(const PipelineEvent& event) {
  return std::visit([](const auto& e) -> const PipelineTotals& { return e; }, event);
}

class PipelineService {
 public:
  // The one reason a file is passed over inside the pipeline.
  static inline const QString kDecodeFailed = QStringLiteral("decode_failed");
  // The poster of a video is the first of its first kPosterWindow frames whose mean brightness
  // is at least kPosterMinLuma (not black), else its first frame.
  static constexpr int kPosterWindow = 10;
  static constexpr double kPosterMinLuma = 0.06;

  // What became of one file.
  struct ProcessProcessed {
    MediaItem item;
  };
  struct ProcessSkipped {
    QString reason;
  };
  using ProcessOutcome = std::variant<ProcessProcessed, ProcessSkipped>;

  // Progress of one video: a frame handled, then exactly one outcome.
  struct VideoFrameYield {
    int framesDone = 0;
    int frameCount = 0;
  };
  struct VideoOutcomeYield {
    ProcessOutcome outcome;
  };
  using VideoYield = std::variant<VideoFrameYield, VideoOutcomeYield>;

  // A photo's thumbnail step: decodes the file and makes its thumbnails and measures, off the
  // loop. Replaceable so tests can watch how many run at once.
  using PhotoThumbnailStep = std::function<QCoro::Task<std::optional<ThumbnailResult>>(QString file, QString hash)>;

  struct Options {
    // Photos in flight at once; 0 or less: one per core.
    int filesInFlight = 0;
    // None: ThumbnailService::process.
    PhotoThumbnailStep photoThumbnailStep;
  };

  // Every collaborator must outlive the service and any run it started.
  PipelineService(DatabaseService& database, const ThumbnailService& thumbnails, const MetadataService& metadata,
                  FrameExtractor& frameExtractor, const Clock& clock);
  PipelineService(DatabaseService& database, const ThumbnailService& thumbnails, const MetadataService& metadata,
                  FrameExtractor& frameExtractor, const Clock& clock, Options options);

  int filesInFlight() const { return _filesInFlight; }

  // Walks the roots in order and indexes every new file; ends with PipelineCompleted. An error
  // of the walk itself or of the library look-up ends the sequence with that error. Dropping
  // the sequence stops the run at its next event. A run that was not cancelled stores the
  // photo-app bundles it met, replacing the stored list.
  QCoro::AsyncGenerator<PipelineEvent> run(QStringList roots);

  // Stops the running run before its next root or file; the file in progress finishes. Photos
  // the run had started but not yet written are awaited and dropped (nothing of them is stored
  // or counted), so a later scan finds them again.
  void cancel() { _cancelled = true; }

  // ---- steps, public for tests and for the photo-library import

  QCoro::Task<ProcessOutcome> _processImage(ScannedFile file);
  // `storedFilePath` replaces the read path in the stored row when given.
  QCoro::AsyncGenerator<VideoYield> _processVideo(ScannedFile file, QString source = QStringLiteral("file"),
                                                  std::optional<QString> assetLocalId = std::nullopt,
                                                  std::optional<QString> storedFilePath = std::nullopt);

  // A photo's record completed with what the scan and the thumbnail step know.
  static PhotoMetadata _combineMetadata(const PhotoMetadata& metadata, const ScannedFile& file,
                                        const ThumbnailResult& thumbnail);
  // A video's record completed with its poster frame's measures and the scan's fields.
  static PhotoMetadata _combineVideoMetadata(const PhotoMetadata& metadata,
                                             const std::optional<VideoFrameThumbnail>& poster, const ScannedFile& file);

 private:
  // What the loop-free part of a photo's processing gives.
  struct PreparedPhoto {
    PhotoMetadata metadata;
    std::optional<ThumbnailResult> thumbnail;
  };
  // One file of the run's window, in walk order.
  struct Pending {
    ScannedFile file;
    bool known = false;        // already in the library when the walk met it
    bool lookAgain = false;    // its path was in the window already: look it up at its turn
    std::optional<QCoro::Task<PreparedPhoto>> work;
  };

  // Runs without the service: only copies and the long-lived metadata service, so a run that
  // is dropped mid-way leaves nothing behind that refers to the service.
  static QCoro::Task<PreparedPhoto> _preparePhoto(const MetadataService* metadata, PhotoThumbnailStep step,
                                                  ScannedFile file);
  QCoro::Task<PreparedPhoto> _startPhoto(const ScannedFile& file) const;
  // Writes a prepared photo to the library.
  QCoro::Task<ProcessOutcome> _storePhoto(ScannedFile file, PreparedPhoto prepared);
  // Finishes the oldest file of the window and gives its event, with the totals updated.
  QCoro::Task<PipelineEvent> _finishPending(Pending pending, PipelineTotals& totals);

  MediaItem _newItem(const ScannedFile& file, const PhotoMetadata& metadata, const QString& thumbnailPath) const;

  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  const MetadataService& _metadata;
  FrameExtractor& _frameExtractor;
  const Clock& _clock;
  ScannerService _scanner;
  PhotoThumbnailStep _photoThumbnailStep;
  int _filesInFlight = 1;
  bool _cancelled = false;
};

}  // namespace zentu
