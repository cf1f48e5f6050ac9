// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A dialog's size taken from its content in the font the style gives it: as wide as its content
// asks (between its minimum width and a reading width, where long texts wrap) and exactly as tall
// as its wrapped lines then need, again whenever its content changes while it shows.

#include <QSize>

class QDialog;
class QWidget;

namespace zentu {

// The widest a dialog grows for its texts unless it sets its own maximum: longer lines wrap.
inline constexpr int kDialogReadingWidth = 560;

// The room kept between a dialog and each edge of the window it is shown over.
inline constexpr int kDialogWindowMargin = 24;

// The most a dialog over `host` may take: the window less its margins; unbounded without one.
QSize dialogRoom(const QWidget* host);

// Sizes `dialog` to its layout now and keeps it sized while it lives, never larger than the room
// its parent's window leaves (a long text then scrolls inside it). Dialogs shown through
// runDialog are fitted there; a dialog without a layout is left as it is, and one given a size of
// its own (resize()) keeps that size as far as the room allows.
void fitDialogToContent(QDialog* dialog);

}  // namespace zentu
