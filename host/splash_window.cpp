// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/splash_window.h"

#include "host/splash_frame.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace zentu::host {

// The constructor only prepares the window: showUnlessClosed sizes, places and shows it and starts
// the repaint timer, whose ticks lead to paintEvent. The pulse's clock already runs from here.
SplashWindow::SplashWindow(QImage icon, bool animationsEnabled, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      _icon(std::move(icon)),
      _animationsEnabled(animationsEnabled) {
  setObjectName(QStringLiteral("splash"));
  setWindowTitle(QStringLiteral("Zentu"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted: nothing to erase first
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::WaitCursor);
  _sinceStart.start();
  _repaint.setInterval(splash::kFrameIntervalMs);
  QObject::connect(&_repaint, &QTimer::timeout, this, [this] { update(); });
}

QSize SplashWindow::logicalSize(qreal devicePixelRatio) {
  // A ratio of zero or less counts as 1, which also avoids dividing by zero.
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // Rounded up so the whole frame fits: at ratio 1.5 the height 186.67 becomes 187.
  return QSize(static_cast<int>(std::ceil(splash::kSize.width() / ratio)),
               static_cast<int>(std::ceil(splash::kSize.height() / ratio)));
}

void SplashWindow::showUnlessClosed(const std::function<bool()>& closeRequested) {
  // Asked before anything is shown; returning here leaves the window hidden and the timer stopped.
  // An empty function counts as no request.
  if (closeRequested && closeRequested()) return;
  QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  const QSize size = logicalSize(ratio);
  setFixedSize(size);
  QPainterPath rounded;
  // Half the diameter, in logical units: at ratio 2 the radius is 10.
  const qreal corner = splash::kCornerDiameter / 2.0 / ratio;
  rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), corner, corner);
  setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
  }
  show();
  _repaint.start();
}

void SplashWindow::paintEvent(QPaintEvent* /*event*/) {
  // The pulse follows the clock, not a frame count, so late or merged repaints don't slow it.
  QImage frame = splash::renderFrame(splash::pulse(_sinceStart.elapsed(), _animationsEnabled), _icon);
  // Without the ratio the painter would take image pixels as logical units and enlarge the frame
  // on a scaled display.
  frame.setDevicePixelRatio(devicePixelRatioF());
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), frame);
}

}  // namespace zentu::host
