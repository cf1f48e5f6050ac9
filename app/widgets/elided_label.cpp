#include "app/widgets/elided_label.h"

#include "app/widgets/plain_text.h"

#include <QEvent>

#include <algorithm>

namespace zentu {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void ElidedLabel::setFullText(const QString& text) {
  _full = text;
  setPlainToolTip(*this, text);
  updateGeometry();
  _elide();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(_full) + margins.left() + margins.right() + 2 * margin(),
          QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  _elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A new font (a style's text role set after the text) measures the text anew.
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    _elide();
  }
}

void ElidedLabel::_elide() { setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, contentsRect().width()))); }

}  // namespace zentu
