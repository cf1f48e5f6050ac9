// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Opening a dialog as a sheet over the caller's window (dialog_sheet.h) and waiting for its end
// as a coroutine, without a nested event loop (no exec()). The answer is false for every ending
// other than acceptance, so Esc, close(), a "Cancel" button and the window going away under the
// dialog all count as no.

#include <QWidget>

#include <qcoro/qcorotask.h>

class QDialog;

namespace zentu {

// What a click outside the dialog does.
enum class OutsideClick {
  // Nothing: the dialog stays until one of its own ways of closing ends it. Dialogs that guard
  // an irreversible step use this.
  ignored,
  // Closes the dialog without an answer. The caller's window is covered by a scrim while the
  // dialog is open, so the click reaches nothing beneath it.
  closes,
};

// Shows `dialog` as a sheet over its parent's window, which is dimmed meanwhile and whose brief
// notices wait for the sheet to close, sized to its content (dialog_fit.h), and waits: true
// when it was accepted. The dialog is deleted later; until then the caller may read its result
// through a QPointer. When the dialog has no parent, a click outside it cannot be seen and
// `closes` acts as `ignored`.
QCoro::Task<bool> runDialog(QDialog* dialog, OutsideClick outside = OutsideClick::ignored);

// The window a dialog of `caller` belongs to; null without a caller. Dialogs are parented to the
// window rather than to the caller, so that a caller that goes away while its dialog is open
// does not take the dialog along (the caller checks that it still exists when the answer comes).
inline QWidget* dialogHost(QWidget* caller) { return caller ? caller->window() : nullptr; }

}  // namespace zentu
