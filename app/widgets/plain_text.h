// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text from outside the program (file and folder names, paths, captions, transcripts, person and
// place names, server messages, error texts that carry them) is shown exactly as it stands.
//
// Qt reads the text of a label, a tooltip or a message box as rich text as soon as it looks like
// markup: a folder named "<img src=/dev/zero>" would have Qt read /dev/zero as a picture until
// memory runs out, and a file named "<b>x</b>" would lose its marks. Buttons, tabs and menu
// entries take "&" as the mark of their shortcut key. So the screens show outside text through
// these helpers: plain-text labels, escaped tooltips and literal button texts.

#include <QString>

class QLabel;
class QWidget;

namespace zentu {

// A label that shows its text as plain text, whatever the text looks like.
QLabel* plainLabel(const QString& text, QWidget* parent);

// A tooltip that shows `text` as it stands. Qt gives no plain-text tooltip: one that looks like
// markup is read as rich text, so such a text is escaped inside markup that makes the tooltip
// rich text on purpose, keeping its line breaks and blanks. Any other text (and an empty one,
// which means no tooltip) stays as it is.
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget& widget, const QString& text);

// `text` for a button, a tab or a menu entry, with each "&" shown as it is rather than marking
// the shortcut key.
QString literalButtonText(const QString& text);

}  // namespace zentu
