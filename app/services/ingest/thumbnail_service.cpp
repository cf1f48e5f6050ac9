// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/thumbnail_service.h"

#include "app/utils/clock.h"
#include "app/services/ingest/checked_file.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/jpeg_row_decoder.h"
#include "app/services/ingest/plain_jpeg_copy.h"
#include "app/services/ingest/streamed_jpeg_photo.h"
#include "app/services/ingest/thumbnail_fingerprint.h"
#include "app/utils/checked_file_writer.h"
#include "app/utils/log.h"
#include "app/utils/native_path.h"
#include "app/utils/worker_outcome.h"
#include "shared/image_geometry.h"
#include "shared/image_stats.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>

namespace zentu {
namespace {

// Turns photos and video frames into cached JPEG files in one folder, with the upload squares and
// measures that go with them. The coroutines give a copy of the service to a worker thread, where
// the blocking methods run. A photo's cost is judged from its header and room for it held in the
// shared pixel budget before it is decoded, by rows for an unturned JPEG, otherwise or when that
// fails whole. File names are built from a checked hash, and the sweep finds them again by
// pattern, so both must change together. Failed writes throw ThumbnailIoError.
const QString kThumbnailsTag = QStringLiteral("thumbnails");

// Masking with 3 folds every count into 0 to 3, negative ones too: -1 gives 3 and so "_r3", 5
// gives "_r1", and 4 gives no suffix, the same name as an unturned picture.
QString turnedSuffix(int quarterTurns) {
  const int turns = quarterTurns & 3;
  return turns == 0 ? QString() : QStringLiteral("_r%1").arg(turns);
}

// Shrinks, bicubic, so that the long side is at most `longSide`; a picture that small already is
// kept as it is (enlarging it would only make a bigger file of the same detail).
QImage resizedWithinLongSide(const QImage& image, int longSide) {
  const auto [width, height] = sizeWithinLongSide(image.width(), image.height(), longSide);
  if (width == image.width() && height == image.height()) return image;
  return toQImage(bicubicResize(rgbaView(image), width, height));
}

// Writes the whole thumbnail or throws with the reason; see writeFileWhole.
void writeWhole(const QString& path, const QByteArray& bytes, DiskSync sync) {
  if (std::optional<QString> failure = writeFileWhole(path, bytes, sync)) throw ThumbnailIoError(*failure);
}

void ensureFolder(const QString& path) {
  if (!QDir().mkpath(path)) throw ThumbnailIoError(QStringLiteral("cannot create the folder %1").arg(path));
}

// The whole file, or none when it does not exist; other failures throw.
std::optional<QByteArray> readIfExists(const QString& path) {
  FileReadError error;
  std::optional<QByteArray> bytes = readPlainFile(path, &error);
  // A missing file comes back as an empty optional without an error, which lets callers tell "not
  // there" from "there but unreadable".
  if (bytes || error.isMissing()) return bytes;
  throw ThumbnailIoError(QStringLiteral("cannot read %1: %2").arg(path, error.text));
}

// For a file that has to exist: here a missing one throws like every other read failure.
QByteArray readSource(const QString& path) {
  std::optional<QByteArray> bytes = readIfExists(path);
  if (!bytes) throw ThumbnailIoError(QStringLiteral("cannot read %1: no such file").arg(path));
  return std::move(*bytes);
}

// The pattern admits only an optional sign and digits, so "1500" gives 1500 while "12a" and an
// empty stem give none. A number too long for 64 bits passes the pattern, but the conversion then
// reports failure through `ok`.
std::optional<qint64> parseFrameTime(const QString& stem) {
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  if (!decimal.match(stem).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 value = stem.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Must cover each name the path methods build. Group 1 is the hash, group 2 the kind:
// "_r1_upload.jpg" for a turned upload picture, "_frames" for a video's frame folder. The hash has
// to be 64 lower-case hex digits; a file named by another form of hash is not recognised by the
// sweep.
const QRegularExpression& thumbEntryPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^([0-9a-f]{64})((?:_r[123])?(?:_upload)?\\.jpg|_frames)$"));
  return pattern;
}

}  // namespace

// The clock is kept by address, so it must outlive this service and each copy made of it. Copies
// share one pixel budget through the pointer, which makes the limit hold across all of them
// together; without a budget passed in, the service makes its own.
ThumbnailService::ThumbnailService(QString thumbnailsFolder, std::shared_ptr<const HeicDecoder> heicDecoder,
                                   const Clock& clock, std::shared_ptr<PixelBudget> pixelBudget)
    : _folder(std::move(thumbnailsFolder)),
      _heicDecoder(std::move(heicDecoder)),
      _clock(&clock),
      _pixelBudget(pixelBudget ? std::move(pixelBudget) : std::make_shared<PixelBudget>()) {}

// Leaves this service as it is and returns a changed copy, which still draws on the same pixel
// budget and decoder.
ThumbnailService ThumbnailService::withWorkerPriority(int priority) const {
  ThumbnailService copy = *this;
  copy._workerPriority = priority;
  return copy;
}

// Writes through the copy are not synced one by one. Whoever uses it has to call
// _syncWrittenFilesNow on that copy before counting on its files being on disk.
ThumbnailService ThumbnailService::withWritesSyncedLater() const {
  ThumbnailService copy = *this;
  copy._diskSync = DiskSync::byWriter;
  return copy;
}

void ThumbnailService::_syncWrittenFilesNow() const {
  // Each file synced as it was written, or nothing written yet (no folder): nothing to sync.
  if (_diskSync == DiskSync::eachFile || !QFileInfo::exists(_folder)) return;
  // One sync of the file system that holds the folder stands in for the syncs left out at each
  // write.
  if (std::optional<QString> failure = syncFileSystemOf(_folder)) throw ThumbnailIoError(*failure);
}

// The hash becomes part of a file name, so separators, a leading dot and an empty string are
// refused: with them the path could leave the folder or name a hidden file. Each method that
// builds a path calls this first. It does not ask for 64 hex digits, which only the sweep's
// pattern does.
void ThumbnailService::_checkHash(const QString& hash) const {
  if (hash.isEmpty() || hash.startsWith(u'.') || hash.contains(u'/') || hash.contains(u'\\')) {
    throw std::invalid_argument("unsafe file hash for a thumbnail name: " + hash.toStdString());
  }
}

// For a hash H, no turn gives "H.jpg" and one quarter turn "H_r1.jpg", so the renderings of one
// photo lie side by side without overwriting each other.
QString ThumbnailService::displayThumbnailPathFor(const QString& hash, int quarterTurns) const {
  _checkHash(hash);
  return QDir(_folder).filePath(hash + turnedSuffix(quarterTurns) + QStringLiteral(".jpg"));
}

QString ThumbnailService::uploadThumbnailPathFor(const QString& hash, int quarterTurns) const {
  _checkHash(hash);
  return QDir(_folder).filePath(hash + turnedSuffix(quarterTurns) + QStringLiteral("_upload.jpg"));
}

// Frames have no turned variants: one folder per hash holds them all.
QString ThumbnailService::_framesDirectory(const QString& hash) const {
  _checkHash(hash);
  return QDir(_folder).filePath(hash + QStringLiteral("_frames"));
}

// Bytes that are not HEIC pass through unchanged. None means a HEIC picture that cannot be turned
// into a JPEG, either because the service was given no decoder or because the decoder gave
// nothing.
std::optional<QByteArray> ThumbnailService::_withoutHeic(const QByteArray& bytes) const {
  if (!isHeicBytes(bytes)) return bytes;
  if (!_heicDecoder) return std::nullopt;
  return _heicDecoder->decodeToJpeg(bytes);
}

// ---- photos

// What processing one picture holds at once, in pixels, from its header alone: every pixel when
// it is decoded whole, the reduced copy when a JPEG is read by rows; and beside them the file's
// bytes, counted as the pixels they would fill (four bytes each).
struct ThumbnailService::DecodeCost {
  qint64 whole = 0;
  qint64 streamed = 0;  // 0: not read by rows

