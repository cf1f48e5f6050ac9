// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/metadata_service.h"

#include "app/services/ingest/checked_file.h"
#include "app/services/ingest/ffprobe_video_metadata_reader.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/video_metadata_reader.h"
#include "app/services/ingest/file_status.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/wall_clock.h"
#include "app/utils/worker_pool.h"
#include "shared/civil_date.h"

#include <cmath>

namespace zentu {
namespace {

// The pointer leads into `tags` and is good only while that map lives unchanged. A missing tag
// gives null, which firstValue and the parsers below accept as "not there".
const ExifTag* findTag(const ExifTags& tags, const char* name) {
  const auto it = tags.constFind(QLatin1String(name));
  return it == tags.constEnd() ? nullptr : &it.value();
}

const ExifValue* firstValue(const ExifTag* tag) {
  if (tag == nullptr || tag->values.empty()) return nullptr;
  return &tag->values.front();
}

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC in Unix seconds.
constexpr qint64 kFirstSecondOfYear1 = -62'135'596'800;
constexpr qint64 kLastSecondOfYear9999 = 253'402'300'799;

// Rounds down where C++ division rounds toward zero: floorDiv(-1, 12) is -1, while -1 / 12 is 0.
// The divisor must not be 0.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The file's status and, for anything but a video, its EXIF turned into a record. Runs on a
// worker: it reads the file.
struct PhotoRead {
  // Filled for videos too: extract passes these fields on to _extractVideo.
  FsFields fs;
  std::optional<PhotoMetadata> photo;  // absent for a video
};

// The EXIF reader opens files by name: it is given the name that leads to the open file.
PhotoRead readPhoto(const CheckedFile& file) {
  // The file fields come first because their extension decides whether EXIF is read at all, and
  // _build copies them into the record.
  PhotoRead read;
  read.fs = MetadataService::_readFileSystemFields(file);
  if (ScannerService::videoExtensions().contains(read.fs.extension)) return read;
  read.photo = MetadataService::_build(readExifFile(file.openablePath()), read.fs);
  return read;
}

}  // namespace

// A given reader is not owned and must outlive this service. Null makes _reader create one when
// the first video needs it.
MetadataService::MetadataService(VideoMetadataReader* videoReader, int workerPriority, QTimeZone computerZone)
    : _videoReader(videoReader), _workerPriority(workerPriority), _computerZone(std::move(computerZone)) {}

MetadataService::~MetadataService() = default;

VideoMetadataReader* MetadataService::_reader() const {
  if (_videoReader != nullptr) return _videoReader;
  // Made at most once when it succeeds. After a throw _ownReader is still empty, so the next video
  // tries again.
  if (!_ownReader) {
    try {
      _ownReader = defaultVideoMetadataReader();
    } catch (...) {
      return nullptr;  // no reader: videos keep only their file fields
    }
  }
  return _ownReader.get();
}

std::optional<PhotoMetadata> MetadataService::_photoNow(const CheckedFile& file) { return readPhoto(file).photo; }

// For a caller that already holds the file's content: the EXIF comes from `bytes`, the size and
// times from the open file. The name is checked first, so a video's bytes are never parsed.
std::optional<PhotoMetadata> MetadataService::_photoNow(const CheckedFile& file, const QByteArray& bytes) {
  if (_namedAsVideo(file)) return std::nullopt;
  return _build(readExifBytes(bytes), _readFileSystemFields(file));
}

// Goes by the extension alone, as readPhoto does, so both ways into the service agree on what a
// video is.
bool MetadataService::_namedAsVideo(const CheckedFile& file) {
  return ScannerService::videoExtensions().contains(_extensionOf(file.path()));
}

// Photos are finished in the one worker step; an absent photo record is the sign to go on to the
// video reader. The lambda holds its own share of the file, which stays open while the worker uses
// it. The service itself must outlive the task, because the video step uses its members.
QCoro::Task<PhotoMetadata> MetadataService::extract(std::shared_ptr<const CheckedFile> file) const {
  PhotoRead read = co_await runOnWorker([file] { return readPhoto(*file); }, workerPool(), _workerPriority);
  if (read.photo) co_return std::move(*read.photo);
  PhotoMetadata video = co_await _extractVideo(file, read.fs);
  co_return video;
}

// ---- file-system fields

QString MetadataService::_extensionOf(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  // "a/IMG_1.JPG" gives "jpg"; a name without a dot or ending in one gives an empty extension.
  if (dot < 0 || dot == path.size() - 1) return {};
  return path.mid(dot + 1).toLower();
}

FsFields MetadataService::_readFileSystemFields(const CheckedFile& file) {
  FsFields fs;
  fs.extension = _extensionOf(file.path());
  // Asks through the open descriptor, not the path, so the answer is about this very file even if
  // the name now leads elsewhere. When the status cannot be read, only the extension is filled in.
  if (const std::optional<FileStatus> status = readFileStatus(file.descriptor())) {
    if (status->size >= 0) fs.size = status->size;
    fs.modifiedAt = status->modifiedAt;
    fs.changedAt = status->changedAt;
  }
  return fs;
}

// ---- the photo record

PhotoMetadata MetadataService::_build(const ExifTags& tags, const FsFields& fs) {
  PhotoMetadata m;
  m.dateTaken = _parseExifDateTime(_get(tags, QStringLiteral("EXIF DateTimeOriginal")));
  std::optional<qint64> offset = _parseExifOffset(_get(tags, QStringLiteral("EXIF OffsetTimeOriginal")));
  // Date and offset are replaced as a pair: each offset tag belongs to its own date tag, and
  // mixing them would shift the instant. If the fallback date has no offset, the first one is not
  // kept.
  if (!m.dateTaken) {
    m.dateTaken = _parseExifDateTime(_get(tags, QStringLiteral("Image DateTime")));
    offset = _parseExifOffset(_get(tags, QStringLiteral("EXIF OffsetTime")));
  }
  // Local time minus offset: 14:00 at +02:00 is 14:00 less 7,200 seconds, so 12:00 UTC. Without an
  // offset the instant stays unset instead of being guessed.
  if (m.dateTaken && offset) m.dateTakenUtc = *m.dateTaken - *offset;
  m.latitude = _parseGpsCoordinate(findTag(tags, "GPS GPSLatitude"), u'N', findTag(tags, "GPS GPSLatitudeRef"));
  m.longitude = _parseGpsCoordinate(findTag(tags, "GPS GPSLongitude"), u'E', findTag(tags, "GPS GPSLongitudeRef"));
  m.altitude = _parseGpsAltitude(findTag(tags, "GPS GPSAltitudeRef"), findTag(tags, "GPS GPSAltitude"));
  m.cameraMake = _trimOrNull(_get(tags, QStringLiteral("Image Make")));
  m.cameraModel = _trimOrNull(_get(tags, QStringLiteral("Image Model")));
  m.lensModel = _trimOrNull(_get(tags, QStringLiteral("EXIF LensModel")));
  m.focalLength = _parseRationalAsDouble(findTag(tags, "EXIF FocalLength"));
  m.aperture = _parseRationalAsDouble(findTag(tags, "EXIF FNumber"));
  m.iso = _intFromValues(findTag(tags, "EXIF ISOSpeedRatings"));
  m.shutterSpeed = _formatShutterSpeed(findTag(tags, "EXIF ExposureTime"));
  m.flashFired = _parseFlashFired(findTag(tags, "EXIF Flash"));
  m.orientation = _intFromValues(findTag(tags, "Image Orientation"));
  // What capture kinds read: the program that wrote the file, and Apple's screenshot mark.
  for (const char* name : {"Image Software", "XMP Software", "XMP CreatorTool", "PNG Software"}) {
    // The first name in the list with any text wins; the later ones are then not looked up.
    if (!m.software) m.software = _get(tags, QString::fromLatin1(name));
  }
  m.userComment = _get(tags, QStringLiteral("EXIF UserComment"));
  if (!m.userComment) m.userComment = _get(tags, QStringLiteral("XMP UserComment"));
  m.fileCreatedAt = fs.changedAt;
  m.fileModifiedAt = fs.modifiedAt;
  m.fileSize = fs.size;
  m.fileExtension = fs.extension;
  return m;
}

// Blank text counts as absent, so a tag of spaces does not block the fallbacks in _build.
std::optional<QString> MetadataService::_get(const ExifTags& tags, const QString& name) {
  const auto it = tags.constFind(name);
  if (it == tags.constEnd()) return std::nullopt;
  const QString text = it->printable.trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<QString> MetadataService::_trimOrNull(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Together with _denominator this lets a whole number pass as a ratio: 5 reads as 5/1. An
// ExifValue holds either an ExifRatio or a qint64, so the get below cannot throw once the ratio is
// ruled out.
std::optional<qint64> MetadataService::_numerator(const ExifValue& value) {
  if (const auto* ratio = std::get_if<ExifRatio>(&value)) return ratio->numerator;
  return std::get<qint64>(value);
}

std::optional<qint64> MetadataService::_denominator(const ExifValue& value) {
  if (const auto* ratio = std::get_if<ExifRatio>(&value)) return ratio->denominator;
  return 1;
}

std::optional<double> MetadataService::_ratioToDouble(const std::optional<ExifValue>& value) {
  if (!value) return std::nullopt;
  if (const auto* number = std::get_if<qint64>(&*value)) return static_cast<double>(*number);
  const std::optional<qint64> numerator = _numerator(*value);
  const std::optional<qint64> denominator = _denominator(*value);
  // A denominator of 0 gives no value, so no infinity or NaN reaches the record. 28/10 gives 2.8.
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  return static_cast<double>(*numerator) / static_cast<double>(*denominator);
}

std::optional<double> MetadataService::_parseRationalAsDouble(const ExifTag* tag) {
  const ExifValue* first = firstValue(tag);
  if (first == nullptr) return std::nullopt;
  return _ratioToDouble(*first);
}

std::optional<qint64> MetadataService::_intFromValues(const ExifTag* tag) {
  const ExifValue* first = firstValue(tag);
  if (first == nullptr) return std::nullopt;
  // Whole numbers are returned directly, not by way of a double, so large ones keep every digit.
  if (const auto* number = std::get_if<qint64>(first)) return *number;
  const std::optional<qint64> numerator = _numerator(*first);
  const std::optional<qint64> denominator = _denominator(*first);
  if (!numerator || !denominator || *denominator == 0) return std::nullopt;
  return *numerator / *denominator;  // truncates toward zero
}

// EXIF date-times carry no zone: the picture's wall-clock time is stored as if it were UTC.
// Pieces out of range carry over like a calendar conversion (month 13 is January of the next
// year, day 0 the last day of the month before). Year 0 is refused: cameras write
// "0000:00:00 00:00:00" for an unknown date, and reading it would put the photo in year -1.
// So is a time that the carry moves out of the years 1 to 9999, where dates stop being
// something a calendar or a stored date text holds.
std::optional<qint64> MetadataService::_parseExifDateTime(const std::optional<QString>& text) {
  // The layout is "YYYY:MM:DD HH:MM:SS", 19 characters. Pieces are taken by position and the
  // separators are not compared, so "2024-05-01T10:20:30" reads the same; anything after the 19th
  // character is ignored.
  if (!text || text->size() < 19) return std::nullopt;
  auto piece = [&](int start, int length) -> std::optional<qint64> {
    qint64 value = 0;
    for (int i = start; i < start + length; ++i) {
      const QChar c = text->at(i);
      // Compares with ASCII digits because QChar::isDigit also accepts the digits of other
      // scripts, which the subtraction below would turn into wrong numbers.
      if (c < u'0' || c > u'9') return std::nullopt;
      value = value * 10 + (c.unicode() - u'0');
    }
    return value;
  };
  const auto year = piece(0, 4), month = piece(5, 2), day = piece(8, 2);
  const auto hour = piece(11, 2), minute = piece(14, 2), second = piece(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*year == 0) return std::nullopt;

  // Months counted from year 0, with January as 0. Month 13 of 2023 is 2023 * 12 + 12 = 24288,
  // which splits into year 2024 and month 1; month 0 of 2024 is 24287, December 2023.
  const qint64 monthIndex = *year * 12 + (*month - 1);
  const qint64 normalYear = floorDiv(monthIndex, 12);
  const qint64 normalMonth = monthIndex - normalYear * 12 + 1;
  // Counts from the first of the month and adds the days, so day 31 of April becomes 1 May without
  // a table of month lengths.
  const qint64 days = daysFromCivil(normalYear, static_cast<int>(normalMonth), 1) + (*day - 1);
  const qint64 seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Checked after the carry, since only then is the real year known: month 13 of 9999 falls in the
  // year 10000 and is refused.
  if (seconds < kFirstSecondOfYear1 || seconds > kLastSecondOfYear9999) return std::nullopt;
  return seconds;
}

std::optional<qint64> MetadataService::_parseExifOffset(const std::optional<QString>& text) {
  // Only the form "+HH:MM" or "-HH:MM" is taken; "Z" or "+0530" gives no offset.
  if (!text || text->size() != 6 || text->at(3) != u':') return std::nullopt;
  const QChar sign = text->at(0);
  if (sign != u'+' && sign != u'-') return std::nullopt;
  bool hoursRead = false, minutesRead = false;
  const int hours = text->mid(1, 2).toInt(&hoursRead);
  const int minutes = text->mid(4, 2).toInt(&minutesRead);
  // toInt would accept a sign or a space in front of a digit, so the first character of each pair
  // is tested separately.
  if (!hoursRead || !minutesRead || !text->at(1).isDigit() || !text->at(4).isDigit() || hours > 23 || minutes > 59) {
    return std::nullopt;
  }
  // "+05:30" gives 18,000 + 1,800 = 19,800 seconds; "-03:30" gives -12,600.
  const qint64 seconds = hours * 3600LL + minutes * 60LL;
  return sign == u'-' ? -seconds : seconds;
}

std::optional<double> MetadataService::_parseGpsCoordinate(const ExifTag* valueTag, QChar positiveReference,
                                                           const ExifTag* referenceTag) {
  if (valueTag == nullptr || referenceTag == nullptr) return std::nullopt;
  // Expects degrees, minutes and seconds as separate values; if one is missing or has a
  // denominator of 0, there is no coordinate at all rather than a rough one.
  if (valueTag->values.size() != 3) return std::nullopt;
  const std::optional<double> degrees = _ratioToDouble(valueTag->values[0]);
  const std::optional<double> minutes = _ratioToDouble(valueTag->values[1]);
  const std::optional<double> seconds = _ratioToDouble(valueTag->values[2]);
  if (!degrees || !minutes || !seconds) return std::nullopt;
  // 52, 30 and 36 give 52 + 0.5 + 0.01 = 52.51, or -52.51 when the latitude reference is "S". The
  // reference is compared without regard to case or surrounding spaces.
  const double coordinate = *degrees + *minutes / 60.0 + *seconds / 3600.0;
  const bool positive = referenceTag->printable.trimmed().toUpper() == QString(positiveReference);
  return positive ? coordinate : -coordinate;
}

std::optional<double> MetadataService::_parseGpsAltitude(const ExifTag* referenceTag, const ExifTag* altitudeTag) {
  const ExifValue* first = firstValue(altitudeTag);
  if (first == nullptr) return std::nullopt;
  const std::optional<double> altitude = _ratioToDouble(*first);
  if (!altitude) return std::nullopt;
  const ExifValue* reference = firstValue(referenceTag);
  // Only the whole number 1 negates; a missing reference leaves the altitude as stored.
  if (reference != nullptr && *reference == ExifValue(qint64{1})) return -*altitude;  // below sea level
  return altitude;
}

// Writes exposure times the way cameras show them: 1/250 and 10/2500 both give "1/250", 2/1 gives
// "2", and 3/10 stays "3/10" because it does not reduce to one over a whole number. The numerator
// is tested first, so 1/1 gives "1/1".
std::optional<QString> MetadataService::_formatShutterSpeed(const ExifTag* tag) {
  const ExifValue* first = firstValue(tag);
  if (first == nullptr) return std::nullopt;
  const std::optional<qint64> n = _numerator(*first);
  const std::optional<qint64> d = _denominator(*first);
  if (!n || !d || *d == 0) return std::nullopt;
  // Has to come before the remainder test below, which would otherwise divide by 0.
  if (*n == 0) return QStringLiteral("0");
  if (*n == 1) return QStringLiteral("1/%1").arg(*d);
  if (*d == 1) return QString::number(*n);
  if (*d % *n == 0) return QStringLiteral("1/%1").arg(*d / *n);
  return QStringLiteral("%1/%2").arg(*n).arg(*d);
}

std::optional<bool> MetadataService::_parseFlashFired(const ExifTag* tag) {
  // Bit 0 of the EXIF flash value says whether it fired; the other bits describe mode and return
  // light. 25 means fired, 24 did not. The printed text is consulted only when there is no number.
  if (const std::optional<qint64> value = _intFromValues(tag)) return (*value & 1) == 1;
  if (tag == nullptr) return std::nullopt;
  const QString text = tag->printable.toLower();
  if (text.contains(QLatin1String("did not fire"))) return false;
  if (text.contains(QLatin1String("fired"))) return true;
  return std::nullopt;
}

// ---- the video record

QCoro::Task<PhotoMetadata> MetadataService::_extractVideo(std::shared_ptr<const CheckedFile> file, FsFields fs) const {
  std::optional<VideoMetadataResult> probe;
  // With no reader, or when its read throws, the record still comes back with the file fields, so
  // one unreadable video does not fail the extraction.
  if (VideoMetadataReader* reader = _reader()) {
    try {
      std::optional<VideoMetadataResult> result = co_await reader->read(file);
      probe = std::move(result);
    } catch (...) {
      probe.reset();  // a failing probe counts as no result
    }
  }
  PhotoMetadata m;
  if (probe) {
    m.latitude = probe->latitude;
    m.longitude = probe->longitude;
    // Dated on the clock of where it was shot, as photos are: the file's own wall clock when it
    // says it, else its instant on the computer's clock, until its position names a zone.
    m.dateTakenUtc = probe->creationTime;
    // localTime is used as given, with no zone conversion and nothing left pending.
    if (probe->localTime) {
      m.dateTaken = probe->localTime;
    } else if (probe->creationTime) {
      m.dateTaken = wallClockSeconds(*probe->creationTime, _computerZone);
      // Reads the coordinates set above, so they must be assigned first. Both are needed to look
      // up a zone; without them the date on the computer's clock is final.
      m.dateTakenZonePending = m.latitude && m.longitude;
    }
    m.altitude = probe->altitude;
    m.cameraMake = probe->make;
    m.cameraModel = probe->model;
    m.originalWidth = probe->displayWidth;
    m.originalHeight = probe->displayHeight;
    // Needs both sides and a height of at least 1, which rules out a division by 0. 1920 x 1080
    // gives about 1.78.
    if (probe->displayWidth && probe->displayHeight && *probe->displayHeight >= 1) {
      m.aspectRatio = static_cast<double>(*probe->displayWidth) / static_cast<double>(*probe->displayHeight);
    }
    m.durationMs = probe->durationMs;
  }
  // Outside the probe block on purpose: these fields come from the file system and hold whether or
  // not the probe succeeded.
  m.fileCreatedAt = fs.changedAt;
  m.fileModifiedAt = fs.modifiedAt;
  m.fileSize = fs.size;
  m.fileExtension = fs.extension;
  co_return m;
}

}  // namespace zentu
