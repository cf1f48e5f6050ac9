// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The suggestions under Home's search field: the feelings to search for ("Happy moments"…),
// offered in a popover once the user enters the empty field (a click, the Tab key; not the
// window's coming back to the front) while it has the focus and the search road offers them
// (never while the picture model they need is missing, nor over results). Down moves into them
// and on, Up back and out of them at the first, Enter runs the one marked, Esc closes them until
// the field is entered or emptied again; any other key goes on to the field, and its first
// letter closes them.

#include "app/widgets/popover_frame.h"

#include <QList>

class QLineEdit;
class QPushButton;

namespace zentu {

class SearchRoadController;

class SearchSuggestions : public PopoverFrame {
  Q_OBJECT
 public:
  // The road and the field must outlive the popover, which is the field's child.
  SearchSuggestions(SearchRoadController& road, QLineEdit& field);

  // Shows or closes the popover as the field and the road say.
  void sync();
  // The list opens under this part of the page while it shows (the banners under the field), so
  // that it never hides a banner's message or its button; the part must outlive the popover.
  void keepClearOf(QWidget& area);
  const QList<QPushButton*>& entries() const { return _entries; }
  // The entry the keyboard marked; -1: none.
  int marked() const { return _marked; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool _wanted() const;
  void _mark(int index);
  // Under the field, then lower where it would cover the area kept clear.
  void _place();

  SearchRoadController& _road;
  QLineEdit& _field;
  QWidget* _clearOf = nullptr;
  QList<QPushButton*> _entries;
  int _marked = -1;
  // Told by the field's focus events: while the popover shows, the field keeps the focus it had.
  bool _fieldFocused = false;
  // Not asked for, or put away (Esc, a click elsewhere, text typed): it stays closed until the
  // user enters the field again, clicks in it, presses Down or empties it by an edit.
  bool _dismissed = true;
  // The popover is being closed here, not by the user.
  bool _closing = false;
};

}  // namespace zentu