  // What to hold before work starts: the small cost of reading by rows where that will be tried.
  // _processHeld raises the hold to `whole` if the row reader gives no picture.
  qint64 first() const { return streamed > 0 ? streamed : whole; }
};

namespace {

// HEIC files declare their size in a box near their start.
constexpr qint64 kHeicHeadBytes = 1024 * 1024;
// A JPEG's frame header comes after its metadata segments, which rarely pass this.
constexpr qint64 kJpegHeadBytes = 128 * 1024;

// The stored size of a JPEG from the start of its file, read by libjpeg; none when the frame
// header is not in `head` or libjpeg does not take it (CMYK). Qt's reader, asked the same, looked
// up its image plug-ins for every file, which cost twice a small photo's whole decode.
std::optional<QSize> jpegStoredSize(const QByteArray& head) {
  if (!JpegRowDecoder::looksLikeJpeg(head)) return std::nullopt;
  // Only the header is needed, so the cut-off start of a file is enough to open the decoder; no
  // row is read from it.
  const JpegRowDecoder header(head);
  if (!header.isOpen()) return std::nullopt;
  return QSize(header.width(), header.height());
}

// A picture whose size the header does not give counts as the whole budget: it goes alone.
ThumbnailService::DecodeCost decodeCostOf(QIODevice& picture, qint64 fileBytes, int turns, qint64 unknown) {
  ThumbnailService::DecodeCost cost;
  // Four bytes to a pixel, rounded up: a file of 5 bytes counts as 2 pixels.
  const qint64 bytesAsPixels = (fileBytes + 3) / 4;
  // Peeking leaves the device where it was, so each later check, and the image reader below, still
  // starts at the picture's first byte.
  if (isHeicBytes(picture.peek(12))) {
    const QByteArray head = picture.peek(kHeicHeadBytes);
    const std::uint64_t pixels = largestHeifImagePixels(byteSpan(head));
    // The pixel count comes from the file and may be absurdly large. Capping it at 2^62 keeps the
    // cast to a signed number from turning negative and leaves room to add the file's own bytes.
    cost.whole = pixels > 0 ? static_cast<qint64>(std::min<std::uint64_t>(pixels, std::uint64_t(1) << 62)) + bytesAsPixels
                            : unknown;
    return cost;
  }
  const std::optional<QSize> jpegSize = jpegStoredSize(picture.peek(kJpegHeadBytes));
  QSize size;
  bool jpeg = jpegSize.has_value();
  if (jpegSize) {
    size = *jpegSize;
  } else {
    // Reached by other formats and by JPEGs whose header the check above did not yield. The format
    // is taken from the content, not from a file name.
    QImageReader reader(&picture);
    reader.setDecideFormatFromContent(true);
    size = reader.size();
    jpeg = reader.format() == "jpeg";
  }
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) {
    cost.whole = unknown;
    return cost;
  }
  // A 4000 x 3000 picture in a file of 4,000,000 bytes costs 12,000,000 + 1,000,000 = 13,000,000
  // pixels.
  cost.whole = static_cast<qint64>(size.width()) * size.height() + bytesAsPixels;
  // The same condition under which _processHeld tries the row reader, and the same two preview
  // sides that _processJpegRowsNow passes. If either side changes alone, the room held no longer
  // matches what is used.
  if (turns == 0 && jpeg) {
    cost.streamed = streamedJpegHeldPixels(size.width(), size.height(), 2 * ThumbnailService::kDisplayLongSide,
                                           2 * ThumbnailService::kUploadSide) +
                    bytesAsPixels;
  }
  return cost;
}

// Wraps bytes already in memory as a device, so that both ways in are judged by the same header
// code.
ThumbnailService::DecodeCost decodeCostOf(const QByteArray& bytes, int turns, qint64 unknown) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  return decodeCostOf(buffer, bytes.size(), turns, unknown);
}

}  // namespace

