// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decodes a JPEG a few rows at a time, as 8-bit RGBA, through libjpeg. Indexing measures and
// shrinks camera photos this way instead of decoding them whole: a 12-megapixel picture would
// otherwise need a fresh 48 MB buffer per photo, and filling fresh memory costs more than the
// decoding itself. The pixels are the ones Qt's JPEG reader gives (same library, same default
// inverse transform and upsampling).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zentu {

class JpegRowDecoder {
 public:
  // Reads the header. Pictures in colour models other than grey, YCbCr and RGB (CMYK and YCCK)
  // are not taken: the caller decodes those another way.
  explicit JpegRowDecoder(const QByteArray& jpeg);
  ~JpegRowDecoder();
  JpegRowDecoder(const JpegRowDecoder&) = delete;
  JpegRowDecoder& operator=(const JpegRowDecoder&) = delete;

  // Whether the bytes start like a JPEG file.
  static bool looksLikeJpeg(const QByteArray& bytes);

  bool isOpen() const;
  int width() const;
  int height() const;

  // Decodes the picture reduced by 1, 2, 4 or 8 (`denominator`) in the library's inverse
  // transform, which skips most of the work of the pixels a smaller picture leaves out. Call
  // before readRows; the rows then have the reduced size.
  void setScale(int denominator);
  int rowWidth() const;  // the size of the rows readRows hands on
  int rowCount() const;

  // Hands every row, from the top, to `onRow` (row index, width x 4 bytes valid until the next
  // call). Call once. False, with the reason in error(), when the library stopped on an error
  // or reported damaged data (a truncated file, a corrupt stream): such pictures are left to
  // the caller's other decoder, so a damaged file is treated the same whichever way it is read.
  bool readRows(const std::function<void(int y, const std::uint8_t* rgba)>& onRow);

  QString error() const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace zentu
