// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The few line icons the screens use, drawn with QPainter on a 24-unit grid. Each has an
// outlined form and a filled one (for a selected navigation destination). Colours come from
// the palette at paint time, so the icons follow the theme.
//
// An icon in the button-text role that a button shows takes that button's own text colour, as
// the style sheet gives it for the button's kind and state (on-primary on a filled button, the
// primary colour on a text button, the error colour on a destructive one): the first time the
// button is polished or painted with it, the icon is bound to the button.

#include <QIcon>
#include <QPalette>
#include <QWidget>

class QPainter;
class QRectF;
class QColor;

namespace zentu {

enum class Glyph {
  photoLibrary, settings, terminal, help, logout, newFolder, add, check, cloud, search, errorOutline,
  play, stop, upload, folder, computer, lock, lockOpen, close, moreVert, image, mic, expandMore, expandLess,
  history, viewList, viewGrid, filter, imageSearch, chatBubble, people, person, chevronRight, arrowBack, merge,
  visibilityOff, undo, refresh, labelOff, imageNotSupported, place, globe, flight, star, bookmark, openInNew,
  info, copy, sparkle, cloudSync, phone
};

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour, bool filled = false);

// An icon drawn in the given role of the application palette (the disabled group when the
// icon is drawn disabled); in the button-text role, on a button, the role of that button's.
QIcon glyphIcon(Glyph glyph, bool filled = false, QPalette::ColorRole role = QPalette::ButtonText);

// A glyph on its own, painted in a role of the widget's palette at paint time, so it changes
// with the theme without being set again (a pixmap on a label would keep the old colours).
// It carries the style property "glyph", so that inside a container the window-text role is
// the container's content colour, as it is for the container's labels.
class GlyphLabel : public QWidget {
 public:
  GlyphLabel(Glyph glyph, int size, QPalette::ColorRole role, QWidget* parent = nullptr);
  Glyph glyph() const { return _glyph; }
  QPalette::ColorRole role() const { return _role; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph _glyph;
  QPalette::ColorRole _role;
};

}  // namespace zentu