QCoro::Task<std::optional<ThumbnailResult>> ThumbnailService::process(std::shared_ptr<const CheckedFile> file,
                                                                      QString hash, int extraQuarterTurnsCW,
                                                                      UploadJpeg upload) const {
  // The task owns copies of the service, the file handle and the hash, so the caller may let go of
  // its own while the work runs. The service itself is not touched after the await.
  std::optional<ThumbnailResult> result = co_await runOnWorkerRethrowing([self = *this, file, hash, extraQuarterTurnsCW, upload] {
    return self._processFileNow(*file, hash, extraQuarterTurnsCW, upload);
  }, _workerPriority);
  co_return result;
}

// Blocks, first for room in the budget and then for reading and decoding, so it belongs on a
// worker thread. `bytesRead`, when given, is filled before decoding starts: the caller has the
// file's bytes even if the result is none.
std::optional<ThumbnailResult> ThumbnailService::_processFileNow(const CheckedFile& checked, const QString& hash,
                                                                 int extraQuarterTurnsCW, UploadJpeg upload,
                                                                 QByteArray* bytesRead) const {
  _checkHash(hash);
  const QString& file = checked.path();
  QFile source;
  FileReadError error;
  if (!checked.reopen(source, &error)) throw ThumbnailIoError(QStringLiteral("cannot read %1: %2").arg(file, error.text));
  // The size from the header first: a picture waiting for room holds none of its bytes.
  const DecodeCost cost = decodeCostOf(source, source.size(), extraQuarterTurnsCW & 3, _pixelBudget->capacity());
  // The hold lasts until this method returns, and so covers the decoding and encoding in
  // _processHeld too.
  PixelBudget::Hold hold = _pixelBudget->hold(cost.first());
  // Judging the cost may have moved the position, as the image reader reads from the device
  // itself. Without going back, the read below could miss the start of the picture.
  if (!source.seek(0)) throw ThumbnailIoError(QStringLiteral("cannot read %1: %2").arg(file, source.errorString()));
  const QByteArray bytes = source.readAll();
  // readAll returns whatever it got before a failure, so only the device's error state tells a
  // partial read from a whole one.
  if (source.error() != QFileDevice::NoError) {
    throw ThumbnailIoError(QStringLiteral("cannot read %1: %2").arg(file, source.errorString()));
  }
  source.close();
  if (bytesRead != nullptr) *bytesRead = bytes;
  return _processHeld(bytes, hash, extraQuarterTurnsCW, upload, cost, hold);
}

