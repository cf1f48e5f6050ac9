// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_field.h"

#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/widgets/glyph_icon.h"
#include "app/utils/style_roles.h"

#include <QAction>

namespace zentu {

// Keeps a line edit and the road's search text in step, in both directions. The user's edits and
// the clear icon go to the road, and text the road sets comes back through fieldTextSet. The clear
// icon shows only while the field has text.
SearchField::SearchField(SearchRoadController& road, QWidget* parent) : QLineEdit(parent), _road(road) {
  setObjectName(QStringLiteral("homeSearchField"));
  setPlaceholderText(search_texts::kFieldHint);
  setProperty(style::kTextStyle, style::kBodyLarge);
  addAction(glyphIcon(Glyph::search, false, QPalette::PlaceholderText), QLineEdit::LeadingPosition);
  _clear = addAction(glyphIcon(Glyph::close, false, QPalette::PlaceholderText), QLineEdit::TrailingPosition);
  _clear->setObjectName(QStringLiteral("homeSearchClear"));
  _clear->setToolTip(search_texts::kClearTooltip);
  setText(road.fieldText());
  _syncClear();

  // textEdited is the user's edits alone; setText from the road does not emit it.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { _road.onSearchChanged(text); });
  // Unlike textEdited, this also fires for setText, so the icon follows text set by the road too.
  connect(this, &QLineEdit::textChanged, this, &SearchField::_syncClear);
  connect(_clear, &QAction::triggered, this, [this] { _road.clearField(); });
  connect(&_road, &SearchRoadController::fieldTextSet, this, [this](const QString& text) {
    // Setting equal text would still move the cursor to the end and drop the undo history while
    // the user types.
    if (text != this->text()) setText(text);
  });
}

void SearchField::_syncClear() { _clear->setVisible(!text().isEmpty()); }

}  // namespace zentu
