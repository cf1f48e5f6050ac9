// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/support/sample_photos.h"

#include <QBuffer>
#include <QImage>

#include <stdexcept>

namespace zentu::bench {

// Draws a small colour gradient, encodes it as a JPEG and splices comment segments into copies, so
// that pictures with equal pixels differ in their bytes.
QByteArray samplePhoto() {
  QImage picture(96, 64, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) % 256));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "JPEG", 85)) throw std::runtime_error("cannot encode the sample JPEG");
  return bytes;
}

QByteArray withComment(const QByteArray& sample, const QByteArray& comment) {
  // The length counts its own two bytes, high byte first: a 300-byte comment gives 302, written as
  // 1 and 46. Comments can have 65533 bytes at most.
  const int length = static_cast<int>(comment.size()) + 2;
  QByteArray bytes = sample.left(2);
  bytes += '\xFF';
  bytes += '\xFE';
  bytes += static_cast<char>(length >> 8);
  bytes += static_cast<char>(length & 0xFF);
  bytes += comment;
  bytes += sample.mid(2);
  return bytes;
}

}  // namespace zentu::bench
