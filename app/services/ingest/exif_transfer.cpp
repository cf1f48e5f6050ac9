// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/exif_transfer.h"

#include "app/services/ingest/exiv2_setup.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

namespace zentu {
namespace {

// Reads an orientation out of a raw EXIF block and copies one picture's EXIF into a re-encoded
// JPEG, both through exiv2 on bytes in memory. Each entry point runs prepareExiv2 before its first
// parse and turns every exception into its fallback: no value, or the JPEG as it came.
const Exiv2::byte* exivBytes(const QByteArray& data) { return reinterpret_cast<const Exiv2::byte*>(data.constData()); }

}  // namespace

// exiv2 0.27 hands its objects out through std::auto_ptr, whose every use is flagged as
// deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::optional<int> exifOrientationFromTiff(const QByteArray& tiff) {
  prepareExiv2();
  QByteArray block = tiff;
  // The literal keeps its two NULs, so six bytes are compared and removed, leaving the TIFF header
  // at offset 0, from which the block's internal offsets count.
  if (block.startsWith(QByteArrayLiteral("Exif\0\0"))) block.remove(0, 6);
  // A TIFF header alone takes eight bytes: byte order, magic number and the offset of the first
  // directory.
  if (block.size() < 8) return std::nullopt;
  try {
    Exiv2::ExifData data;
    Exiv2::ExifParser::decode(data, exivBytes(block), static_cast<uint32_t>(block.size()));
    const auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == data.end() || it->count() == 0) return std::nullopt;
    switch (it->typeId()) {
      case Exiv2::unsignedByte:
      case Exiv2::unsignedShort:
      case Exiv2::unsignedLong:
      case Exiv2::signedByte:
      case Exiv2::signedShort:
      case Exiv2::signedLong:
        return static_cast<int>(it->toLong(0));
      case Exiv2::tiffFloat:
      case Exiv2::tiffDouble: {
        const float value = it->toFloat(0);
        // Converting a NaN or a float beyond int's range is undefined, so both are refused before
        // the cast. The limit of 1e9 lies below int's maximum of about 2.147e9; 6.9 passes and
        // becomes 6.
        if (!std::isfinite(value) || std::abs(value) > 1e9f) return std::nullopt;
        return static_cast<int>(std::trunc(value));
      }
      default:
        return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
}

QByteArray withExifOf(const QByteArray& jpeg, const QByteArray& source) {
  prepareExiv2();
  if (jpeg.isEmpty() || source.isEmpty()) return jpeg;
  try {
    Exiv2::Image::AutoPtr from = Exiv2::ImageFactory::open(exivBytes(source), static_cast<long>(source.size()));
    if (from.get() == nullptr) return jpeg;
    from->readMetadata();
    Exiv2::ExifData exif = from->exifData();
    if (exif.empty()) return jpeg;
    // The pixels are already turned, so a viewer obeying a copied tag would turn them a second
    // time.
    for (const char* key : {"Exif.Image.Orientation", "Exif.Thumbnail.Orientation"}) {
      const auto it = exif.findKey(Exiv2::ExifKey(key));
      if (it != exif.end()) exif.erase(it);
    }
    Exiv2::Image::AutoPtr to = Exiv2::ImageFactory::open(exivBytes(jpeg), static_cast<long>(jpeg.size()));
    if (to.get() == nullptr) return jpeg;
    to->setExifData(exif);
    to->writeMetadata();
    Exiv2::BasicIo& io = to->io();
    // Reading starts at the current position, so it must be back at the start for io.size() bytes
    // to cover the whole picture.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
    if (written.size_ <= 0) return jpeg;
    // The byte array takes a copy, because `written` frees its buffer on return.
    return QByteArray(reinterpret_cast<const char*>(written.pData_), static_cast<qsizetype>(written.size_));
  } catch (...) {
    return jpeg;
  }
}

#pragma GCC diagnostic pop

}  // namespace zentu
