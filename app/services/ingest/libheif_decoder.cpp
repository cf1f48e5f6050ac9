// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/libheif_decoder.h"

#include "app/services/ingest/exif_transfer.h"
#include "app/services/ingest/image_orientation.h"
#include "app/utils/log.h"

#include <libheif/heif.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace zentu {
namespace {

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

using ContextPtr = std::unique_ptr<heif_context, ContextDeleter>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleDeleter>;
using ImagePtr = std::unique_ptr<heif_image, ImageDeleter>;

// Gives the numeric codes only, to be looked up in libheif's heif_error_code and
// heif_suberror_code lists.
QString codes(const heif_error& error) {
  return QStringLiteral("code=%1 sub=%2").arg(static_cast<int>(error.code)).arg(static_cast<int>(error.subcode));
}

// An open file and its primary picture. The context reads `input` in place, so the bytes are
// held here until the context is gone (members are destroyed in reverse order).
struct OpenedHeif {
  QByteArray input;
  ContextPtr context;
  // Declared after the context so that it is released before it.
  HandlePtr handle;
};

}  // namespace

LibheifHeicDecoder::LibheifHeicDecoder(bool debug, qint64 maxPixels) : _debug(debug), _maxPixels(maxPixels) {
  // Reference-counted in libheif: each decoder holds one reference for its lifetime.
  const heif_error error = heif_init(nullptr);
  _dbg(QStringLiteral("heif_init: ") + codes(error));
}

LibheifHeicDecoder::~LibheifHeicDecoder() { heif_deinit(); }

// Callers build their message before this check, so the text is put together even when debug is
// off.
void LibheifHeicDecoder::_dbg(const QString& message) const {
  if (_debug) logInfo(QStringLiteral("libheif"), message);
}

namespace {

// Opens the bytes and finds the primary picture for both _decode and _exifOrientation. It is a
// free function without access to the private _dbg, hence the callback for messages. On any
// failure the partly filled OpenedHeif releases what it holds.
std::optional<OpenedHeif> openHeif(const QByteArray& bytes, const std::function<void(const QString&)>& dbg) {
  if (bytes.isEmpty()) return std::nullopt;
  OpenedHeif opened;
  // Shares the caller's buffer instead of copying it and keeps it alive. Moving the struct out on
  // return does not move the buffer, so the address given to the context stays valid.
  opened.input = bytes;
  opened.context.reset(heif_context_alloc());
  if (!opened.context) return std::nullopt;
  heif_error error = heif_context_read_from_memory_without_copy(opened.context.get(), opened.input.constData(),
                                                                static_cast<size_t>(opened.input.size()), nullptr);
  if (error.code != heif_error_Ok) {
    dbg(QStringLiteral("read_from_memory failed: ") + codes(error));
    return std::nullopt;
  }
  heif_image_handle* handle = nullptr;
  error = heif_context_get_primary_image_handle(opened.context.get(), &handle);
  // Taken over before the error check, so a handle is released on the failure path as well.
  opened.handle.reset(handle);
  if (error.code != heif_error_Ok || !opened.handle) {
    dbg(QStringLiteral("primary_image_handle failed: ") + codes(error));
    return std::nullopt;
  }
  return opened;
}

}  // namespace

