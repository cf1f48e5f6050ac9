// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/palette_rich_label.h"

#include <QEvent>

namespace zentu {

// Writes its markup from the palette once when made and again on each palette or style change,
// setting the text only when the markup differs, so an unchanged label is not laid out anew.
PaletteRichLabel::PaletteRichLabel(std::function<QString(const QPalette&)> compose, QWidget* parent)
    : QLabel(parent), _composeMarkup(std::move(compose)) {
  setTextFormat(Qt::RichText);
  _compose();
}

void PaletteRichLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) _compose();
}

void PaletteRichLabel::_compose() {
  const QString html = _composeMarkup(palette());
  if (text() != html) setText(html);
}

}  // namespace zentu
