#pragma once

// The scan pipeline: indexes whole folder trees. It walks each root with the scanner, passes
// over files whose path the library already holds, and for every new photo or video reads its
// metadata, makes its thumbnails (for a video also its frames and poster), inserts its media
// row and stores the row's content fingerprints. Progress comes as a sequence of events; a run
// can be cancelled between files. One bad file never stops a run: its failure is counted and
// the next file follows.

#include "app/models/media_item.h"
#include "app/services/scanner_service.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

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

  // Every collaborator must outlive the service and any run it started.
  PipelineService(DatabaseService& database, const ThumbnailService& thumbnails, const MetadataService& metadata,
                  FrameExtractor& frameExtractor, const Clock& clock);

  // Walks the roots in order and indexes every new file; ends with PipelineCompleted. An error
  // of the walk itself or of the library look-up ends the sequence with that error. Dropping
  // the sequence stops the run at its next event. A run that was not cancelled stores the
  // photo-app bundles it met, replacing the stored list.
  QCoro::AsyncGenerator<PipelineEvent> run(QStringList roots);

  // Stops the running run before its next root or file; the file in progress finishes.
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
  MediaItem _newItem(const ScannedFile& file, const PhotoMetadata& metadata, const QString& thumbnailPath) const;

  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  const MetadataService& _metadata;
  FrameExtractor& _frameExtractor;
  const Clock& _clock;
  ScannerService _scanner;
  bool _cancelled = false;
};

}  // namespace zentu
