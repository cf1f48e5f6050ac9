#include "app/widgets/popover_frame.h"

#include "app/platform/window_compositing.h"
#include "app/utils/zentu_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>

namespace zentu {

PopoverFrame::PopoverFrame(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _shadowed(translucentWindowsShow()) {
  // Without a compositor the room for the shadow and the rounded corners' outside would be
  // black: the panel then fills its window, square, with its border as its edge.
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
  const QPoint below = anchor->mapToGlobal(QPoint(0, anchor->height() + kGap));
  QPoint at = below - panelRect().topLeft();
  if (const QScreen* screen = anchor->screen(); screen != nullptr) {
    const QRect room = screen->availableGeometry();
    if (at.y() + height() > room.bottom() + 1) {
      const QPoint above = anchor->mapToGlobal(QPoint(0, -kGap));
      const int top = above.y() - panelRect().bottom() - 1;
      if (top >= room.top()) at.setY(top);
    }
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
  }
  move(at);
}

int PopoverFrame::roomAround(const QWidget* anchor) const {
  const QScreen* screen = anchor != nullptr ? anchor->screen() : nullptr;
  if (screen == nullptr) return QWIDGETSIZE_MAX;
  const QRect room = screen->availableGeometry();
  const QMargins shadow = contentsMargins();
  const int below = room.bottom() + 1 - (anchor->mapToGlobal(QPoint(0, anchor->height() + kGap)).y() - shadow.top());
  const int above = anchor->mapToGlobal(QPoint(0, -kGap)).y() + shadow.bottom() - room.top();
  return std::max(below, above);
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

void PopoverFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (!_shadowed) {
    painter.setBrush(fillColour());
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawRect(panel);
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
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawRoundedRect(panel, kRadius, kRadius);
}

}  // namespace zentu
