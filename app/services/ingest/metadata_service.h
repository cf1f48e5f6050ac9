// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads what a media file says about itself: for a photo its EXIF (date taken, position,
// camera, lens, exposure, orientation), for a video what the video probe finds, and for both
// the file's size, times and extension. It never fails on a bad or unreadable file; the record
// is then simply sparse.

#include "app/models/photo_metadata.h"
#include "app/services/ingest/exif_reader.h"

#include <QString>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zentu {

class CheckedFile;
class VideoMetadataReader;

// What the file system says about a file.
struct FsFields {
  std::optional<qint64> size;
  std::optional<qint64> modifiedAt;  // Unix seconds
  std::optional<qint64> changedAt;   // Unix seconds
  QString extension;                 // lower case, possibly empty
  bool operator==(const FsFields&) const = default;
};

class MetadataService {
 public:
  // `videoReader` probes videos and must outlive the service; without one the service makes
  // the standard reader (ffprobe) at its first video. File reads queue on the shared worker
  // pool at `workerPriority` (see runOnWorker). A video that says only the instant it was
  // recorded is dated on the clock of `computerZone` until its position's zone is known.
  explicit MetadataService(VideoMetadataReader* videoReader = nullptr, int workerPriority = 0,
                           QTimeZone computerZone = QTimeZone::systemTimeZone());
  ~MetadataService();
  MetadataService(const MetadataService&) = delete;
  MetadataService& operator=(const MetadataService&) = delete;

  // The metadata of the checked file, read through its open descriptor (its name gives only its
  // extension). The file's status and EXIF are read on a worker thread.
  QCoro::Task<PhotoMetadata> extract(std::shared_ptr<const CheckedFile> file) const;
  // The same for a photo, blocking the calling thread (a worker); none for a file named as a
  // video, which extract reads with the video tools.
  static std::optional<PhotoMetadata> _photoNow(const CheckedFile& file);
  // The same with the file's bytes read already (by its thumbnail's step): its EXIF is read from
  // them instead of opening the file by its name once more.
  static std::optional<PhotoMetadata> _photoNow(const CheckedFile& file, const QByteArray& bytes);
  // Whether the file is named as a video, whose metadata only extract reads.
  static bool _namedAsVideo(const CheckedFile& file);

  // ---- steps and helpers, public for tests

  static FsFields _readFileSystemFields(const CheckedFile& file);
  // The lower-cased text after the last "." of the whole path; empty when there is none or the
  // path ends with it.
  static QString _extensionOf(const QString& path);
  // A photo's record from its tags and file fields.
  static PhotoMetadata _build(const ExifTags& tags, const FsFields& fs);

  static std::optional<QString> _get(const ExifTags& tags, const QString& name);
  static std::optional<QString> _trimOrNull(const std::optional<QString>& text);
  static std::optional<qint64> _numerator(const ExifValue& value);
  static std::optional<qint64> _denominator(const ExifValue& value);
  static std::optional<double> _ratioToDouble(const std::optional<ExifValue>& value);
  static std::optional<double> _parseRationalAsDouble(const ExifTag* tag);
  static std::optional<qint64> _intFromValues(const ExifTag* tag);
  static std::optional<qint64> _parseExifDateTime(const std::optional<QString>& text);
  // An EXIF offset from UTC ("+09:00", "-05:30") in seconds; absent for anything else.
  static std::optional<qint64> _parseExifOffset(const std::optional<QString>& text);
  static std::optional<double> _parseGpsCoordinate(const ExifTag* valueTag, QChar positiveReference,
                                                   const ExifTag* referenceTag);
  static std::optional<double> _parseGpsAltitude(const ExifTag* referenceTag, const ExifTag* altitudeTag);
  static std::optional<QString> _formatShutterSpeed(const ExifTag* tag);
  static std::optional<bool> _parseFlashFired(const ExifTag* tag);

 private:
  QCoro::Task<PhotoMetadata> _extractVideo(std::shared_ptr<const CheckedFile> file, FsFields fs) const;
  VideoMetadataReader* _reader() const;

  VideoMetadataReader* _videoReader;
  int _workerPriority;
  QTimeZone _computerZone;
  mutable std::unique_ptr<VideoMetadataReader> _ownReader;
};

}  // namespace zentu