QCoro::Task<std::optional<ThumbnailResult>> ThumbnailService::processBytes(QByteArray bytes, QString hash,
                                                                           int extraQuarterTurnsCW) const {
  std::optional<ThumbnailResult> result = co_await runOnWorkerRethrowing(
      [self = *this, bytes, hash, extraQuarterTurnsCW] { return self._processBytesNow(bytes, hash, extraQuarterTurnsCW); }, _workerPriority);
  co_return result;
}

std::optional<ThumbnailResult> ThumbnailService::_processBytesNow(const QByteArray& bytes, const QString& hash,
                                                                  int extraQuarterTurnsCW) const {
  _checkHash(hash);
  // Unlike in _processFileNow, the bytes are in memory before room is held for them; the hold
  // still comes before any decoding.
  const DecodeCost cost = decodeCostOf(bytes, extraQuarterTurnsCW & 3, _pixelBudget->capacity());
  PixelBudget::Hold hold = _pixelBudget->hold(cost.first());
  return _processHeld(bytes, hash, extraQuarterTurnsCW, UploadJpeg::make, cost, hold);
}

// The caller has already taken the hold for cost.first(). None means the picture cannot be decoded
// or is empty, while a failed write throws and does not lead to a second try by the other decoder.
std::optional<ThumbnailResult> ThumbnailService::_processHeld(const QByteArray& bytes, const QString& hash,
                                                              int extraQuarterTurnsCW, UploadJpeg upload,
                                                              const DecodeCost& cost, PixelBudget::Hold& hold) const {
  const std::optional<QByteArray> readable = _withoutHeic(bytes);
  if (!readable) {
    logError(kThumbnailsTag, QStringLiteral("%1: the HEIC picture cannot be decoded").arg(hash));
    return std::nullopt;
  }
  const int turns = extraQuarterTurnsCW & 3;
  // The row reader applies the declared orientation but no extra turn, so a turned picture goes
  // straight to the whole decoder. When it gives no photo, control falls through to that decoder
  // as well.
  if (turns == 0 && JpegRowDecoder::looksLikeJpeg(*readable)) {
    std::optional<ThumbnailResult> streamed = _processJpegRowsNow(*readable, hash, upload);
    if (streamed) return streamed;
  }
  // Decoded whole after all (a JPEG the row reader does not take): room for every pixel first.
  if (hold.pixels() < cost.whole) hold.change(cost.whole);
  ImageDecodeResult decoded = decodeImage(*readable);
  if (!decoded) {
    logError(kThumbnailsTag, QStringLiteral("%1: %2").arg(hash, decoded.error));
    return std::nullopt;
  }
  const QImage upright = ensureUprightOrientation(std::move(*decoded.image)).image;
  // Extra turns count from the upright picture, so the orientation the file declares has to be
  // applied first.
  const QImage image = turns == 0 ? upright : asRgba(turnClockwise(upright, turns));
  // Also guards the aspect ratio below against division by zero.
  if (image.width() == 0 || image.height() == 0) return std::nullopt;

  ThumbnailResult result;
  if (upload == UploadJpeg::make) result.uploadJpeg = buildUploadThumbnail(image);
  const QByteArray display = encodeDisplayJpeg(image);
  result.displayPath = _writeDisplayJpeg(display, hash, turns);
  // Hashed from the encoded bytes, not from the picture in memory, so that hashing the stored file
  // later gives the same value.
  result.perceptualHash = perceptualHashOfThumbnailJpeg(display);
  // The size of the full picture after turning, not that of the thumbnail just written.
  result.width = image.width();
  result.height = image.height();
  result.aspectRatio = static_cast<double>(image.width()) / image.height();
  result.blurScore = laplacianVariance(image);
  result.dominantColors = dominantColorsJson(image);
  return result;
}

