#pragma once

// A dialog's size taken from its content in the font the style gives it: as wide as its content
// asks (between its minimum width and a reading width, where long texts wrap) and exactly as tall
// as its wrapped lines then need, again whenever its content changes while it shows.

class QDialog;

namespace zentu {

// The widest a dialog grows for its texts unless it sets its own maximum: longer lines wrap.
inline constexpr int kDialogReadingWidth = 560;

// Sizes `dialog` to its layout now and keeps it sized while it lives. Dialogs shown through
// runDialog are fitted there; a dialog without a layout, or one already given a size of its own
// (resize()), is left as it is.
void fitDialogToContent(QDialog* dialog);

}  // namespace zentu
