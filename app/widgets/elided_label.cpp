// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/elided_label.h"

#include "app/widgets/plain_text.h"

#include <QEvent>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace zentu {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void ElidedLabel::setFullText(const QString& text) {
  _full = text;
  _fullWidth.reset();
  _elidedAt.reset();
  setPlainToolTip(*this, text);
  updateGeometry();
  // A label not yet laid out is cut at its first size (resizeEvent): cutting it at none first
  // would shape its text once more for nothing.
  if (testAttribute(Qt::WA_Resized) || isVisible()) _elide();
}

QSize ElidedLabel::sizeHint() const {
  // Measured once per text and font: layouts ask again and again, and each measure shapes the text.
  // The advance is fractional and the text is cut when wider than the room: rounded up, not to
  // the nearest.
  if (!_fullWidth) _fullWidth = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(_full)));
  const QMargins margins = contentsMargins();
  return {*_fullWidth + margins.left() + margins.right() + 2 * margin(), minimumSizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {0, fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  _elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A new font (a style's text role set after the text) measures the text anew.
  if (event->type() == QEvent::FontChange) {
    _fullWidth.reset();
    _elidedAt.reset();
    updateGeometry();
    _elide();
  }
}

void ElidedLabel::_elide() {
  const int room = std::max(0, contentsRect().width());
  if (_elidedAt == room) return;
  _elidedAt = room;
  setText(fontMetrics().elidedText(_full, Qt::ElideRight, room));
}

}  // namespace zentu
