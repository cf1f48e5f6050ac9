// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/text_picture.h"

#include <QImageReader>

namespace zentu {
namespace {

QImage readScaled(const QString& path, int longSide) {
  if (path.isEmpty()) return {};
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // Scaled while decoding, before the orientation is applied: the long side is the same either way.
  if (size.isValid() && std::max(size.width(), size.height()) > longSide) {
    reader.setScaledSize(size.scaled(longSide, longSide, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull() || std::max(image.width(), image.height()) <= longSide) return image;
  // A reader that cannot scale while decoding gave the whole picture.
  return image.scaled(longSide, longSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QImage loadTextPicture(const MediaItem& item, int longSide) {
  if (item.mediaType == QStringLiteral("image")) {
    QImage image = readScaled(item.filePath, longSide);
    if (!image.isNull()) return image;
  }
  return item.thumbnailPath ? readScaled(*item.thumbnailPath, longSide) : QImage();
}

}  // namespace zentu
