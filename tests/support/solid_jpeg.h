// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small JPEG of one colour, as a file's bytes: the colour makes each picture's content (and
// so its hash) its own.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace zentu::testing {

inline QByteArray solidJpeg(QColor color, int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

}  // namespace zentu::testing
