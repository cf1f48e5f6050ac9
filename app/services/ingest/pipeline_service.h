// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The scan pipeline: indexes whole folder trees. It walks each root with the scanner, passes
// over files whose path the library already holds (unless the row's display thumbnail is no
// longer whole: then the file is thumbnailed again), and for every new photo or video reads its
// metadata, makes its thumbnails (for a video also its frames and poster), and inserts its media
// row with the row's content fingerprints. Every step reads the file the walk opened, judged and
// hashed, held open until the file is finished (see CheckedFile), never the path again: a name
// swapped meanwhile changes nothing of what is stored. Progress comes as a sequence of events; a
// run can be cancelled between files. One bad file never stops a run: its failure is counted, logged once
// with its path and reason, carried by its event, and the next file follows. A file named as a
// photo or video that is left out (not a plain file, empty, unreadable, of another content, not
// decodable) is counted as skipped and logged once with its path and why. Each walk keeps to its
// root's part of the library (see RealPathParts), and a row an older walk stored under a link
// into the other part is deleted once the walk meets that link.
//
// The rows of a run are written in batches, each in one transaction on a worker's connection: a
// transaction per file asked the disk to keep each row on its own (tens of files a second at
// most) and held the event loop meanwhile. Likewise the thumbnails of a batch's files reach the
// disk together, in one sync of their file system right before the batch's rows are written,
// not one sync per file. A batch is written when it is full (kBatchRows rows unless set
// otherwise), when its first row has waited kBatchDelayMs, before the run waits on a video's work
// (seconds, at times) and right after a video's row joins it (a video holds its place among the
// videos at work until its row is written), and at the end of the run, also a cancelled one.
// While one batch is written the run goes on finishing files into the next (one write at a
// time), so the disk's syncs do not leave the workers idle. Each file's event is sent only once
// its row is written, so events still come in walk order, and a row the batch could not write
// (its path stored meanwhile by the watcher) fails alone.
//
// Several files are in flight at once, photos and videos alike: their loop-free work (metadata
// read, thumbnails, for a video also its probe, frame extraction and frame thumbnails) runs side
// by side, while the path look-ups and every event stay on the loop, in the order the walk found
// the files. A video's frame events are sent when its turn comes, right before its own outcome,
// so they are never interleaved with another file's, and the events and totals are the same as
// when files go one at a time. A
// video handled alone would hold up the whole run for its probe and frame extraction (several
// tool runs, the better part of a second); in flight, that time overlaps with the work on the
// files around it. Each video in flight runs tool processes of its own, so fewer videos than
// files are in flight.

#include "app/models/media_fingerprint.h"
#include "app/models/media_item.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/thumbnail_service.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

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
  qint64 processed = 0;  // files indexed, or known files whose broken thumbnail was made anew
  qint64 skipped = 0;    // files passed over, for any of the reasons below
  qint64 failed = 0;     // files whose processing raised an error
  // Of the skipped: files the library already holds, and files named as a photo or video whose
  // content is something else. The rest of the skipped could not be read (see unreadable()).
  qint64 alreadyIndexed = 0;
  qint64 notMedia = 0;
  // Videos passed over because the tools that read videos are not installed.
  qint64 needVideoTools = 0;

  // Skipped files that are new to the library yet could not be read: empty, gone, refused by
  // the file system, or not decodable.
  qint64 unreadable() const { return skipped - alreadyIndexed - notMedia - needVideoTools; }
  // Every file the run has finished with.
  qint64 seen() const { return processed + skipped + failed; }
  PipelineTotals& operator+=(const PipelineTotals& more) {
    processed += more.processed;
    skipped += more.skipped;
    failed += more.failed;
    alreadyIndexed += more.alreadyIndexed;
    notMedia += more.notMedia;
    needVideoTools += more.needVideoTools;
    return *this;
  }
  bool operator==(const PipelineTotals&) const = default;
};

// Why a file was passed over, as the totals count it.
enum class PipelineSkip { unreadable, alreadyIndexed, notMedia, needVideoTools };

