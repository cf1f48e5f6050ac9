#pragma once

// The few line icons the screens use, drawn with QPainter on a 24-unit grid. Each has an
// outlined form and a filled one (for a selected navigation destination). Colours come from
// the palette at paint time, so the icons follow the theme.

#include <QIcon>
#include <QPalette>

class QPainter;
class QRectF;
class QColor;

namespace zentu {

enum class Glyph {
  photoLibrary, settings, terminal, help, logout, newFolder, add, check, cloud, search, errorOutline,
  play, stop, upload, folder, computer, lock, lockOpen, close
};

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour, bool filled = false);

// An icon drawn in the given role of the application palette (the disabled group when the
// icon is drawn disabled).
QIcon glyphIcon(Glyph glyph, bool filled = false, QPalette::ColorRole role = QPalette::ButtonText);

}  // namespace zentu
