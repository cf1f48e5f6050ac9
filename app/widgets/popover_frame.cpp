// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/popover_frame.h"

#include "app/platform/window_compositing.h"
#include "app/utils/zentu_theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>

namespace zentu {
namespace {

// Where a panel of `anchor` may lie, in global coordinates: the anchor's window, within the
// screen's free area where the screen is known (a window partly off screen keeps its panel on
// it). An anchor that is a window of its own has no window around it: its panel keeps to the screen.
QRect roomOf(const QWidget* anchor) {
  const QScreen* screen = anchor->screen();
  const QWidget* window = anchor->window();
  const QRect inWindow(window->mapToGlobal(QPoint(0, 0)), window->size());
  if (screen == nullptr) return inWindow;
  if (anchor->isWindow()) return screen->availableGeometry();
  const QRect onScreen = inWindow.intersected(screen->availableGeometry());
  return onScreen.isEmpty() ? inWindow : onScreen;
}

// Whether the window system shows translucent windows, as the composition root told the theme;
// asking the X server costs a round trip, so it is asked here only where nobody told the theme.
bool translucentApplicationWindows() {
  const auto* application = qobject_cast<const QApplication*>(QCoreApplication::instance());
  const std::optional<bool> told = application != nullptr ? ZentuTheme::translucentWindows(*application) : std::nullopt;
  return told ? *told : translucentWindowsShow();
}

QPainterPath roundedOutline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, PopoverFrame::kRadius, PopoverFrame::kRadius);
  return path;
}

}  // namespace

PopoverFrame::PopoverFrame(QWidget* parent, Backdrop backdrop)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _shadowed(backdrop == Backdrop::detect ? translucentApplicationWindows() : backdrop == Backdrop::translucent) {
  // Without a compositor the room for the shadow and the rounded corners' outside would be
  // black: the panel then fills its window, which is cut to the panel's outline (resizeEvent).
  if (!_shadowed) return;
  setAttribute(Qt::WA_TranslucentBackground);
  // The shadow's room at the top is smaller: the light falls from above.
  setContentsMargins(kShadow, kShadow / 2, kShadow, kShadow + kShadow / 2);
}

QRect PopoverFrame::panelRect() const { return contentsRect(); }

void PopoverFrame::placeUnder(QWidget* anchor) {
  // Not adjustSize(): it gives a window whose content can grow at least 100 pixels of height,
  // which would leave an empty band under a short list.
  resize(sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize()));
  if (anchor == nullptr) return;
  const QRect room = roomOf(anchor);
  const QSize panel = panelRect().size();
  const QPoint anchorAt = anchor->mapToGlobal(QPoint(0, 0));
  const int below = anchorAt.y() + anchor->height() + kGap;
  const int above = anchorAt.y() - kGap - panel.height();
  int top = below;
  if (below + panel.height() > room.bottom() + 1) {
    if (above >= room.top()) {
      top = above;
    } else {
      // Neither side holds it all: the side with more room, the panel then kept inside the window
      // even where it covers its anchor.
      const int roomBelow = room.bottom() + 1 - below;
      const int roomAbove = anchorAt.y() - kGap - room.top();
      top = std::clamp(roomAbove > roomBelow ? above : below, room.top(),
                       std::max(room.top(), room.bottom() + 1 - panel.height()));
    }
  }
  const int left = std::clamp(anchorAt.x(), room.left(), std::max(room.left(), room.right() + 1 - panel.width()));
  move(QPoint(left, top) - panelRect().topLeft());
}

int PopoverFrame::roomAround(const QWidget* anchor) const {
  if (anchor == nullptr) return QWIDGETSIZE_MAX;
  const QRect room = roomOf(anchor);
  const int anchorTop = anchor->mapToGlobal(QPoint(0, 0)).y();
  const int below = room.bottom() + 1 - (anchorTop + anchor->height() + kGap);
  const int above = anchorTop - kGap - room.top();
  const QMargins shadow = contentsMargins();
  return std::max(below, above) + shadow.top() + shadow.bottom();
}

QColor PopoverFrame::fillColour() const {
  // The palette carries no role for the highest container; the page's colour tells which
  // variant of the theme is in force.
  const Brightness brightness = palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
  return QColor::fromRgba(ZentuTheme::forBrightness(brightness).scheme().surfaceContainerHighest);
}

void PopoverFrame::popUnder(QWidget* anchor) {
  placeUnder(anchor);
  if (_fade) _fade->stop();
  auto* fade = new QVariantAnimation(this);
  _fade = fade;
  fade->setDuration(kFadeMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setWindowOpacity(value.toDouble()); });
  setWindowOpacity(0.0);
  show();
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PopoverFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (_shadowed) return;
  // A mask has no partial pixels: its stepped edge shows the border colour painted under the
  // panel (paintEvent), never what the window system fills outside it.
  setMask(QRegion(roundedOutline(QRectF(rect())).toFillPolygon().toPolygon()));
}

void PopoverFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor edge = palette().color(QPalette::Mid);
  if (!_shadowed) {
    painter.fillRect(rect(), edge);
    painter.setBrush(fillColour());
    painter.setPen(QPen(edge, 1));
    painter.drawPath(roundedOutline(panel));
    return;
  }
  // The shadow: rings of falling strength, offset downwards, under the panel.
  const QColor shade = palette().color(QPalette::Shadow);
  painter.setPen(Qt::NoPen);
  constexpr int kRings = kShadow;
  for (int ring = kRings; ring >= 1; --ring) {
    QColor colour = shade;
    colour.setAlphaF(0.10 * (1.0 - static_cast<double>(ring) / (kRings + 1)) / 2.0);
    painter.setBrush(colour);
    const QRectF spread = panel.adjusted(-ring, -ring / 2.0, ring, ring).translated(0, kShadow / 4.0);
    painter.drawRoundedRect(spread, kRadius + ring, kRadius + ring);
  }
  painter.setBrush(fillColour());
  painter.setPen(QPen(edge, 1));
  painter.drawPath(roundedOutline(panel));
}

}  // namespace zentu