// Goes row by row because the two sides may pad rows differently. For a width of 3 a row is 12
// bytes; with a stride of 16, row 2 starts at byte 32 of the plane and its last 4 bytes are
// skipped.
std::optional<QImage> LibheifHeicDecoder::_packRgba(const std::uint8_t* plane, int width, int height, qint64 stride) {
  if (plane == nullptr || width <= 0 || height <= 0) return std::nullopt;
  // Widened before multiplying, so a large width cannot overflow int.
  const qint64 rowBytes = static_cast<qint64>(width) * 4;
  if (stride < rowBytes) return std::nullopt;
  QImage image(width, height, QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  for (int y = 0; y < height; ++y) {
    std::memcpy(image.scanLine(y), plane + static_cast<qint64>(y) * stride, static_cast<std::size_t>(rowBytes));
  }
  return image;
}

std::optional<QImage> LibheifHeicDecoder::_decode(const QByteArray& bytes) const {
  try {
    const auto dbg = [this](const QString& message) { _dbg(message); };
    std::optional<OpenedHeif> opened = openHeif(bytes, dbg);
    if (!opened) return std::nullopt;
    // Refuse oversized pictures from the header, before the library allocates their planes.
    const qint64 declaredWidth = heif_image_handle_get_width(opened->handle.get());
    const qint64 declaredHeight = heif_image_handle_get_height(opened->handle.get());
    // Rejecting sides of 0 or less first matters for the product below: two negative sides would
    // multiply to a positive count. Both values are 64-bit, so the product of two int sides cannot
    // overflow.
    if (declaredWidth <= 0 || declaredHeight <= 0) {
      _dbg(QStringLiteral("bad dimensions: %1x%2").arg(declaredWidth).arg(declaredHeight));
      return std::nullopt;
    }
    if (declaredWidth * declaredHeight > _maxPixels) {
      _dbg(QStringLiteral("image too large to decode: %1x%2 pixels, the limit is %3 pixels")
               .arg(declaredWidth)
               .arg(declaredHeight)
               .arg(_maxPixels));
      return std::nullopt;
    }
    heif_image* decoded = nullptr;
    // Null options mean the library's defaults, under which the container's rotation and mirroring
    // are applied during the decode; decodeToJpeg relies on that.
    const heif_error error = heif_decode_image(opened->handle.get(), &decoded, heif_colorspace_RGB,
                                               heif_chroma_interleaved_RGBA, nullptr);
    // Owns the result from here on, so both the error return and an exception release it.
    const ImagePtr image(decoded);
    if (error.code != heif_error_Ok || !image) {
      _dbg(QStringLiteral("decode_image failed: ") + codes(error));
      return std::nullopt;
    }
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The limit is checked again on the real picture, since the size declared in the header need
    // not match what was decoded.
    if (width <= 0 || height <= 0 || static_cast<qint64>(width) * height > _maxPixels) {
      _dbg(QStringLiteral("bad dimensions: %1x%2").arg(width).arg(height));
      return std::nullopt;
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // A null plane or a stride too short for the row is turned down in _packRgba. The pixels are
    // copied there, before `image` releases the plane.
    return _packRgba(plane, width, height, stride);
  } catch (const std::exception& error) {
    _dbg(QStringLiteral("decode failed: ") + QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

// Opens the file a second time, independently of _decode, and stays silent about failures even in
// debug mode: a picture without EXIF is an ordinary case.
std::optional<int> LibheifHeicDecoder::_exifOrientation(const QByteArray& bytes) const {
  try {
    std::optional<OpenedHeif> opened = openHeif(bytes, [](const QString&) {});
    if (!opened) return std::nullopt;
    heif_item_id id = 0;
    // There is room for one ID, so only the first Exif block is looked at.
    if (heif_image_handle_get_list_of_metadata_block_IDs(opened->handle.get(), "Exif", &id, 1) < 1) {
      return std::nullopt;
    }
    const size_t size = heif_image_handle_get_metadata_size(opened->handle.get(), id);
    // At least 4 bytes are needed for the offset read below; the upper bound keeps a false
    // declared size from causing a huge allocation.
    if (size < 4 || size > 16 * 1024 * 1024) return std::nullopt;
    QByteArray block(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(opened->handle.get(), id, block.data()).code != heif_error_Ok) {
      return std::nullopt;
    }
    // An Exif item starts with the big-endian offset of the TIFF header after these 4 bytes.
    const quint32 offset = (static_cast<quint32>(static_cast<quint8>(block[0])) << 24) |
                           (static_cast<quint32>(static_cast<quint8>(block[1])) << 16) |
                           (static_cast<quint32>(static_cast<quint8>(block[2])) << 8) |
                           static_cast<quint32>(static_cast<quint8>(block[3]));
    // The offset counts from byte 4. With the usual "Exif" and two zero bytes in front, it is 6
    // and the TIFF header starts at byte 10. An offset equal to the remaining size passes and
    // hands on an empty block.
    if (offset > static_cast<quint32>(block.size() - 4)) return std::nullopt;
    return exifOrientationFromTiff(block.mid(4 + static_cast<qsizetype>(offset)));
  } catch (...) {
    return std::nullopt;
  }
}

// Runs _decode, then the EXIF turn if one is due, then the JPEG encoder. Every failure, exceptions
// included, comes back as an absent value, so callers need no handler of their own.
std::optional<QByteArray> LibheifHeicDecoder::decodeToJpeg(const QByteArray& bytes) const {
  try {
    std::optional<QImage> image = _decode(bytes);
    if (!image) return std::nullopt;
    // libheif has already applied the container's own turn or mirror; the EXIF orientation
    // counts only for files without one, else the picture would be turned twice.
    if (!hasHeifContainerTransform(byteSpan(bytes))) {
      const std::optional<int> orientation = _exifOrientation(bytes);
      // A missing or unreadable orientation leaves the picture as decoded rather than failing the
      // whole conversion.
      if (orientation && *orientation != 1) image = asRgba(applyExifOrientation(*image, *orientation));
    }
    QByteArray jpeg = encodeJpeg(*image, 92);
    if (jpeg.isEmpty()) return std::nullopt;
    return jpeg;
  } catch (...) {
    return std::nullopt;
  }
}

std::shared_ptr<const HeicDecoder> defaultHeicDecoder() {
  // Only the exact value 1 switches debug on. The variable is read at each call, so a change
  // affects decoders made afterwards. The pixel limit is the constructor's default.
  return std::make_shared<const LibheifHeicDecoder>(qEnvironmentVariable("ZENTU_LIBHEIF_DEBUG") == QLatin1String("1"));
}

}  // namespace zentu
