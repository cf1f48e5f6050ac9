#include "app/widgets/flag_mark.h"

#include "app/widgets/glyph_icon.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace zentu {

FlagMark::FlagMark(FlagDrawing drawing, int height, QWidget* parent) : QWidget(parent), _drawing(std::move(drawing)) {
  setFixedSize(height * 3 / 2, height);
}

void FlagMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath outline;
  outline.addRoundedRect(area, 2, 2);
  painter.save();
  painter.setClipPath(outline);
  painter.translate(area.topLeft());
  painter.scale(area.width() / FlagDrawing::kWidth, area.height() / FlagDrawing::kHeight);
  painter.setPen(Qt::NoPen);
  for (const FlagShape& shape : _drawing.shapes) {
    painter.setBrush(QColor::fromRgb(shape.rgb));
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
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawPath(outline);
}

QWidget* countryFlagOrGlobe(const QString& countryCode, int height, QPalette::ColorRole globeRole, QWidget* parent) {
  if (std::optional<FlagDrawing> drawing = countryFlagDrawing(countryCode.toStdString())) {
    return new FlagMark(std::move(*drawing), height, parent);
  }
  // The globe takes a flag's room, so that the names beside flags and globes line up.
  auto* room = new QWidget(parent);
  room->setFixedSize(height * 3 / 2, height);
  auto* centred = new QHBoxLayout(room);
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addWidget(new GlyphLabel(Glyph::globe, height, globeRole, room), 0, Qt::AlignCenter);
  return room;
}

}  // namespace zentu