// None is no final verdict here: it tells _processHeld to try decoding the picture whole, so
// nothing is logged. The reader gives its photo before anything is written, so that retry finds no
// half-done files.
std::optional<ThumbnailResult> ThumbnailService::_processJpegRowsNow(const QByteArray& jpeg, const QString& hash,
                                                                     UploadJpeg upload) const {
  _checkHash(hash);
  const int orientation = declaredOrientation(jpeg);
  const StreamedJpegResult streamed =
      readJpegPhotoStreamed(jpeg, orientation, 2 * kDisplayLongSide, 2 * kUploadSide, kMaxDecodePixels);
  if (!streamed.photo) return std::nullopt;
  const StreamedJpegPhoto& photo = *streamed.photo;
  ThumbnailResult result;
  if (upload == UploadJpeg::make) result.uploadJpeg = buildUploadThumbnail(photo.preview);
  // A photo stored upright that fits its display thumbnail already is its own: encoding it
  // again cost more than its decode and only lost detail.
  const bool fits = orientation == 1 && photo.preview.size() == QSize(photo.width, photo.height) &&
                    std::max(photo.width, photo.height) <= kDisplayLongSide;
  // The copy itself may also give none; the photo is then encoded like any other.
  if (const std::optional<QByteArray> own = fits ? plainJpegCopy(jpeg) : std::nullopt) {
    result.displayPath = _writeDisplayJpeg(*own, hash);
    // The preview is the photo's every pixel, decoded as the thumbnail's file decodes.
    result.perceptualHash = perceptualHashOfPicture(photo.preview);
  } else {
    const QByteArray display = encodeDisplayJpeg(photo.preview);
    result.displayPath = _writeDisplayJpeg(display, hash);
    result.perceptualHash = perceptualHashOfThumbnailJpeg(display);
  }
  // Taken from the photo's full size: the preview may be several times smaller.
  result.width = photo.width;
  result.height = photo.height;
  result.aspectRatio = static_cast<double>(photo.width) / photo.height;
  result.blurScore = photo.blurScore;
  result.dominantColors = photo.dominantColorsJson;
  return result;
}

// The result has fixed sides whatever the source's shape: a 400 x 300 picture is cut to its
// central 300 x 300 and then scaled, up or down, to kUploadSide. Empty bytes mean there was no
// picture or it could not be encoded.
QByteArray ThumbnailService::buildUploadThumbnail(const QImage& image) {
  // The views below point into this image's pixels, so it has to stay alive in a named variable
  // until the resize is done.
  const QImage rgba = asRgba(image);
  if (rgba.isNull()) return {};
  const QImage square = toQImage(bicubicResize(centreSquareView(rgbaView(rgba)), kUploadSide, kUploadSide));
  return encodeJpeg(square, kUploadQuality);
}

// Gives empty bytes for a null picture. _writeDisplayJpeg and the frame writer check for that and
// throw, so no empty file gets into the cache.
QByteArray ThumbnailService::encodeDisplayJpeg(const QImage& image) {
  const QImage rgba = asRgba(image);
  if (rgba.isNull()) return {};
  return encodeJpeg(resizedWithinLongSide(rgba, kDisplayLongSide), kDisplayQuality);
}

QString ThumbnailService::_writeDisplayThumbnail(const QImage& image, const QString& hash, int quarterTurns) const {
  return _writeDisplayJpeg(encodeDisplayJpeg(image), hash, quarterTurns);
}

QString ThumbnailService::_writeDisplayJpeg(const QByteArray& jpeg, const QString& hash, int quarterTurns) const {
  // Building the path first means a refused hash throws before a folder is created or a file
  // written.
  const QString path = displayThumbnailPathFor(hash, quarterTurns);
  if (jpeg.isEmpty()) throw ThumbnailIoError(QStringLiteral("cannot encode the display thumbnail of %1").arg(hash));
  ensureFolder(_folder);
  writeWhole(path, jpeg, _diskSync);
  return path;
}

double ThumbnailService::laplacianVariance(const QImage& image) {
  const QImage rgba = asRgba(image);
  // The qualifier picks the free function. Without it the name would find this member again.
  return rgba.isNull() ? 0.0 : zentu::laplacianVariance(rgbaView(rgba));
}

QString ThumbnailService::dominantColorsJson(const QImage& image) {
  const QImage rgba = asRgba(image);
  // An empty JSON list, so that readers of the field still get something they can parse.
  if (rgba.isNull()) return QStringLiteral("[]");
  return QString::fromStdString(zentu::dominantColorsJson(rgbaView(rgba)));
}

QString ThumbnailService::_hex(int value) { return QString::fromStdString(hexByte(value)); }

