// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The HeicDecoder over libheif: the primary image decoded to 8-bit interleaved RGBA, turned
// upright and encoded as JPEG.

#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/image_ops.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace zentu {

class LibheifHeicDecoder final : public HeicDecoder {
 public:
  // debug: write "[libheif] ..." lines on standard output about each failure.
  // maxPixels: pictures above this many pixels are refused from their header.
  explicit LibheifHeicDecoder(bool debug = false, qint64 maxPixels = kMaxDecodePixels);
  ~LibheifHeicDecoder() override;
  LibheifHeicDecoder(const LibheifHeicDecoder&) = delete;
  LibheifHeicDecoder& operator=(const LibheifHeicDecoder&) = delete;

  std::optional<QByteArray> decodeToJpeg(const QByteArray& bytes) const override;

  // The primary picture as decoded, with the container's rotation and mirroring applied by the
  // library, in QImage::Format_RGBA8888; absent on any failure. Releases every libheif object
  // on every path.
  std::optional<QImage> _decode(const QByteArray& bytes) const;

  // The "Image Orientation" of the EXIF block attached to the primary picture; absent without
  // one, for a ratio value, or on any failure.
  std::optional<int> _exifOrientation(const QByteArray& bytes) const;

  // Copies `height` rows of width x 4 bytes, `stride` bytes apart, into a packed image; the
  // bytes after each row's width x 4 are dropped. Absent for a null plane, a side of 0 or less,
  // or a stride shorter than a row.
  static std::optional<QImage> _packRgba(const std::uint8_t* plane, int width, int height, qint64 stride);

 private:
  void _dbg(const QString& message) const;

  bool _debug;
  qint64 _maxPixels;
};

}  // namespace zentu
