// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The desktop's ways of going back: the mouse's back button, Alt+Left and Escape. A page with
// places inside it to leave (an open item, a browse filter, a page pushed over it) is
// BackNavigable; the shell hands these inputs to the page it shows.

class QAbstractButton;
class QEvent;
class QWidget;

namespace zentu {

// A press of the mouse's back button, of Alt+Left or of Escape (without other modifiers), or of
// the keyboard's own Back key. Releases and auto-repeats are not: holding a key steps back once.
bool isBackRequest(const QEvent& event);
// A back request that no widget has a use of, which so goes back before the widget under the
// pointer or with the focus sees it: all of isBackRequest's but Escape. Widgets take the others
// on the way: a focused button moves the focus on Left whatever the modifiers, a scroll area
// scrolls, and the mouse's back button is taken by the result grids.
bool isBackRequestForThePage(const QEvent& event);

class BackNavigable {
 public:
  // Leaves the innermost place the page shows; false when it is at its start already.
  virtual bool navigateBack() = 0;

 protected:
  ~BackNavigable() = default;
};

// Marks the button that leaves a pushed page, so that going back does what that button does on
// the way out (keeping a name still being typed, answering whoever waits for the page).
void markBackButton(QAbstractButton* button);
// The page's marked back button, or null.
QAbstractButton* backButtonOf(const QWidget& page);

}  // namespace zentu
