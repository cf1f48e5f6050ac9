// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/glyph_icon.h"

#include "app/utils/style_roles.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <optional>

namespace zentu {
namespace {

// Draws line glyphs on a 24-unit grid and wraps them as icons and labels that look up their colour
// in a palette at each paint. Icons and labels alike go through paintGlyph, which scales the grid
// to the box and hands over to paintOnGrid. An icon in the button-text role starts without an
// owner and carries its glyph in its name; an event filter on the application reads that name and
// gives the button a copy that follows the button's own palette. glyphIcon installs that filter
// before it makes such an icon.
QPainterPath roundedRect(double x, double y, double w, double h, double r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

QPainterPath circlePath(const QPointF& centre, double r) {
  QPainterPath path;
  path.addEllipse(centre, r, r);
  return path;
}

// A closed outline through the points in order.
QPainterPath closedPath(std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(points));
  // addPolygon leaves the outline open, so without this the stroke would miss the last side and
  // its corner.
  path.closeSubpath();
  return path;
}

// A folder with its tab at the upper left.
QPainterPath folderPath() {
  return closedPath({QPointF(3, 6), QPointF(9, 6), QPointF(11, 8), QPointF(21, 8), QPointF(21, 19), QPointF(3, 19)});
}

// Three curves make the left, top and right puffs; closing the path draws the flat base from x 17
// back to 7.
QPainterPath cloudPath() {
  QPainterPath cloud;
  cloud.moveTo(7, 18.5);
  cloud.cubicTo(3, 18.5, 3, 12.5, 7, 12.5);
  cloud.cubicTo(7, 7, 15, 6, 16.5, 10.5);
  cloud.cubicTo(21.5, 10.5, 21.5, 18.5, 17, 18.5);
  cloud.closeSubpath();
  return cloud;
}

// A four-pointed star whose sides curve in towards its centre.
QPainterPath sparklePath(const QPointF& c, double r) {
  const QPointF tips[] = {c + QPointF(0, -r), c + QPointF(r, 0), c + QPointF(0, r), c + QPointF(-r, 0)};
  QPainterPath star;
  star.moveTo(tips[0]);
  for (int i = 0; i < 4; ++i) {
    const QPointF& from = tips[i];
    const QPointF& to = tips[(i + 1) % 4];
    // The control point lies on the diagonal between two tips, close to the centre. With the
    // centre at 0 and r = 10, the tips (0, -10) and (10, 0) give (1.8, -1.8); a factor of 0.5
    // would make the side straight.
    star.quadTo(c + (from + to - 2 * c) * 0.18, to);
  }
  star.closeSubpath();
  return star;
}

// The lines drawn over a filled shape in the window colour, so that they read as cut out of it.
QPen cutOutPen(double width, Qt::PenJoinStyle join = Qt::BevelJoin) {
  // The palette is read at each call, so a changed window colour shows at the next paint.
  return QPen(QGuiApplication::palette().color(QPalette::Window), width, Qt::SolidLine, Qt::RoundCap, join);
}

// The filled form uses only `colour` and ignores the pen, so it lacks the half pen width an
// outline adds around itself. The outline form uses the painter's current pen and brush, so
// callers draw the shape before they switch to cutOutPen.
void drawShape(QPainter& p, const QPainterPath& path, const QColor& colour, bool filled) {
  if (filled) {
    p.fillPath(path, colour);
  } else {
    p.drawPath(path);
  }
}

// Drawn with the current pen and brush; under paintOnGrid's empty brush it is a ring in both
// forms.
void head(QPainter& p, double cx, double cy, double r) { p.drawEllipse(QPointF(cx, cy), r, r); }

// `top` is where the curve is pulled to, not where it reaches: the peak lies three quarters of the
// way up. With top 14 and bottom 20.5 it is at 20.5 - 0.75 * 6.5, about 15.6. The path stays open
// at the bottom.
void shoulders(QPainter& p, double cx, double top, double halfWidth, double bottom) {
  QPainterPath path;
  path.moveTo(cx - halfWidth, bottom);
  path.cubicTo(cx - halfWidth, top, cx + halfWidth, top, cx + halfWidth, bottom);
  p.drawPath(path);
}

// Expects a painter already scaled to the 24-unit grid and saved by the caller, as cases leave
// their own pen and brush behind. `filled` matters only to glyphs with a body to fill. A case that
// draws details over a filled body in the window colour changes the pen after the body is painted.
void paintOnGrid(QPainter& p, Glyph glyph, const QColor& colour, bool filled) {
  // The width is in grid units and scales with the glyph: 1.8 pixels at size 24, 1.2 at size 16.
  QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::photoLibrary: {
      // A stack of two frames, the front one holding a hill.
      p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 21), QPointF(17, 21)}));
      const QPainterPath front = roundedRect(7, 3, 14, 14, 2);
      drawShape(p, front, colour, filled);
      QPainterPath hill;
      hill.moveTo(9, 15);
      hill.lineTo(12.5, 10.5);
      hill.lineTo(15, 13);
      hill.lineTo(16.5, 11.5);
      hill.lineTo(19, 15);
      // Only now, as the rear frame and the front one must keep the glyph's colour; the outline
      // form goes on with the same pen.
      if (filled) p.setPen(cutOutPen(1.6, Qt::RoundJoin));
      p.drawPath(hill);
      break;
    }
    case Glyph::settings: {
      // A cog: eight teeth around a ring.
      QPainterPath cog;
      const QPointF c(12, 12);
      for (int i = 0; i < 8; ++i) {
        // Eight steps of 45 degrees, the first pointing right.
        const double a = i * std::numbers::pi / 4;
        const QPointF dir(std::cos(a), std::sin(a));
        // At right angles to `dir`, so a tooth can be described by distance from the centre and
        // half its width.
        const QPointF side(-dir.y(), dir.x());
        QPolygonF tooth;
        // A tooth tapers from a half width of 1.8 at radius 6.5 to 1.4 at radius 9.5. The first
        // has its outer corners at (21.5, 13.4) and (21.5, 10.6).
        tooth << c + dir * 6.5 + side * 1.8 << c + dir * 9.5 + side * 1.4 << c + dir * 9.5 - side * 1.4
              << c + dir * 6.5 - side * 1.8;
        cog.addPolygon(tooth);
        cog.closeSubpath();
      }
      cog.addEllipse(c, 7, 7);
      cog.setFillRule(Qt::WindingFill);
      QPainterPath hole;
      hole.addEllipse(c, 2.8, 2.8);
      if (filled) {
        // The hole is really taken out of the shape, not painted in the window colour, so whatever
        // lies behind the glyph shows through it.
        p.fillPath(cog.simplified().subtracted(hole), colour);
      } else {
        p.drawPath(cog.simplified());
        p.drawPath(hole);
      }
      break;
    }
    case Glyph::terminal: {
      drawShape(p, roundedRect(2.5, 4, 19, 16, 2), colour, filled);
      if (filled) p.setPen(cutOutPen(1.8));
      p.drawPolyline(QPolygonF({QPointF(6.5, 9), QPointF(10, 12), QPointF(6.5, 15)}));
      p.drawLine(QPointF(12, 15.5), QPointF(17, 15.5));
      break;
    }
    case Glyph::help: {
      drawShape(p, circlePath(QPointF(12, 12), 9.5), colour, filled);
      if (filled) p.setPen(cutOutPen(1.8));
      QPainterPath mark;
      mark.moveTo(9.3, 9.5);
      mark.cubicTo(9.3, 6.5, 14.7, 6.5, 14.7, 9.5);
      mark.cubicTo(14.7, 11.5, 12, 11.5, 12, 13.8);
      p.drawPath(mark);
      // The round cap turns a point into a dot as wide as the pen.
      p.drawPoint(QPointF(12, 17));
      break;
    }
    case Glyph::logout: {
      p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(5, 4), QPointF(5, 20), QPointF(11, 20)}));
      p.drawLine(QPointF(10, 12), QPointF(20, 12));
      p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
      break;
    }
    case Glyph::newFolder:
      drawShape(p, folderPath(), colour, filled);
      p.drawLine(QPointF(12, 10.5), QPointF(12, 16.5));
      p.drawLine(QPointF(9, 13.5), QPointF(15, 13.5));
      break;
    case Glyph::add:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case Glyph::check:
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
      break;
    case Glyph::cloud:
      drawShape(p, cloudPath(), colour, filled);
      break;
    case Glyph::search: {
      drawShape(p, circlePath(QPointF(10, 10), 6), colour, filled);
      p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
      break;
    }
    case Glyph::play: {
      const QPainterPath triangle = closedPath({QPointF(8, 5.5), QPointF(18.5, 12), QPointF(8, 18.5)});
      // Filled and stroked in both forms: the stroke's round joins soften the triangle's corners
      // and widen it by 0.9 on each side.
      p.fillPath(triangle, colour);
      p.drawPath(triangle);
      break;
    }
    case Glyph::stop:
      // Solid in both forms and without a stroke, so the square keeps its exact size of 11 units.
      p.fillPath(roundedRect(6.5, 6.5, 11, 11, 1.5), colour);
      break;
    case Glyph::upload:
      p.drawLine(QPointF(12, 16), QPointF(12, 4.5));
      p.drawPolyline(QPolygonF({QPointF(7.5, 9), QPointF(12, 4.5), QPointF(16.5, 9)}));
      p.drawLine(QPointF(5, 19.5), QPointF(19, 19.5));
      break;
    case Glyph::folder:
      drawShape(p, folderPath(), colour, filled);
      break;
    case Glyph::computer:
      drawShape(p, roundedRect(3, 4.5, 18, 12, 1.5), colour, filled);
      p.drawLine(QPointF(12, 16.5), QPointF(12, 19.5));
      p.drawLine(QPointF(8, 19.5), QPointF(16, 19.5));
      break;
    case Glyph::phone:
      // A handset upright, its speaker slot near the top.
      drawShape(p, roundedRect(6.5, 2.5, 11, 19, 2), colour, filled);
      if (filled) p.setPen(cutOutPen(1.6));
      p.drawLine(QPointF(10.5, 5.5), QPointF(13.5, 5.5));
      break;
    case Glyph::lock:
    case Glyph::lockOpen: {
      drawShape(p, roundedRect(5, 10.5, 14, 10, 2), colour, filled);
      QPainterPath shackle;
      shackle.moveTo(8, 10.5);
      shackle.lineTo(8, 7.5);
      shackle.cubicTo(8, 2.5, 16, 2.5, 16, 7.5);
      // Only the closed lock brings the right leg down to the body; the open one ends at 7.5,
      // three units above it.
      if (glyph == Glyph::lock) shackle.lineTo(16, 10.5);
      p.drawPath(shackle);
      break;
    }
    case Glyph::close:
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      break;
    case Glyph::moreVert: {
      // Without a pen the dots keep their radius of 1.9; the stroke would make it 2.8.
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      for (const double y : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(12, y), 1.9, 1.9);
      break;
    }
    case Glyph::image: {
      // A frame holding a sun and two hills.
      drawShape(p, roundedRect(3.5, 4.5, 17, 15, 2), colour, filled);
      if (filled) p.setPen(cutOutPen(1.6, Qt::RoundJoin));
      // The brush is still empty, so the sun is a ring in both forms.
      p.drawEllipse(QPointF(8.5, 9.5), 1.6, 1.6);
      p.drawPolyline(QPolygonF({QPointF(3.5, 17.5), QPointF(9, 12.5), QPointF(13, 16), QPointF(15.5, 13.5), QPointF(20.5, 18)}));
      break;
    }
    case Glyph::mic: {
      // A corner radius of 3 on a width of 6 makes both ends full half circles.
      drawShape(p, roundedRect(9, 3, 6, 11, 3), colour, filled);
      QPainterPath cup;
      cup.moveTo(6, 11);
      cup.cubicTo(6, 18.5, 18, 18.5, 18, 11);
      p.drawPath(cup);
      // The cup's curve bottoms out at 11 + 0.75 * 7.5, about 16.6, so the stem starts where the
      // two strokes overlap.
      p.drawLine(QPointF(12, 16.8), QPointF(12, 20.5));
      p.drawLine(QPointF(9, 20.5), QPointF(15, 20.5));
      break;
    }
    case Glyph::expandMore:
      p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
      break;
    case Glyph::expandLess:
      p.drawPolyline(QPolygonF({QPointF(7, 14), QPointF(12, 9), QPointF(17, 14)}));
      break;
    case Glyph::history: {
      // A clock face whose rim runs back round to an arrow head.
      QPainterPath rim;
      const QRectF face(4.5, 4, 16, 16);
      // Moves to the arc's start first; arcTo alone would draw a line there from the path's
      // origin.
      rim.arcMoveTo(face, 165);
      // A negative sweep runs clockwise: from 165 degrees over the top and round to 225, leaving a
      // gap of 60 degrees at the left for the arrow head.
      rim.arcTo(face, 165, -300);
      p.drawPath(rim);
      // The head is hung on the rim's own first point, so it follows if the face is moved or
      // resized.
      const QPointF start = rim.pointAtPercent(0);
      p.drawPolyline(QPolygonF({start + QPointF(-2.6, -2.2), start, start + QPointF(2.4, -2.4)}));
      p.drawPolyline(QPolygonF({QPointF(12.5, 8), QPointF(12.5, 12.5), QPointF(15.5, 14.5)}));
      break;
    }
    case Glyph::viewList:
      for (const double y : {6.5, 12.0, 17.5}) {
        p.drawPoint(QPointF(4.5, y));
        p.drawLine(QPointF(8.5, y), QPointF(20, y));
      }
      break;
    case Glyph::viewGrid:
      for (const double x : {4.0, 13.0}) {
        // The squares run from 4 to 11 and from 13 to 20, which centres the four on 12.
        for (const double y : {4.0, 13.0}) drawShape(p, roundedRect(x, y, 7, 7, 1.5), colour, filled);
      }
      break;
    case Glyph::filter: {
      // A funnel: a wide rim narrowing to a short spout.
      drawShape(p,
                closedPath({QPointF(4, 5), QPointF(20, 5), QPointF(14, 12.5), QPointF(14, 19), QPointF(10, 17),
                            QPointF(10, 12.5)}),
                colour, filled);
      break;
    }
    case Glyph::imageSearch: {
      // A picture frame open at its lower right, where a lens looks at it.
      p.drawPolyline(QPolygonF({QPointF(11, 19.5), QPointF(5, 19.5), QPointF(3.5, 18), QPointF(3.5, 6),
                                QPointF(5, 4.5), QPointF(18.5, 4.5), QPointF(20, 6), QPointF(20, 10)}));
      p.drawPolyline(QPolygonF({QPointF(3.5, 16.5), QPointF(8, 12), QPointF(10.5, 14.5)}));
      drawShape(p, circlePath(QPointF(15.5, 15.5), 3.2), colour, filled);
      p.drawLine(QPointF(18, 18), QPointF(21, 21));
      break;
    }
    case Glyph::chatBubble: {
      // A rounded speech bubble with its tail at the lower left, three words inside.
      QPainterPath bubble;
      bubble.moveTo(6, 4.5);
      bubble.lineTo(18, 4.5);
      bubble.quadTo(20.5, 4.5, 20.5, 7);
      bubble.lineTo(20.5, 14);
      bubble.quadTo(20.5, 16.5, 18, 16.5);
      bubble.lineTo(9, 16.5);
      bubble.lineTo(4.5, 20);
      bubble.lineTo(4.5, 7);
      bubble.quadTo(4.5, 4.5, 6, 4.5);
      bubble.closeSubpath();
      drawShape(p, bubble, colour, filled);
      if (filled) p.setPen(cutOutPen(1.6));
      p.drawLine(QPointF(8.5, 8.8), QPointF(16.5, 8.8));
      p.drawLine(QPointF(8.5, 12.3), QPointF(13.5, 12.3));
      break;
    }
    case Glyph::errorOutline: {
      drawShape(p, circlePath(QPointF(12, 12), 9.5), colour, filled);
      p.drawLine(QPointF(12, 7), QPointF(12, 13));
      p.drawPoint(QPointF(12, 16.5));
      break;
    }
    case Glyph::people:
      head(p, 9, 8.5, 3.2);
      shoulders(p, 9, 14, 6, 20);
      head(p, 16.5, 9, 2.6);
      // Angles are in sixteenths of a degree, anticlockwise from the right. This quarter, from
      // (21.5, 19.5) up to (17.5, 14), shows only the outer shoulder of the person behind.
      p.drawArc(QRectF(13.5, 14, 8, 11), 0, 90 * 16);
      break;
    case Glyph::person:
      head(p, 12, 8, 3.8);
      shoulders(p, 12, 14, 7, 20.5);
      break;
    case Glyph::chevronRight:
      p.drawPolyline(QPolygonF({QPointF(10, 7), QPointF(15, 12), QPointF(10, 17)}));
      break;
    case Glyph::arrowBack:
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
      break;
    case Glyph::merge: {
      // Two paths that join and go on as one.
      QPainterPath path;
      path.moveTo(7, 4);
      path.cubicTo(7, 11, 12, 11, 12, 15);
      // A second start, so no line joins the two branches at the top. Both end at (12, 15), and
      // the shared stem goes on from the second one.
      path.moveTo(17, 4);
      path.cubicTo(17, 11, 12, 11, 12, 15);
      path.lineTo(12, 20);
      p.drawPath(path);
      break;
    }
    case Glyph::visibilityOff: {
      QPainterPath eye;
      eye.moveTo(3, 12);
      // The curve reaches only halfway to its control point: the lids peak at 7.5 and 16.5, which
      // leaves room for the iris from 9 to 15.
      eye.quadTo(12, 3, 21, 12);
      eye.quadTo(12, 21, 3, 12);
      p.drawPath(eye);
      head(p, 12, 12, 3);
      p.drawLine(QPointF(4, 4), QPointF(20, 20));
      break;
    }
    case Glyph::undo: {
      QPainterPath path;
      path.moveTo(6, 10);
      path.lineTo(15, 10);
      path.cubicTo(21, 10, 21, 19, 15, 19);
      path.lineTo(9, 19);
      p.drawPath(path);
      p.drawPolyline(QPolygonF({QPointF(9.5, 6.5), QPointF(6, 10), QPointF(9.5, 13.5)}));
      break;
    }
    case Glyph::refresh: {
      QPainterPath rim;
      const QRectF circle(5, 5, 14, 14);
      rim.arcMoveTo(circle, 45);
      // A positive sweep runs anticlockwise, from 45 degrees to 345. The arrow head sits by the
      // arc's start, near (17, 7).
      rim.arcTo(circle, 45, 300);
      p.drawPath(rim);
      p.drawPolyline(QPolygonF({QPointF(17.5, 3.5), QPointF(17.5, 7.5), QPointF(13.5, 7.5)}));
      break;
    }
    case Glyph::labelOff:
      p.drawPath(closedPath({QPointF(4, 7), QPointF(15, 7), QPointF(20, 12), QPointF(15, 17), QPointF(4, 17)}));
      p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    case Glyph::imageNotSupported:
      p.drawRoundedRect(QRectF(4, 4, 16, 16), 2, 2);
      p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(10.5, 12.5), QPointF(13, 15)}));
      p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    case Glyph::place: {
      // A map pin: a round head narrowing to a point, with a hole through the head.
      QPainterPath pin;
      pin.moveTo(12, 21.5);
      pin.cubicTo(9, 17.5, 5.5, 14, 5.5, 9.5);
      // The arc starts at (5.5, 9.5), just where the left side ended, so no joining line appears;
      // it runs clockwise over the top to (18.5, 9.5), where the right side begins.
      pin.arcTo(QRectF(5.5, 3, 13, 13), 180, -180);
      pin.cubicTo(18.5, 14, 15, 17.5, 12, 21.5);
      pin.closeSubpath();
      const QPainterPath hole = circlePath(QPointF(12, 9.5), 2.4);
      if (filled) {
        // A real hole, as in the cog: the surface under the pin shows through.
        p.fillPath(pin.subtracted(hole), colour);
      } else {
        p.drawPath(pin);
        p.drawPath(hole);
      }
      break;
    }
    case Glyph::globe: {
      // A sphere with its equator and one meridian seen edge-on.
      drawShape(p, circlePath(QPointF(12, 12), 9), colour, filled);
      if (filled) p.setPen(cutOutPen(1.5));
      p.drawEllipse(QRectF(8, 3, 8, 18));
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      break;
    }
    case Glyph::flight: {
      // An aeroplane seen from above, nose up; solid in both forms, as outlines blur at small sizes.
      const QPainterPath plane = closedPath({QPointF(12, 2.5), QPointF(13.4, 4), QPointF(13.4, 9.2), QPointF(21, 13.8),
                                             QPointF(21, 15.8), QPointF(13.4, 13.6), QPointF(13.4, 18.2), QPointF(16, 20),
                                             QPointF(16, 21.5), QPointF(12, 20.4), QPointF(8, 21.5), QPointF(8, 20),
                                             QPointF(10.6, 18.2), QPointF(10.6, 13.6), QPointF(3, 15.8), QPointF(3, 13.8),
                                             QPointF(10.6, 9.2), QPointF(10.6, 4)});
      // The thin pen only rounds the corners. It adds 0.4 to each side of a body 2.8 wide, where
      // the usual pen would add 0.9.
      p.setPen(QPen(colour, 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(colour);
      p.drawPath(plane);
      break;
    }
    case Glyph::star: {
      // Five points, the upper one straight up.
      QPolygonF points;
      const QPointF c(12, 12.6);
      for (int i = 0; i < 10; ++i) {
        // Starts at -90 degrees, which is up because y grows downwards, and goes on in steps of 36
        // degrees.
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        // Even steps are tips and odd ones the notches between them; the tip at the top reaches
        // 12.6 - 9.5 = 3.1.
        const double r = i % 2 == 0 ? 9.5 : 4.1;
        points << c + QPointF(std::cos(a), std::sin(a)) * r;
      }
      QPainterPath star;
      star.addPolygon(points);
      star.closeSubpath();
      drawShape(p, star, colour, filled);
      break;
    }
    case Glyph::bookmark:
      drawShape(p,
                closedPath({QPointF(6.5, 3.5), QPointF(17.5, 3.5), QPointF(17.5, 20.5), QPointF(12, 16.5),
                            QPointF(6.5, 20.5)}),
                colour, filled);
      break;
    case Glyph::openInNew:
      // A frame open at its upper right, where an arrow leaves it.
      p.drawPolyline(QPolygonF({QPointF(10.5, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5),
                                QPointF(19.5, 13.5)}));
      p.drawLine(QPointF(11, 13), QPointF(19.5, 4.5));
      p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(19.5, 4.5), QPointF(19.5, 10)}));
      break;
    case Glyph::info:
      // The help circle's counterpart: a dot over a stem, the letter i.
      drawShape(p, circlePath(QPointF(12, 12), 9.5), colour, filled);
      if (filled) p.setPen(cutOutPen(1.8));
      p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      p.drawPoint(QPointF(12, 7.5));
      break;
    case Glyph::copy:
      // A sheet in front of the one it was copied from, whose edge shows at the upper left.
      drawShape(p, roundedRect(8.5, 8, 11, 13, 1.5), colour, filled);
      p.drawPolyline(QPolygonF({QPointF(5, 16.5), QPointF(5, 4.5), QPointF(15, 4.5)}));
      break;
    case Glyph::sparkle:
      // A large four-pointed star with a small one above it to the right.
      drawShape(p, sparklePath(QPointF(10, 13.5), 7.5), colour, filled);
      drawShape(p, sparklePath(QPointF(18, 6), 3.5), colour, filled);
      break;
    case Glyph::cloudSync: {
      // The cloud, holding a circle of two arrows that chase each other.
      drawShape(p, cloudPath(), colour, false);
      const QRectF ring(9.5, 11.5, 5.6, 5.6);
      QPainterPath arcs;
      arcs.arcMoveTo(ring, 20);
      arcs.arcTo(ring, 20, 140);
      // Starts a separate arc. The two cover 20 to 160 and 200 to 340 degrees, with gaps of 40
      // degrees for the heads.
      arcs.arcMoveTo(ring, 200);
      arcs.arcTo(ring, 200, 140);
      p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(arcs);
      for (const double end : {160.0, 340.0}) {
        QPainterPath tip;
        tip.arcMoveTo(ring, end);
        // arcMoveTo is used here just to work out the point on the ring at this angle; nothing is
        // drawn from `tip`.
        const QPointF at = tip.currentPosition();
        const double a = end * std::numbers::pi / 180;
        // The head points along the arc's direction of travel (anticlockwise on screen).
        const QPointF along(-std::sin(a), -std::cos(a));
        // Points outwards from the ring's centre, so the barbs fall 1.2 to either side of the arc
        // and 1.6 behind its end.
        const QPointF across(std::cos(a), -std::sin(a));
        p.drawPolyline(QPolygonF({at - along * 1.6 + across * 1.2, at, at - along * 1.6 - across * 1.2}));
      }
      break;
    }
  }
}

