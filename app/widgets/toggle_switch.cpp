// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/toggle_switch.h"

#include <QPainter>
#include <QStyleOption>

namespace zentu {

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(accessibleName);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
  return {kTrackWidth + 2 * kFocusMargin, kTrackHeight + 2 * kFocusMargin};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  const bool on = isChecked();
  const bool enabled = isEnabled();
  const QRectF track(kFocusMargin, kFocusMargin, kTrackWidth, kTrackHeight);
  const double radius = track.height() / 2;
  // Disabled switches keep their shape in faded colours, as other disabled controls do.
  const double fade = enabled ? 1.0 : 0.38;
  auto faded = [fade](QColor colour) {
    colour.setAlphaF(colour.alphaF() * fade);
    return colour;
  };

  if (hasFocus()) {
    p.setPen(QPen(pal.color(QPalette::Highlight), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
  }
  if (on) {
    p.setPen(Qt::NoPen);
    p.setBrush(faded(pal.color(QPalette::Highlight)));
  } else {
    // Off, the outline and the thumb carry the state alone: they take the muted text colour,
    // which reads on the page as text does, not the outline's lighter grey.
    p.setPen(QPen(faded(pal.color(QPalette::PlaceholderText)), 2));
    p.setBrush(faded(pal.color(QPalette::Button)));
  }
  // The outline is drawn inside the track, so both states take the same room.
  const QRectF body = on ? track : track.adjusted(1, 1, -1, -1);
  p.drawRoundedRect(body, body.height() / 2, body.height() / 2);

  // A larger thumb when on, and a little larger again under a press, so the state reads at a
  // glance and the click is felt.
  const double r = (on ? 12 : 8) + (isDown() ? 2 : 0);
  const double cx = on ? track.right() - radius : track.left() + radius;
  p.setPen(Qt::NoPen);
  p.setBrush(on ? faded(pal.color(QPalette::HighlightedText)) : faded(pal.color(QPalette::PlaceholderText)));
  p.drawEllipse(QPointF(cx, track.center().y()), r, r);
}

}  // namespace zentu