// Judges the file by its last two bytes and its header, without decoding it. `source` is the
// photo's own size; an invalid one means it is not known.
bool ThumbnailService::isWholeDisplayThumbnail(const QString& path, QSize source) {
  // Only plain files: opening a FIFO would wait for a writer forever.
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  // A complete JPEG ends in the marker FF D9, which a file cut short while being written lacks.
  // The last step returns to the start, where the image reader has to begin.
  if (size < 4 || !file.seek(size - 2) || file.read(2) != QByteArray("\xFF\xD9", 2) || !file.seek(0)) return false;
  QImageReader reader(&file, "jpeg");
  const QSize picture = reader.size();
  if (!picture.isValid() || picture.isEmpty()) return false;
  const int longSide = std::max(picture.width(), picture.height());
  // Every thumbnail of a picture at least this large, and every one written before small pictures
  // kept their size: those stay valid.
  if (longSide == kDisplayLongSide) return true;
  if (longSide > kDisplayLongSide) return false;
  // A smaller one is its source's own size; either way round, as a turned rendering has it.
  if (!source.isValid()) return true;
  // For a source of 400 x 300, below the display side, both 400 x 300 and 300 x 400 pass, while
  // 200 x 150 does not.
  return picture == source || picture == source.transposed();
}

QCoro::Task<std::optional<QByteArray>> ThumbnailService::readDisplayThumbnail(QString file) const {
  // A missing file gives none; one that exists but cannot be read throws.
  std::optional<QByteArray> bytes = co_await runOnWorkerRethrowing([file] { return readIfExists(file); }, _workerPriority);
  co_return bytes;
}

// ---- video frames

QCoro::Task<std::optional<VideoFrameThumbnail>> ThumbnailService::processVideoFrame(QString hash, bool isPoster,
                                                                                    QByteArray jpeg,
                                                                                    qint64 timestampMs) const {
  std::optional<VideoFrameThumbnail> result = co_await runOnWorkerRethrowing(
      [self = *this, hash, isPoster, jpeg, timestampMs] { return self._processVideoFrameNow(hash, isPoster, jpeg, timestampMs); }, _workerPriority);
  co_return result;
}

// Each frame is stored in the hash's frame folder, and the poster is also written as the video's
// display thumbnail, with measures. None means the frame did not decode or is empty.
std::optional<VideoFrameThumbnail> ThumbnailService::_processVideoFrameNow(const QString& hash, bool isPoster,
                                                                           const QByteArray& jpeg,
                                                                           qint64 timestampMs) const {
  _checkHash(hash);
  ImageDecodeResult decoded = decodeImage(jpeg);
  if (!decoded) {
    logError(kThumbnailsTag, QStringLiteral("%1: frame at %2 ms: %3").arg(hash).arg(timestampMs).arg(decoded.error));
    return std::nullopt;
  }
  const QImage frame = decoded.image->image;
  if (frame.width() == 0 || frame.height() == 0) return std::nullopt;
  _writeVideoFrameDisplayThumbnail(frame, hash, timestampMs);
  // A result with its default values says the frame was stored. It has to differ from none, which
  // stands for failure.
  if (!isPoster) return VideoFrameThumbnail{};
  VideoFrameThumbnail result;
  result.displayPath = _writeDisplayThumbnail(frame, hash);
  result.width = frame.width();
  result.height = frame.height();
  result.aspectRatio = static_cast<double>(frame.width()) / frame.height();
  result.blurScore = laplacianVariance(frame);
  result.dominantColors = dominantColorsJson(frame);
  return result;
}

QString ThumbnailService::_writeVideoFrameDisplayThumbnail(const QImage& image, const QString& hash,
                                                           qint64 timestampMs) const {
  // The time is the file's whole name: a frame at 1500 ms becomes "1500.jpg", and
  // readFrameThumbnails gets the time back from that. A second frame at the same time has the same
  // path.
  if (timestampMs < 0) throw std::invalid_argument("a frame time is never negative");
  const QString folder = _framesDirectory(hash);
  const QByteArray jpeg = encodeDisplayJpeg(image);
  if (jpeg.isEmpty()) throw ThumbnailIoError(QStringLiteral("cannot encode a frame thumbnail of %1").arg(hash));
  ensureFolder(folder);
  const QString path = QDir(folder).filePath(QString::number(timestampMs) + QStringLiteral(".jpg"));
  writeWhole(path, jpeg, _diskSync);
  return path;
}

std::optional<double> ThumbnailService::meanLuma(const QByteArray& jpeg) {
  ImageDecodeResult decoded = decodeImage(jpeg);
  if (!decoded) return std::nullopt;
  const QImage& image = decoded.image->image;
  if (image.width() == 0 || image.height() == 0) return std::nullopt;
  return zentu::meanLuma(rgbaView(image));
}

