// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/elided_text_button.h"

#include "app/widgets/plain_text.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

namespace zentu {

ElidedTextButton::ElidedTextButton(QWidget* parent) : QPushButton(parent) {}

void ElidedTextButton::setFullText(const QString& text, const QString& shortText) {
  _full = text;
  _short = shortText;
  setAccessibleName(text);
  setPlainToolTip(*this, text);
  _fit();
}

QSize ElidedTextButton::minimumSizeHint() const { return {0, QPushButton::minimumSizeHint().height()}; }

void ElidedTextButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  _fit();
}

void ElidedTextButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // The style sheet may give the button its font only once polished.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _fit();
}

void ElidedTextButton::_fit() {
  if (_fitting) return;
  _fitting = true;
  // The button's own size hint for the whole text says how much room the style wants around
  // it; what is missing from the width comes off the text.
  QString shown = _full;
  setText(literalButtonText(shown));
  int overflow = sizeHint().width() - width();
  if (overflow > 0 && !_short.isEmpty()) {
    shown = _short;
    setText(literalButtonText(shown));
    overflow = sizeHint().width() - width();
  }
  if (overflow > 0) {
    const int room = fontMetrics().horizontalAdvance(shown) - overflow;
    setText(literalButtonText(fontMetrics().elidedText(shown, Qt::ElideRight, std::max(room, 0))));
  }
  _fitting = false;
}

}  // namespace zentu
