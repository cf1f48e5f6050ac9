// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The thumbnail cache: one folder of small images named by the file hash of their source (the
// 64-character lower-case hex SHA-256 of its bytes), and the measures that indexing stores with
// each photo (size, blur score, dominant colours).
//
// Files in the folder:
//   <hash>.jpg             display thumbnail of a photo or the poster frame of a video:
//                          long side 400 (a smaller picture keeps its size), JPEG
//                          quality 85, no EXIF; a baseline JPEG photo stored upright that
//                          small already keeps its own coded picture, less its metadata
//                          (see plainJpegCopy)
//   <hash>_r<n>.jpg        the same for a photo shown turned by n (1 to 3) quarter turns
//   <hash>_upload.jpg      optional upload JPEG for image embeddings: 224 x 224, quality 80
//   <hash>_r<n>_upload.jpg the same, turned
//   <hash>_frames/<ms>.jpg frame thumbnails of a video at their offset in milliseconds
//
// Two rows may share a hash (the same file in two places). Their untouched pictures are
// identical, so they share <hash>.jpg; a turned rendering goes to its own name so that turning
// one row never turns the other's thumbnail.
//
// The service holds only its folder, its HEIC decoder, a clock and its pixel budget, so copies
// of it go to worker threads. Every decode, resize and encode runs on the worker pool; the
// awaiting thread is free. Copies share the budget: however many workers decode photos, the
// pixels they hold at once stay within it (see PixelBudget).

#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/pixel_budget.h"
#include "app/utils/checked_file_writer.h"
#include "app/utils/digest_set.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zentu {

class CheckedFile;
class Clock;

// What processing one photo gives.
struct ThumbnailResult {
  QByteArray uploadJpeg;  // 224 x 224 JPEG; not written to disk by processing
  QString displayPath;    // the display thumbnail just written
  int width = 0;          // of the upright picture after any extra quarter turns
  int height = 0;
  double aspectRatio = 0.0;  // width / height
  double blurScore = 0.0;
  QString dominantColors;  // JSON array of "#rrggbb"
  // The display thumbnail's perceptual hash, measured on its pixels while processing held them;
  // none when whoever made the result did not (its file is then read back for it).
  std::optional<qint64> perceptualHash;

  bool operator==(const ThumbnailResult&) const = default;
};

// What processing one video frame gives: every field for the poster frame, none for the others.
struct VideoFrameThumbnail {
  std::optional<QString> displayPath;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<double> aspectRatio;
  std::optional<double> blurScore;
  std::optional<QString> dominantColors;

  bool operator==(const VideoFrameThumbnail&) const = default;
};

