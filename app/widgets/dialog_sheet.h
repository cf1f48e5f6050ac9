// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A dialog drawn as a sheet inside the window it belongs to rather than as a window of its own
// among the others: no decoration from the window manager (its heading is the only title drawn;
// the window title stays for screen readers), rounded corners with a 1 px edge in the theme's
// colours, centred on its window and kept there while that window moves or changes size, over a
// scrim that dims the window while the sheet is open. It stays a real window, a transient of
// the main one, so that focus, Tab and modality work as for any dialog.

#include <QPointer>
#include <QWidget>

class QDialog;

namespace zentu {

// How dark the scrim makes the window behind a sheet.
inline constexpr double kScrimOpacity = 0.35;
// On a dark page a black veil of the same strength hardly shows: the sheet, of the page's own
// colour, would not stand apart from what it covers.
inline constexpr double kDarkScrimOpacity = 0.6;
inline constexpr int kSheetRadius = 12;

// Makes `dialog` a sheet of `host` (its parent's window) before it is first shown: frameless,
// with its outline, centred on `host` whenever either changes size and when `host` moves. Without
// a host the dialog is only given its look.
void makeSheet(QDialog* dialog, QWidget* host);

// Covers a window while one of its sheets is open: it dims the window, swallows its mouse and
// keyboard input, follows its size, and a press on it rejects the sheet when `closesOnPress`. It
// goes with the sheet's ending (runDialog deletes it).
class DialogScrim final : public QWidget {
  Q_OBJECT

 public:
  DialogScrim(QWidget* host, QDialog* dialog, bool closesOnPress);
  ~DialogScrim() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QDialog> _dialog;
  QPointer<QWidget> _previousFocus;
  bool _closesOnPress;
};

}  // namespace zentu
