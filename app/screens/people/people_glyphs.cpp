/*
 * Draws line icons as strokes on a grid 24 units wide, so one set of coordinates serves every
 * size. A caller can paint a glyph straight into a box, get a QIcon whose engine does so for the
 * size and mode asked for, or place a small widget. All three end in paintPeopleGlyph, which
 * centres and scales the grid and leaves the strokes to paintOnGrid. The icon engine and the
 * widget hold a palette role and no colour: the engine looks it up in the application's palette,
 * the widget in its own.
 */
#include "app/screens/people/people_glyphs.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zentu::people {
namespace {

void head(QPainter& p, double cx, double cy, double r) { p.drawEllipse(QPointF(cx, cy), r, r); }

// The curve stops short of top, since top is the height of its two control points: it rises three
// quarters of the way. With top 14 and bottom 20.5, as for the single person, its highest point is
// at 15.625.
void shoulders(QPainter& p, double cx, double top, double halfWidth, double bottom) {
  QPainterPath path;
  path.moveTo(cx - halfWidth, bottom);
  path.cubicTo(cx - halfWidth, top, cx + halfWidth, top, cx + halfWidth, bottom);
  p.drawPath(path);
}

void paintOnGrid(QPainter& p, PeopleGlyph glyph, const QColor& colour) {
  p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case PeopleGlyph::people:
      head(p, 9, 8.5, 3.2);
      shoulders(p, 9, 14, 6, 20);
      head(p, 16.5, 9, 2.6);
      // QPainter counts angles in sixteenths of a degree, counterclockwise from the right: a
      // quarter turn from (21.5, 19.5) up to (17.5, 14), the visible shoulder of the person
      // behind.
      p.drawArc(QRectF(13.5, 14, 8, 11), 0, 90 * 16);
      break;
    case PeopleGlyph::person:
      head(p, 12, 8, 3.8);
      shoulders(p, 12, 14, 7, 20.5);
      break;
    case PeopleGlyph::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(10, 7), QPointF(15, 12), QPointF(10, 17)}));
      break;
    case PeopleGlyph::arrowBack:
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
      break;
    case PeopleGlyph::merge: {
      // Two paths that join and go on as one.
      QPainterPath path;
      path.moveTo(7, 4);
      path.cubicTo(7, 11, 12, 11, 12, 15);
      path.moveTo(17, 4);
      path.cubicTo(17, 11, 12, 11, 12, 15);
      path.lineTo(12, 20);
      p.drawPath(path);
      break;
    }
    case PeopleGlyph::visibilityOff: {
      QPainterPath eye;
      eye.moveTo(3, 12);
      eye.quadTo(12, 3, 21, 12);
      eye.quadTo(12, 21, 3, 12);
      p.drawPath(eye);
      head(p, 12, 12, 3);
      p.drawLine(QPointF(4, 4), QPointF(20, 20));
      break;
    }
    case PeopleGlyph::undo: {
      QPainterPath path;
      path.moveTo(6, 10);
      path.lineTo(15, 10);
      path.cubicTo(21, 10, 21, 19, 15, 19);
      path.lineTo(9, 19);
      p.drawPath(path);
      p.drawPolyline(QPolygonF({QPointF(9.5, 6.5), QPointF(6, 10), QPointF(9.5, 13.5)}));
      break;
    }
    case PeopleGlyph::refresh: {
      QPainterPath rim;
      const QRectF circle(5, 5, 14, 14);
      rim.arcMoveTo(circle, 45);
      // QPainterPath takes whole degrees, unlike drawArc. The rim runs from 45 to 345 degrees and
      // leaves a gap of 60 at the right for the arrow head. Without arcMoveTo a line would join
      // the path's origin to the rim.
      rim.arcTo(circle, 45, 300);
      p.drawPath(rim);
      p.drawPolyline(QPolygonF({QPointF(17.5, 3.5), QPointF(17.5, 7.5), QPointF(13.5, 7.5)}));
      break;
    }
    case PeopleGlyph::labelOff: {
      QPainterPath tag;
      tag.moveTo(4, 7);
      tag.lineTo(15, 7);
      tag.lineTo(20, 12);
      tag.lineTo(15, 17);
      tag.lineTo(4, 17);
      tag.closeSubpath();
      p.drawPath(tag);
      p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    }
    case PeopleGlyph::imageNotSupported:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(10.5, 12.5), QPointF(13, 15)}));
      p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
  }
}

class PeopleIconEngine final : public QIconEngine {
 public:
  PeopleIconEngine(PeopleGlyph glyph, QPalette::ColorRole role) : _glyph(glyph), _role(role) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QGuiApplication::palette();
    paintPeopleGlyph(*painter, _glyph, QRectF(rect),
                     palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, _role));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new QPixmap has undefined content, and the glyph covers just its strokes.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new PeopleIconEngine(_glyph, _role); }

 private:
  PeopleGlyph _glyph;
  QPalette::ColorRole _role;
};

}  // namespace

void paintPeopleGlyph(QPainter& painter, PeopleGlyph glyph, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The largest square that fits, in the middle of the box: for 48 by 24 the side is 24, the grid
  // starts 12 in from the left and the scale is 1. The pen is scaled as well, so its 1.8 units
  // become 3.6 in a box of 48.
  const double side = std::min(box.width(), box.height());
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  paintOnGrid(painter, glyph, colour);
  painter.restore();
}

// The QIcon owns the engine and deletes it.
QIcon peopleIcon(PeopleGlyph glyph, QPalette::ColorRole role) { return QIcon(new PeopleIconEngine(glyph, role)); }

PeopleGlyphLabel::PeopleGlyphLabel(PeopleGlyph glyph, int size, QPalette::ColorRole role, QWidget* parent)
    : QWidget(parent), _glyph(glyph), _role(role) {
  setFixedSize(size, size);
}

void PeopleGlyphLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPeopleGlyph(painter, _glyph, QRectF(rect()),
                   palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, _role));
}

}  // namespace zentu::people