// A file of the cache or a source file could not be read or written.
class ThumbnailIoError : public std::runtime_error {
 public:
  explicit ThumbnailIoError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ThumbnailService {
 public:
  static constexpr int kDisplayLongSide = 400;
  static constexpr int kDisplayQuality = 85;
  static constexpr int kUploadSide = 224;
  static constexpr int kUploadQuality = 80;
  // The orphan sweep leaves alone entries changed this recently before it started: indexing
  // that runs at the same time writes a thumbnail a moment before it inserts the row.
  static constexpr qint64 kSweepGraceMs = 60 * 60 * 1000;

  // thumbnailsFolder: created with its parents by the first write. The clock must outlive the
  // service and its copies. Without a budget the service makes one of the default size.
  ThumbnailService(QString thumbnailsFolder, std::shared_ptr<const HeicDecoder> heicDecoder, const Clock& clock,
                   std::shared_ptr<PixelBudget> pixelBudget = {});

  const QString& folder() const { return _folder; }

  // The same service whose worker tasks queue on the shared pool at `priority` (see
  // runOnWorker): single-file updates use it so that they do not wait behind a bulk scan.
  ThumbnailService withWorkerPriority(int priority) const;

  // The same service whose files are not each synced to the disk as they are written: its user
  // writes many and then syncs them at once with _syncWrittenFilesNow, before anything refers to
  // them (a scan, once per batch of rows).
  ThumbnailService withWritesSyncedLater() const;
  // Checks every write to the folder's file system onto the disk; throws ThumbnailIoError when
  // that fails. Blocking.
  void _syncWrittenFilesNow() const;

  // Paths in the folder. A hash that could step outside the folder ('/', '\\', a leading '.')
  // throws std::invalid_argument.
  QString displayThumbnailPathFor(const QString& hash, int quarterTurns = 0) const;
  QString uploadThumbnailPathFor(const QString& hash, int quarterTurns = 0) const;
  QString _framesDirectory(const QString& hash) const;

  const PixelBudget& pixelBudget() const { return *_pixelBudget; }

  // Whether processing a photo makes its upload JPEG. A scan leaves it out: it keeps only the
  // display thumbnail, and an upload makes its JPEG anew from that (regenerateUploadJpeg).
  enum class UploadJpeg { make, skip };
  // The pixels processing one picture holds, read from its header.
  struct DecodeCost;

  // Reads the whole checked file (through its open descriptor, never by its name) and processes
  // its bytes. A file that cannot be read throws ThumbnailIoError; a picture that cannot be
  // decoded gives none. The file's size is read from its header first, and the file is read
  // whole only once its pixels fit in the budget. With extraQuarterTurnsCW, the rendering
  // turned as processBytes makes it.
  QCoro::Task<std::optional<ThumbnailResult>> process(std::shared_ptr<const CheckedFile> file, QString hash,
                                                      int extraQuarterTurnsCW = 0,
                                                      UploadJpeg upload = UploadJpeg::make) const;

  // HEIC is turned into JPEG first; the picture is decoded, made upright, turned clockwise by
  // (extraQuarterTurnsCW AND 3) quarter turns, and its upload JPEG, display thumbnail and
  // measures made. Bytes that do not decode (or an oversized or empty picture) give none; a
  // display thumbnail that cannot be written throws ThumbnailIoError.
  QCoro::Task<std::optional<ThumbnailResult>> processBytes(QByteArray bytes, QString hash,
                                                           int extraQuarterTurnsCW = 0) const;
  // The same, synchronously on the calling thread (for workers); waits for room in the budget.
  std::optional<ThumbnailResult> _processBytesNow(const QByteArray& bytes, const QString& hash,
                                                  int extraQuarterTurnsCW = 0) const;
  // With `bytesRead`, that gets the file's bytes once they are read whole.
  std::optional<ThumbnailResult> _processFileNow(const CheckedFile& file, const QString& hash,
                                                 int extraQuarterTurnsCW = 0,
                                                 UploadJpeg upload = UploadJpeg::make,
                                                 QByteArray* bytesRead = nullptr) const;

  // A JPEG without extra turns, read a few rows at a time: the measures are those of the whole
  // upright picture, the thumbnails are made from a box-averaged copy of at least twice their
  // size, or the display thumbnail is the photo's own picture when it fits (see the folder's
  // files above). None when that reader does not take the bytes (CMYK, damaged data,
  // oversized); the caller then decodes the picture whole.
  std::optional<ThumbnailResult> _processJpegRowsNow(const QByteArray& jpeg, const QString& hash,
                                                     UploadJpeg upload = UploadJpeg::make) const;

  // The centred square of the shorter side, bicubic to 224 x 224, JPEG quality 80, no EXIF.
  static QByteArray buildUploadThumbnail(const QImage& image);
  // Long side 400 (height when taller than wide, else width), bicubic, quality 85, no EXIF; a
  // picture no larger than that keeps its size: a thumbnail is never larger than its source.
  static QByteArray encodeDisplayJpeg(const QImage& image);
  // Writes the display thumbnail (replacing an earlier one whole) and returns its path.
  QString _writeDisplayThumbnail(const QImage& image, const QString& hash, int quarterTurns = 0) const;
  // The same with its JPEG bytes made already.
  QString _writeDisplayJpeg(const QByteArray& jpeg, const QString& hash, int quarterTurns = 0) const;

  static double laplacianVariance(const QImage& image);
  static QString dominantColorsJson(const QImage& image);
  static QString _hex(int value);

  // Whether the file at `path` is a whole display thumbnail: a plain file holding a JPEG which
  // ends with the end-of-picture marker and whose header gives a long side of kDisplayLongSide
  // or, for a smaller source, the size of `source` (upright, either way round). Without a
  // source size (a video's poster frame, whose size the row does not keep) any smaller size
  // counts. A thumbnail cut short (a write that met a full disk, a crash) or missing, empty or
  // foreign is not. Reads the header and the last two bytes only, so a rescan can afford it for
  // every known file. Never throws. Synchronous: cheap enough for the caller's thread.
  static bool isWholeDisplayThumbnail(const QString& path, QSize source = {});

  // The file's bytes, or none when it does not exist. A read error throws ThumbnailIoError.
  QCoro::Task<std::optional<QByteArray>> readDisplayThumbnail(QString file) const;

  // Writes the frame thumbnail <hash>_frames/<timestampMs>.jpg; for the poster frame also the
  // display thumbnail and the frame's measures. An undecodable frame gives none.
  QCoro::Task<std::optional<VideoFrameThumbnail>> processVideoFrame(QString hash, bool isPoster, QByteArray jpeg,
                                                                    qint64 timestampMs) const;
  std::optional<VideoFrameThumbnail> _processVideoFrameNow(const QString& hash, bool isPoster, const QByteArray& jpeg,
                                                           qint64 timestampMs) const;
  QString _writeVideoFrameDisplayThumbnail(const QImage& image, const QString& hash, qint64 timestampMs) const;

  // Mean brightness 0.0 to 1.0 over every 8th pixel each way; none when the bytes do not decode.
  // Synchronous: callers run it on a worker.
  static std::optional<double> meanLuma(const QByteArray& jpeg);

  // (timestamp in ms, JPEG bytes) of each frame file, by timestamp; empty without a folder.
  // Files whose name is not a decimal number, or that cannot be read, are skipped.
  QCoro::Task<std::vector<std::pair<qint64, QByteArray>>> readFrameThumbnails(QString hash) const;

  // Deletes <hash>_frames with everything in it, ignoring file-system errors. Another media row
  // may carry the same hash: callers delete only when none does.
  QCoro::Task<void> deleteFrameThumbnails(QString hash) const;

  // Removes the cache entries whose hash is not in `hashes` and whose kind fits their name
  // (files ending .jpg, folders ending _frames); links, other names and entries changed within
  // kSweepGraceMs before the sweep started stay. Also removes the temporary files that writes
  // of an earlier process left when it was killed (see removeUnfinishedWrites), in the folder
  // and in the frame folders that stay. Returns how many entries were removed.
  // The folder is read an entry at a time: at a million items it holds over a million entries.
  QCoro::Task<int> sweepOrphanThumbnails(DigestSet hashes) const;

  // The upload JPEG rebuilt from the display thumbnail when it exists and decodes, else from the
  // source file (HEIC decoded, turned upright). None when neither decodes; a source file that
  // cannot be read throws ThumbnailIoError.
  QCoro::Task<std::optional<QByteArray>> regenerateUploadJpeg(std::optional<QString> displayFile,
                                                              QString sourceFile) const;
  // The same with the source read through the checked file's open descriptor: an item still
  // being indexed is sent as the file that was checked.
  QCoro::Task<std::optional<QByteArray>> regenerateUploadJpeg(std::optional<QString> displayFile,
                                                              std::shared_ptr<const CheckedFile> source) const;

 private:
  void _checkHash(const QString& hash) const;
  // Turns HEIC bytes into JPEG; other bytes pass through. None when a HEIC cannot be decoded.
  std::optional<QByteArray> _withoutHeic(const QByteArray& bytes) const;
  // The upload JPEG from the display thumbnail, else from the source's bytes (`sourceName` for
  // the log); blocking.
  std::optional<QByteArray> _uploadJpegNow(const std::optional<QString>& displayFile, const QString& sourceName,
                                           const std::function<QByteArray()>& readSourceBytes) const;
  // The work of processBytes once `hold` holds the pixels of `cost.first()`.
  std::optional<ThumbnailResult> _processHeld(const QByteArray& bytes, const QString& hash, int extraQuarterTurnsCW,
                                              UploadJpeg upload, const DecodeCost& cost, PixelBudget::Hold& hold) const;

  QString _folder;
  std::shared_ptr<const HeicDecoder> _heicDecoder;
  const Clock* _clock;
  std::shared_ptr<PixelBudget> _pixelBudget;
  int _workerPriority = 0;
  DiskSync _diskSync = DiskSync::eachFile;
};

// The upload JPEG of an upright cached picture (a display or frame thumbnail); none when the
// bytes do not decode. Synchronous: callers run it on a worker.
std::optional<QByteArray> buildUploadJpegFromCachedBytes(const QByteArray& bytes);
std::optional<QByteArray> regenerateFrameUploadJpeg(const QByteArray& bytes);

}  // namespace zentu
