// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/busy_spinner.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPixmap>

namespace zentu {
namespace {

// One frame every 50 ms, a twelfth of a turn each: smooth enough at this size, and cheap.
constexpr int kFrameMs = 50;
// Twelve steps of 30 degrees close the circle, so a full turn takes 12 * 50 = 600 ms.
constexpr int kStepDegrees = 30;
constexpr double kStroke = 2;

// Three quarters of a circle inside `box`, its gap turned by `angle` degrees.
void paintArc(QPainter& p, const QRectF& box, const QColor& colour, int angle) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour, kStroke, Qt::SolidLine, Qt::RoundCap));
  // A pen paints half its stroke on each side of the path, so the ring moves in by 1; otherwise
  // its outer edge would be cut off.
  const QRectF ring = box.adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
  // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: angle 90
  // starts at 1440 and spans 4320, leaving the gap at the top right.
  p.drawArc(ring, angle * 16, 270 * 16);
}

}  // namespace

BusySpinner::BusySpinner(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  _turn.setInterval(kFrameMs);
  connect(&_turn, &QTimer::timeout, this, [this] {
    // A falling angle turns the arc clockwise. Adding 360 keeps the remainder from going negative:
    // 0 becomes 330.
    _angle = (_angle - kStepDegrees + 360) % 360;
    update();
  });
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintArc(p, QRectF(rect()), palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight),
           _angle);
}

void BusySpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _turn.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _turn.stop();
}

ButtonBusyIcon::ButtonBusyIcon(QAbstractButton* button) : QObject(button), _button(button) {
  _turn.setInterval(kFrameMs);
  connect(&_turn, &QTimer::timeout, this, [this] {
    _angle = (_angle - kStepDegrees + 360) % 360;
    _showFrame();
  });
}

void ButtonBusyIcon::setRunning(bool running) {
  // A repeated start must not get past here: it would save a spinner frame as the idle icon, and
  // stopping would then restore that frame.
  if (running == this->running()) return;
  if (running) {
    _idleIcon = _button->icon();
    _turn.start();
    _showFrame();
  } else {
    _turn.stop();
    _button->setIcon(_idleIcon);
  }
}

void ButtonBusyIcon::_showFrame() {
  const QSize side = _button->iconSize();
  const qreal ratio = _button->devicePixelRatioF();
  // The pixmap is sized in device pixels and painted in logical ones: an icon size of 16 at ratio
  // 2 makes 32 by 32 pixels, still drawn as 16 by 16.
  QPixmap frame(side * ratio);
  frame.setDevicePixelRatio(ratio);
  frame.fill(Qt::transparent);
  QPainter p(&frame);
  paintArc(p, QRectF(QPointF(0, 0), QSizeF(side)).adjusted(1, 1, -1, -1), _button->palette().color(QPalette::ButtonText),
           _angle);
  // Painting ends before the icon takes its copy, since the pixmap should not be shared while a
  // painter is active on it.
  p.end();
  _button->setIcon(QIcon(frame));
}

}  // namespace zentu
