// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/flag_mark.h"

#include "app/widgets/glyph_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace zentu {

// Paints a flag from a list of coloured shapes, or a globe glyph when the country code has no
// drawing. The shapes are painted in order, later ones over earlier ones, in the drawing's own
// units, clipped to a rounded outline. The edge comes last, after the inner restore has dropped
// clip and scale, so its pen stays one unit wide.
void paintFlag(QPainter& painter, const QRectF& area, const FlagDrawing& drawing, const QColor& edge) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a unit in, the edge's pen covers whole pixels: an area from 0 to 18 puts the line at 0.5,
  // covering 0 to 1.
  const QRectF inside = area.adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(inside, 2, 2);
  painter.save();
  painter.setClipPath(outline, Qt::IntersectClip);
  painter.translate(inside.topLeft());
  painter.scale(inside.width() / FlagDrawing::kWidth, inside.height() / FlagDrawing::kHeight);
  painter.setPen(Qt::NoPen);
  for (const FlagShape& shape : drawing.shapes) {
    painter.setBrush(QColor::fromRgb(shape.rgb));
    // Rectangles and ellipses need two points, opposite corners of their box; only polygons use
    // the whole list.
    const auto box = [&shape] {
      return QRectF(QPointF(shape.points[0].x, shape.points[0].y), QPointF(shape.points[1].x, shape.points[1].y));
    };
    switch (shape.kind) {
      case FlagShape::Kind::rect:
        // Each band reaches a hair into the next, so no seam of the surface shows between them.
        painter.drawRect(box().adjusted(-0.05, -0.05, 0.05, 0.05));
        break;
      case FlagShape::Kind::ellipse:
        painter.drawEllipse(box());
        break;
      case FlagShape::Kind::polygon: {
        QPolygonF polygon;
        for (const FlagPoint& point : shape.points) polygon << QPointF(point.x, point.y);
        painter.drawPolygon(polygon);
        break;
      }
    }
  }
  painter.restore();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(edge, 1));
  painter.drawPath(outline);
  painter.restore();
}

void paintCountryFlagOrGlobe(QPainter& painter, const QRectF& room, const QString& countryCode, const QColor& globe,
                             const QColor& edge) {
  if (const std::optional<FlagDrawing> drawing = countryFlagDrawing(countryCode.toStdString())) {
    paintFlag(painter, room, *drawing, edge);
    return;
  }
  const double side = room.height();
  // Rounded down to keep whole steps from the room's left: 15 by 10 gives 2, not 2.5.
  paintGlyph(painter, Glyph::globe, QRectF(room.left() + std::floor((room.width() - side) / 2), room.top(), side, side), globe);
}

}  // namespace zentu
