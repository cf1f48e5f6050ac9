// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/photo_tile_painting.h"

#include "app/widgets/thumbnail_cache.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zentu {

// Paints the picture of a photo tile and the marks that go over it, using the caller's painter and
// palette. paintThumbnail handles the picture: without a readable thumbnail it hands over to
// paintBrokenImage, otherwise it asks the cache for a pixmap in device pixels and draws it at the
// area's logical size. The play mark and the corner label are separate calls, made after the
// picture so that they lie on top of it. No state is kept between calls, and the marks restore the
// painter's pen, brush and hints.
void paintBrokenImage(QPainter* p, const QRect& area, const QPalette& palette) {
  // The mark scales with the shorter side: an area of 180 by 120 gives a side of 40, a pen 2 wide
  // and corners of radius 5.
  const int side = std::min(area.width(), area.height()) / 3;
  const QRect mark(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(QPen(palette.color(QPalette::Dark), std::max(1.5, side / 20.0)));
  p->setBrush(Qt::NoBrush);
  p->drawRoundedRect(mark, side / 8.0, side / 8.0);
  p->drawLine(mark.topLeft(), mark.bottomRight());
  p->restore();
}

void paintPlayMark(QPainter* p, const QRect& picture, const QPalette& palette) {
  // QRect::bottom() is the last row inside: for a picture 100 high at y 0 it is 99, so the circle
  // spans 65 to 91.
  const QRectF circle(picture.left() + 8, picture.bottom() - 8 - 26, 26, 26);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  QColor shadow = palette.color(QPalette::ToolTipBase);
  shadow.setAlphaF(0.3);
  p->setPen(Qt::NoPen);
  p->setBrush(shadow);
  p->drawEllipse(circle.adjusted(-1, -1, 1, 1));
  QColor mark = palette.color(QPalette::ToolTipText);
  mark.setAlphaF(0.9);
  p->setPen(QPen(mark, 2));
  p->setBrush(Qt::NoBrush);
  // Drawn one pixel inside the circle, so the outer edge of the 2 pixel pen meets the circle and
  // stays within the shadow.
  p->drawEllipse(circle.adjusted(1, 1, -1, -1));
  QPainterPath triangle;
  const QPointF c = circle.center();
  triangle.moveTo(c.x() - 3.5, c.y() - 6);
  triangle.lineTo(c.x() + 6, c.y());
  triangle.lineTo(c.x() - 3.5, c.y() + 6);
  triangle.closeSubpath();
  p->fillPath(triangle, mark);
  p->restore();
}

void paintCornerLabel(QPainter* p, const QRect& picture, const QPalette& palette, const QString& text) {
  if (text.isEmpty()) return;
  // Measured with the painter's current font, so the caller sets the font before this call.
  const QFontMetrics metrics(p->font());
  const int width = metrics.horizontalAdvance(text) + 10;
  const int height = metrics.height() + 2;
  const QRect label(picture.right() - 6 - width, picture.bottom() - 6 - height, width, height);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  QColor back = palette.color(QPalette::ToolTipBase);
  back.setAlphaF(0.65);
  p->setPen(Qt::NoPen);
  p->setBrush(back);
  p->drawRoundedRect(QRectF(label), 4, 4);
  p->setPen(palette.color(QPalette::ToolTipText));
  p->drawText(label, Qt::AlignCenter, text);
  p->restore();
}

void paintThumbnail(QPainter* painter, const QRect& area, const QPalette& palette, ThumbnailCache& cache,
                    const QString& thumbnailPath, qreal devicePixelRatio, int cornerRadius) {
  if (thumbnailPath.isEmpty() || cache.isUnreadable(thumbnailPath)) {
    paintBrokenImage(painter, area, palette);
    return;
  }
  // Rounded up so that the pixmap covers the area at fractional scales: 101 at 1.25 is 126.25 and
  // becomes 127.
  const QSize pixels(static_cast<int>(std::ceil(area.width() * devicePixelRatio)),
                     static_cast<int>(std::ceil(area.height() * devicePixelRatio)));
  QPixmap pixmap =
      cache.pixmap(thumbnailPath, pixels, static_cast<int>(std::lround(cornerRadius * devicePixelRatio)));
  if (pixmap.isNull()) return;  // the placeholder under it stands in until the decode is done
  // Without the ratio the painter would take device pixels for logical ones and draw past the
  // area.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  painter->drawPixmap(area.topLeft(), pixmap);
}

}  // namespace zentu
