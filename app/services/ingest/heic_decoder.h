// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// HEIC/HEIF photos never reach the ordinary image decoder as they are: they are recognised by
// their first bytes and turned into an upright JPEG by a HeicDecoder first.

#include "shared/heif_container.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace zentu {

inline std::span<const std::uint8_t> byteSpan(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

// True for a file whose "ftyp" major brand is heic, heix, hevc, hevx, mif1 or msf1.
inline bool isHeicBytes(const QByteArray& bytes) { return isHeicBytes(byteSpan(bytes)); }

class HeicDecoder {
 public:
  virtual ~HeicDecoder() = default;

  // The primary picture as JPEG bytes: quality 92, upright, without EXIF. Absent when it cannot
  // be decoded, for whatever reason; never throws. Blocks for the whole decode and may be
  // called from any thread at once, so callers run it on a worker.
  virtual std::optional<QByteArray> decodeToJpeg(const QByteArray& bytes) const = 0;
};

// The decoder of the application: libheif, linked into the program. Its diagnostic lines are
// on when the environment variable ZENTU_LIBHEIF_DEBUG is "1" when it is made.
std::shared_ptr<const HeicDecoder> defaultHeicDecoder();

}  // namespace zentu
