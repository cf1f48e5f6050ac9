// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/image_ops.h"

#include "app/services/ingest/exif_reader.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <mutex>

namespace zentu {
namespace {

// Qt refuses by default to allocate more than 256 MB for one image, which would turn every
// photo above 64 megapixels into a decode failure. Our own guard (kMaxDecodePixels) is the
// limit that counts; Qt's is raised above it once, for the whole process.
void raiseQtAllocationLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr int kLimitMb = static_cast<int>((kMaxDecodePixels * 4) / (1024 * 1024)) + 256;
    if (QImageReader::allocationLimit() < kLimitMb) QImageReader::setAllocationLimit(kLimitMb);
  });
}

ImageDecodeResult failure(const QString& reason) { return ImageDecodeResult{std::nullopt, reason}; }

}  // namespace

ImageDecodeResult decodeImage(const QByteArray& bytes, qint64 maxPixels) {
  if (bytes.isEmpty()) return failure(QStringLiteral("empty input"));
  raiseQtAllocationLimit();
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return failure(QStringLiteral("cannot read the bytes"));
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  if (!reader.canRead()) return failure(QStringLiteral("not a recognised image format"));
  const QSize size = reader.size();
  if (size.isValid()) {
    if (size.width() <= 0 || size.height() <= 0) {
      return failure(QStringLiteral("image has a side of 0 (%1x%2)").arg(size.width()).arg(size.height()));
    }
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    if (pixels > maxPixels) {
      return failure(QStringLiteral("image too large to decode: %1x%2 pixels, the limit is %3 pixels")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(maxPixels));
    }
  }
  // Qt's readers report an orientation for some formats only (not for PNG or WebP); the EXIF
  // main directory is read the same way for all of them, as the metadata step reads it.
  const int orientation = exifMainOrientation(bytes);
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    return failure(QStringLiteral("cannot decode the %1 image: %2")
                       .arg(QString::fromLatin1(reader.format()), reader.errorString()));
  }
  if (static_cast<qint64>(image.width()) * image.height() > maxPixels) {
    return failure(QStringLiteral("image too large to decode: %1x%2 pixels, the limit is %3 pixels")
                       .arg(image.width())
                       .arg(image.height())
                       .arg(maxPixels));
  }
  image = asRgba(std::move(image));
  if (image.isNull()) return failure(QStringLiteral("out of memory converting the image"));
  return ImageDecodeResult{DecodedImage{std::move(image), orientation}, QString()};
}

int declaredOrientation(const QByteArray& bytes) { return exifMainOrientation(bytes); }

QImage asRgba(QImage image) {
  if (image.format() != QImage::Format_RGBA8888) image.convertTo(QImage::Format_RGBA8888);
  return image;
}

RgbaView rgbaView(const QImage& image) {
  Q_ASSERT(image.isNull() || image.format() == QImage::Format_RGBA8888);
  return RgbaView{image.constBits(), image.width(), image.height(), static_cast<std::size_t>(image.bytesPerLine())};
}

QImage toQImage(RgbaImage&& pixels) {
  if (pixels.empty()) return {};
  auto* owned = new RgbaImage(std::move(pixels));
  return QImage(
      owned->pixels.data(), owned->width, owned->height, static_cast<qsizetype>(owned->stride()),
      QImage::Format_RGBA8888, [](void* info) { delete static_cast<RgbaImage*>(info); }, owned);
}

QByteArray encodeJpeg(const QImage& image, int quality) {
  if (image.isNull()) return {};
  // A fresh image over the same pixels: without the source's text entries, which the JPEG
  // writer would otherwise store as comments, and without a colour-space tag.
  const QImage rgba = image.format() == QImage::Format_RGBA8888 ? image : asRgba(image);
  const QImage plain(rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine(), QImage::Format_RGBA8888);
  // JPEG has no alpha: drop it without blending, as the pixels are stored.
  const QImage opaque = plain.convertToFormat(QImage::Format_RGB888);
  if (opaque.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  writer.setOptimizedWrite(false);
  writer.setProgressiveScanWrite(false);
  if (!writer.write(opaque)) return {};
  return bytes;
}

}  // namespace zentu