QCoro::Task<std::vector<std::pair<qint64, QByteArray>>> ThumbnailService::readFrameThumbnails(QString hash) const {
  const QString folder = _framesDirectory(hash);
  std::vector<std::pair<qint64, QByteArray>> frames = co_await runOnWorkerRethrowing([folder] {
    std::vector<std::pair<qint64, QByteArray>> found;
    const QFileInfo folderInfo(folder);
    // A hash with no frame folder simply has no frames, whereas a folder that exists but cannot be
    // listed is an error.
    if (!folderInfo.isDir()) return found;
    if (!folderInfo.isReadable()) throw ThumbnailIoError(QStringLiteral("cannot list %1").arg(folder));
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      const QString name = entry.fileName();
      if (!name.toLower().endsWith(QStringLiteral(".jpg"))) continue;
      // Drops the four characters of ".jpg"; what is left must be a number, or the file is
      // ignored.
      const auto time = parseFrameTime(name.left(name.size() - 4));
      if (!time) continue;
      QFile file(entry.filePath());
      // An unreadable frame is left out and the others are still returned, so the list may be
      // shorter than the folder's content.
      if (!file.open(QIODevice::ReadOnly)) continue;
      QByteArray bytes = file.readAll();
      if (file.error() != QFileDevice::NoError) continue;
      found.emplace_back(*time, std::move(bytes));
    }
    // Sorted by number, since by name "1000.jpg" would come before "500.jpg". Names of equal
    // value, such as "5.jpg" and "05.jpg", keep the order of the listing.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
  }, _workerPriority);
  co_return frames;
}

// Deleting is lenient where the other methods throw: a refused hash is logged and nothing is
// removed.
QCoro::Task<void> ThumbnailService::deleteFrameThumbnails(QString hash) const {
  QString folder;
  try {
    folder = _framesDirectory(hash);
  } catch (const std::invalid_argument&) {
    logError(kThumbnailsTag, QStringLiteral("not deleting frames of an unsafe hash: %1").arg(hash));
    co_return;
  }
  co_await runOnWorkerRethrowing([folder] {
    const QFileInfo info(folder);
    // Tested before isDir, which follows links: only the link itself is removed, and the folder it
    // leads to keeps its content.
    if (info.isSymLink()) {
      QFile::remove(folder);
    } else if (info.isDir()) {
      QDir(folder).removeRecursively();
    }
  }, _workerPriority);
}

// ---- cache maintenance

QCoro::Task<int> ThumbnailService::sweepOrphanThumbnails(DigestSet hashes) const {
  // `hashes` is a snapshot, so a thumbnail written after it was taken looks like an orphan.
  // Entries changed within the grace period are therefore left for a later sweep.
  const qint64 keepNewerThanMs = _clock->nowMs() - kSweepGraceMs;
  const QString folder = _folder;
  int removed = co_await runOnWorkerRethrowing([folder, hashes = std::move(hashes), keepNewerThanMs] {
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) return 0;
    if (!folderInfo.isDir() || !folderInfo.isReadable()) throw ThumbnailIoError(QStringLiteral("cannot list %1").arg(folder));
    // What writes that a kill or a crash cut short left behind goes first, whatever its age.
    int count = removeUnfinishedWrites(folder);
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
      entries.next();
      const QRegularExpressionMatch match = thumbEntryPattern().match(entries.fileName());
      // Names outside the cache's own scheme are left alone, whatever else lies in the folder.
      if (!match.hasMatch()) continue;
      const QFileInfo entry = entries.fileInfo();
      // A known hash keeps all its files, turned and upload variants included. Only unfinished
      // writes inside its frame folder are cleared, as the call above was given just the top
      // folder.
      if (hashes.contains(match.capturedView(1))) {
        if (match.captured(2) == QLatin1String("_frames") && entry.isDir() && !entry.isSymLink()) {
          count += removeUnfinishedWrites(entry.filePath());
        }
        continue;
      }
      if (entry.isSymLink()) continue;
      if (entry.lastModified().toMSecsSinceEpoch() > keepNewerThanMs) continue;
      const bool framesName = match.captured(2) == QLatin1String("_frames");
      bool ok = false;
      // The kind on disk must fit the name: a folder named like a picture, or a plain file named
      // like a frame folder, stays.
      if (framesName && entry.isDir()) {
        ok = QDir(entry.filePath()).removeRecursively();
      } else if (!framesName && entry.isFile()) {
        ok = QFile::remove(entry.filePath());
      }
      // Only what was really removed counts, and a whole frame folder counts as one. A failed
      // removal does not stop the sweep.
      if (ok) ++count;
    }
    return count;
  }, _workerPriority);
  co_return removed;
}