// The name a glyph icon in the button-text role answers to while no button owns it, so that the
// binder can tell it from other icons and make the owned copy ("zentu-glyph:<glyph>:<filled>").
constexpr char kUnboundPrefix[] = "zentu-glyph:";

// Keeps the glyph, form and role but no colour, so a palette change shows at the next paint
// without a new icon. It is unbound while made without an owner; in the button-text role it then
// gives its name for the binder to find.
class GlyphIconEngine final : public QIconEngine {
 public:
  // With an owner, the role is read from the owner's palette, else from the application's.
  GlyphIconEngine(Glyph glyph, bool filled, QPalette::ColorRole role, const QWidget* owner = nullptr)
      : _glyph(glyph), _filled(filled), _role(role), _owner(owner), _owned(owner != nullptr) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // Falls back to the application's palette when there was no owner or the owner has been
    // destroyed.
    const QPalette palette = _owner ? _owner->palette() : QGuiApplication::palette();
    const QColor colour =
        palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, _role);
    paintGlyph(*painter, _glyph, QRectF(rect), colour, _filled);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    // A new pixmap's content is undefined, so it must be cleared before the glyph is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QString iconName() override {
    // An empty name keeps bound icons and other roles out of the binder's reach. Without the check
    // on `_owned`, a button's icon would be replaced again at each paint.
    if (_owned || _role != QPalette::ButtonText) return QString();
    return QString::fromLatin1(kUnboundPrefix) + QString::number(static_cast<int>(_glyph)) + QLatin1Char(':') +
           QString::number(_filled ? 1 : 0);
  }

  QIconEngine* clone() const override {
    auto* copy = new GlyphIconEngine(_glyph, _filled, _role, _owner.data());
    // Copied by hand because the constructor derives it from the owner pointer, which is null once
    // the owner is gone; the copy would then count as unbound.
    copy->_owned = _owned;
    return copy;
  }

 private:
  Glyph _glyph;
  bool _filled;
  QPalette::ColorRole _role;
  // Becomes null when the widget is destroyed, as a copy of the icon can outlive the button it was
  // made for.
  QPointer<const QWidget> _owner;
  bool _owned;  // stays set when the owner is gone, so the icon is not bound again
};

