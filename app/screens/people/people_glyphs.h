#pragma once

// The line icons only the people pages use, on the same 24-unit grid and in the same pen as
// the application's other glyphs, coloured from the palette at paint time so they follow the
// theme.

#include <QIcon>
#include <QPalette>
#include <QWidget>

namespace zentu::people {

enum class PeopleGlyph { people, person, chevronRight, arrowBack, merge, visibilityOff, undo, refresh, labelOff,
                         imageNotSupported };

void paintPeopleGlyph(QPainter& painter, PeopleGlyph glyph, const QRectF& box, const QColor& colour);
QIcon peopleIcon(PeopleGlyph glyph, QPalette::ColorRole role = QPalette::ButtonText);

class PeopleGlyphLabel : public QWidget {
 public:
  PeopleGlyphLabel(PeopleGlyph glyph, int size, QPalette::ColorRole role, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PeopleGlyph _glyph;
  QPalette::ColorRole _role;
};

}  // namespace zentu::people