QCoro::Task<std::optional<QByteArray>> ThumbnailService::regenerateUploadJpeg(std::optional<QString> displayFile,
                                                                              QString sourceFile) const {
  std::optional<QByteArray> jpeg = co_await runOnWorkerRethrowing([self = *this, displayFile, sourceFile] {
    // Capturing by reference is enough for the reader, which is called before _uploadJpegNow
    // returns, while the task's own copy of the name is still alive.
    return self._uploadJpegNow(displayFile, sourceFile, [&sourceFile] { return readSource(sourceFile); });
  }, _workerPriority);
  co_return jpeg;
}

QCoro::Task<std::optional<QByteArray>> ThumbnailService::regenerateUploadJpeg(
    std::optional<QString> displayFile, std::shared_ptr<const CheckedFile> source) const {
  std::optional<QByteArray> jpeg = co_await runOnWorkerRethrowing([self = *this, displayFile, source] {
    // Differs from the other overload only in how the source is read: through the checked file's
    // reopen instead of by its path.
    return self._uploadJpegNow(displayFile, source->path(), [&source] {
      QFile file;
      FileReadError error;
      if (!source->reopen(file, &error)) {
        throw ThumbnailIoError(QStringLiteral("cannot read %1: %2").arg(source->path(), error.text));
      }
      QByteArray bytes = file.readAll();
      if (file.error() != QFileDevice::NoError) {
        throw ThumbnailIoError(QStringLiteral("cannot read %1: %2").arg(source->path(), file.errorString()));
      }
      return bytes;
    });
  }, _workerPriority);
  co_return jpeg;
}

// Tries the cached display thumbnail first, as it is small and spares reading the source. The
// source's bytes come through a callback, so that they are read only if the thumbnail is missing,
// unreadable or cannot be used.
std::optional<QByteArray> ThumbnailService::_uploadJpegNow(const std::optional<QString>& displayFile,
                                                           const QString& sourceName,
                                                           const std::function<QByteArray()>& readSourceBytes) const {
  if (displayFile) {
    try {
      if (const std::optional<QByteArray> display = readIfExists(*displayFile)) {
        // The display thumbnail is already upright.
        if (std::optional<QByteArray> upload = buildUploadJpegFromCachedBytes(*display)) return upload;
      }
    } catch (const ThumbnailIoError& error) {
      // A thumbnail that cannot be read is logged and passed over, because the source can still
      // give the picture. A failure to read the source lies outside this try block and reaches the
      // caller.
      logError(kThumbnailsTag, QString::fromStdString(error.what()));
    }
  }
  const QByteArray source = readSourceBytes();
  // This path decodes the picture whole, so the full cost is held from the start; the hold is
  // released when the method returns.
  const PixelBudget::Hold hold = _pixelBudget->hold(decodeCostOf(source, 0, _pixelBudget->capacity()).whole);
  const std::optional<QByteArray> readable = _withoutHeic(source);
  if (!readable) return std::nullopt;
  ImageDecodeResult decoded = decodeImage(*readable);
  if (!decoded) {
    logError(kThumbnailsTag, QStringLiteral("%1: %2").arg(sourceName, decoded.error));
    return std::nullopt;
  }
  const QImage upright = ensureUprightOrientation(std::move(*decoded.image)).image;
  if (upright.width() == 0 || upright.height() == 0) return std::nullopt;
  QByteArray upload = buildUploadThumbnail(upright);
  if (upload.isEmpty()) return std::nullopt;
  return upload;
}

// Applies no declared orientation, so the bytes must be a picture stored upright, such as a
// display thumbnail. An empty encoding becomes none, which gives callers a single sign of failure.
std::optional<QByteArray> buildUploadJpegFromCachedBytes(const QByteArray& bytes) {
  ImageDecodeResult decoded = decodeImage(bytes);
  if (!decoded) return std::nullopt;
  const QImage& image = decoded.image->image;
  if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
  QByteArray upload = ThumbnailService::buildUploadThumbnail(image);
  if (upload.isEmpty()) return std::nullopt;
  return upload;
}

// A frame is treated just like a cached display thumbnail: decoded as stored and cut to the upload
// square.
std::optional<QByteArray> regenerateFrameUploadJpeg(const QByteArray& bytes) {
  return buildUploadJpegFromCachedBytes(bytes);
}

}  // namespace zentu