struct UnboundGlyph {
  Glyph glyph;
  bool filled;
};

// Reads back what iconName wrote: "zentu-glyph:7:1" becomes glyph number 7, filled. An icon with
// another name, or with none, gives nothing. The two must change together.
std::optional<UnboundGlyph> unboundGlyph(const QIcon& icon) {
  const QString name = icon.name();
  if (!name.startsWith(QLatin1String(kUnboundPrefix))) return std::nullopt;
  // sizeof counts the closing zero of the literal, hence the one less.
  const QStringList parts = name.mid(static_cast<qsizetype>(sizeof(kUnboundPrefix) - 1)).split(QLatin1Char(':'));
  if (parts.size() != 2) return std::nullopt;
  return UnboundGlyph{static_cast<Glyph>(parts[0].toInt()), parts[1] == QLatin1String("1")};
}

// Gives each button that shows an unbound glyph icon a copy owned by the button. Polish catches
// the buttons built with their icon; paint those given one later, before it is first drawn.
class ButtonGlyphBinder final : public QObject {
 public:
  using QObject::QObject;
  // Runs for the events of the whole application's objects, so the cheap test of the type comes
  // first. It returns false throughout, so the event still reaches its target.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish && event->type() != QEvent::Paint) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr) return false;
    if (const std::optional<UnboundGlyph> glyph = unboundGlyph(button->icon())) {
      // The filter runs before the button handles the event, so this same paint already uses the
      // new icon. The copy's empty name ends the matter: the repaint that setIcon asks for finds
      // nothing to bind.
      button->setIcon(QIcon(new GlyphIconEngine(glyph->glyph, glyph->filled, QPalette::ButtonText, button)));
    }
    return false;
  }
};