// A file was indexed; `item` is the new row with its id.
struct PipelineFileProcessed : PipelineTotals {
  MediaItem item;
};
struct PipelineFileSkipped : PipelineTotals {
  PipelineSkip why = PipelineSkip::unreadable;
  // For a file the pipeline looked at: its path, and why it was passed over, for its row.
  QString path;
  QString reason;
};
// The file's path and why it failed, as logged: for whoever shows the failures.
struct PipelineFileFailed : PipelineTotals {
  QString path;
  QString reason;
};
// One frame of a video was handled (1-based), before the video's own outcome.
struct PipelineVideoFrameProcessed : PipelineTotals {
  QString videoPath;
  int framesDone = 0;
  int frameCount = 0;
};
// Sent once, last. Its `failed` is the number of files that failed in the whole run: a run
// that ends with failures is not a plain success, and whoever shows the outcome says so.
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
  // A video, with the tools that read videos missing.
  static inline const QString kVideoToolsMissing = QStringLiteral("video_tools_missing");
  // The poster of a video is the first of its first kPosterWindow frames whose mean brightness
  // is at least kPosterMinLuma (not black), else its first frame.
  static constexpr int kPosterWindow = 10;
  static constexpr double kPosterMinLuma = 0.06;
  // A batch of rows is written once it holds this many, or once its first row has waited this
  // long (by the injected clock, looked at as each file is finished).
  static constexpr std::size_t kBatchRows = 100;
  static constexpr qint64 kBatchDelayMs = 1000;

  // What became of one file.
  struct ProcessProcessed {
    MediaItem item;
  };
  struct ProcessSkipped {
    QString reason;
    QString why;  // what could not be done, for the log line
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

  // A photo's thumbnail step: decodes the checked file and makes its thumbnails and measures,
  // off the loop. Replaceable so tests can watch how many run at once.
  using PhotoThumbnailStep =
      std::function<QCoro::Task<std::optional<ThumbnailResult>>(std::shared_ptr<const CheckedFile> file, QString hash)>;

  struct Options {
    // Files in flight at once; 0 or less: two per core. Files are finished in walk order, so
    // with one per core the cores that finished cheap files would wait for a costly oldest one;
    // the second file per core keeps work queued for them.
    int filesInFlight = 0;
    // Videos among them, each running one tool process at a time; 0 or less: half the files in
    // flight (one per core), at least one. Never more than the files in flight.
    int videosInFlight = 0;
    // None: ThumbnailService::process.
    PhotoThumbnailStep photoThumbnailStep;
    // Rows written at most per batch; 0: kBatchRows.
    std::size_t batchRows = 0;
  };

  // Every collaborator must outlive the service and any run it started.
  PipelineService(DatabaseService& database, const ThumbnailService& thumbnails, const MetadataService& metadata,
                  FrameExtractor& frameExtractor, const Clock& clock);
  PipelineService(DatabaseService& database, const ThumbnailService& thumbnails, const MetadataService& metadata,
                  FrameExtractor& frameExtractor, const Clock& clock, Options options);

  int filesInFlight() const { return _filesInFlight; }
  int videosInFlight() const { return _videosInFlight; }

  // Walks the roots in order, those in private folders first, and indexes every new file; ends
  // with PipelineCompleted. An error of the walk itself or of the library look-up ends the
  // sequence with that error. Dropping the sequence stops the run at its next event. A run that
  // was not cancelled stores the photo-app bundles it met, replacing the stored list.
  QCoro::AsyncGenerator<PipelineEvent> run(QStringList roots);

  // Stops the running run before its next root or file; the file in progress finishes, and the
  // rows of the files finished are written and reported. Files the run had started but not
  // finished are awaited and dropped (nothing of them is stored or counted), so a later scan
  // finds them again; so are the unwritten rows of a run whose sequence is dropped. A dropped video may leave the frame
  // thumbnails it had written; with no row of its hash they go with the cache's orphan sweep.
  void cancel() { _cancelled = true; }

  // ---- steps, public for tests and for the photo-library import

  QCoro::Task<ProcessOutcome> _processImage(ScannedFile file);
  // `storedFilePath` replaces the read path in the stored row when given. Every frame is
  // handled before the first VideoFrameYield; the yields then follow, and the row is written
  // only after the last of them has been taken.
  QCoro::AsyncGenerator<VideoYield> _processVideo(ScannedFile file, QString source = QStringLiteral("file"),
                                                  std::optional<QString> assetLocalId = std::nullopt,
                                                  std::optional<QString> storedFilePath = std::nullopt);

  // A photo's record completed with what the scan and the thumbnail step know.
  static PhotoMetadata _combineMetadata(const PhotoMetadata& metadata, const ScannedFile& file,
                                        const ThumbnailResult& thumbnail);
  // A video's record completed with its poster frame's measures and the scan's fields. The size is
  // the probe's, which is the size a player shows; the poster's, scaled down to the frame limit,
  // stands in only when the probe gave none.
  static PhotoMetadata _combineVideoMetadata(const PhotoMetadata& metadata,
                                             const std::optional<VideoFrameThumbnail>& poster, const ScannedFile& file);

 private:
  // What the loop-free part of a photo's processing gives. The fingerprints of its new row come
  // with it (when it has a display thumbnail): made on the loop, each would wait there for a
  // worker behind the picture work of the files after it.
  struct PreparedPhoto {
    PhotoMetadata metadata;
    std::optional<ThumbnailResult> thumbnail;
    std::optional<MediaFingerprint> fingerprint;
  };
  // What the loop-free part of a video's processing gives. No poster, or one without a display
  // thumbnail: the video is skipped as not decodable.
  struct PreparedVideo {
    PhotoMetadata metadata;
    int frameCount = 0;  // frames extracted
    int framesDone = 0;  // frames whose thumbnail step ran: all of them unless `error` stopped it
    std::optional<VideoFrameThumbnail> poster;
    std::exception_ptr error;  // what stopped the work after `framesDone` frames: the video failed
  };
  // One file of the run's window, in walk order. A file neither known nor to be looked up again
  // has its work started when it joins.
  struct Pending {
    // A file the walk passed over although its name is a photo's or a video's: counted and
    // logged at its turn, nothing else.
    std::optional<ScanSkip> walkSkip;
    ScannedFile file;
    bool known = false;        // already in the library when the walk met it
    bool lookAgain = false;    // its path was in the window already: look it up at its turn
    // Known, but its display thumbnail is not whole: the file is thumbnailed again and this
    // row pointed at the new thumbnail, instead of a new row.
    std::optional<MediaItem> repair;
    std::optional<QCoro::Task<PreparedPhoto>> photo;
    std::optional<QCoro::Task<PreparedVideo>> video;
  };

  // Run without the service: only copies and long-lived collaborators (the metadata service,
  // the frame extractor), so a run that is dropped mid-way leaves nothing behind that refers to
  // the service.
  static QCoro::Task<PreparedPhoto> _preparePhoto(const MetadataService* metadata, PhotoThumbnailStep step,
                                                  ScannedFile file);
  // Never throws: an error is kept in the result with the frames done before it.
  static QCoro::Task<PreparedVideo> _prepareVideo(const MetadataService* metadata, FrameExtractor* frameExtractor,
                                                  ThumbnailService thumbnails, ScannedFile file);
  // The same with the service's own thumbnail step, as one worker task: each step awaited on
  // its own sent the file back to the loop between them, and a scan of small files waited longer
  // on those hops than it worked.
  static QCoro::Task<PreparedPhoto> _preparePhotoAtOnce(const MetadataService* metadata, ThumbnailService thumbnails,
                                                        ScannedFile file);
  QCoro::Task<PreparedPhoto> _startPhoto(const ScannedFile& file) const;
  QCoro::Task<PreparedVideo> _startVideo(const ScannedFile& file) const;
  // Starts the loop-free work of a file of the window.
  void _start(Pending& pending) const;
  // The row of a prepared file, or why it is skipped.
  using RowOrSkip = std::variant<MediaItem, ProcessSkipped>;
  RowOrSkip _photoRow(const ScannedFile& file, const PreparedPhoto& prepared) const;
  RowOrSkip _videoRow(const ScannedFile& file, const PreparedVideo& prepared, QString source,
                      std::optional<QString> assetLocalId, std::optional<QString> storedFilePath) const;
  // Writes a file's row at once, outside any batch, with the fingerprints its preparation made
  // (else they are made here).
  QCoro::Task<ProcessOutcome> _storeNow(RowOrSkip row, std::optional<MediaFingerprint> made = std::nullopt);

  // The files of a run finished but not yet reported, and the rows among them still to write.
  struct Batch;
  // Finishes the oldest file of the window into the batch: a video's frame events, then the
  // file's event or row. Sends what the batch holds when it has no row to write or is due; when
  // the oldest must not be finished before the batch is written, sends it and finishes nothing.
  QCoro::AsyncGenerator<PipelineEvent> _finishOldest(std::deque<Pending>& window, Batch& batch,
                                                     PipelineTotals& totals);
  QCoro::Task<void> _finishPending(Pending pending, Batch& batch);
  // Sends the events of the batch written before, once it is written; then starts writing this
  // batch's rows and, when told to wait, sends its events once they are written. Each event in
  // walk order, with the totals of its moment. A batch without rows is sent at once.
  enum class SendWait { no, untilWritten };
  QCoro::AsyncGenerator<PipelineEvent> _send(Batch& batch, PipelineTotals& totals, SendWait wait);

  MediaItem _newItem(const ScannedFile& file, const PhotoMetadata& metadata, const QString& thumbnailPath) const;
  // The fingerprints of a row about to be stored; throws when its display thumbnail gives no
  // perceptual hash.
  static QCoro::Task<MediaFingerprint> _fingerprintOf(MediaItem item);
  static MediaFingerprint _wholeFingerprint(MediaFingerprint fingerprint, const QString& thumbnailPath);
  // Looks a file of the window up in the library: unknown, known, or known with a display
  // thumbnail to make anew.
  void _lookUp(Pending& pending);
  // Points a known row at its display thumbnail made anew; skipped when none could be made.
  QCoro::Task<ProcessOutcome> _storeRepair(MediaItem row, std::optional<QString> thumbnailPath);
  // Deletes the rows at or below the paths the walk left out whose file belongs to the other
  // part of the library; the file-system checks run on a worker.
  QCoro::Task<void> _pruneElsewhere(std::vector<QString> storedPaths, RealPathParts parts);

  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  // What the run's files are thumbnailed with: their writes are synced once per batch, right
  // before the batch's rows (or a row stored at once) come to point at them.
  ThumbnailService _thumbnailsSyncedByBatch;
  const MetadataService& _metadata;
  FrameExtractor& _frameExtractor;
  const Clock& _clock;
  ScannerService _scanner;
  PhotoThumbnailStep _photoThumbnailStep;
  bool _ownPhotoThumbnailStep = true;  // no step was given: the service's own
  int _filesInFlight = 1;
  int _videosInFlight = 1;
  std::size_t _batchRows = kBatchRows;
  bool _cancelled = false;
};

}  // namespace zentu