// Can be called for each icon made; the first call with an application installs the filter and
// later ones find it. Without an application nothing is installed, and a later call tries again.
void ensureButtonGlyphBinder() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  static constexpr char kName[] = "zentuButtonGlyphBinder";
  // Looked up by name on the application itself, not kept in a static flag, so a new application
  // object in the same process gets a binder of its own.
  if (application->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly) != nullptr) return;
  // The application is the parent and deletes the binder with itself.
  auto* binder = new ButtonGlyphBinder(application);
  binder->setObjectName(QString::fromLatin1(kName));
  application->installEventFilter(binder);
}

}  // namespace

// Draws in the largest square that fits, centred in the box: a box of 40 by 20 gives a side of 20,
// starting 10 from the left, at a scale of 20 / 24. The painter's state is restored afterwards,
// which paintOnGrid relies on.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour, bool filled) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(box.width(), box.height());
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  paintOnGrid(painter, glyph, colour, filled);
  painter.restore();
}

QIcon glyphIcon(Glyph glyph, bool filled, QPalette::ColorRole role) {
  // Other roles keep reading the application's palette and need no binder.
  if (role == QPalette::ButtonText) ensureButtonGlyphBinder();
  // The icon takes ownership of the engine.
  return QIcon(new GlyphIconEngine(glyph, filled, role));
}

GlyphLabel::GlyphLabel(Glyph glyph, int size, QPalette::ColorRole role, QWidget* parent)
    : QWidget(parent), _glyph(glyph), _role(role) {
  setProperty(style::kGlyph, true);
  setFixedSize(size, size);
}

void GlyphLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The label's own palette is read at each paint, so a palette set on it or on a parent, and its
  // enabled state, decide the colour.
  paintGlyph(painter, _glyph, QRectF(rect()), palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, _role));
}

}  // namespace zentu
