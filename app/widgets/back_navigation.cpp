// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/back_navigation.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>

namespace zentu {

namespace {

// Decides which input events count as going back, and finds the button that leaves a page. The
// page-level test narrows the general one, while marking and lookup meet only through the dynamic
// property named here.
constexpr char kBackButtonProperty[] = "zentuBackButton";

}  // namespace

bool isBackRequest(const QEvent& event) {
  if (event.type() == QEvent::MouseButtonPress) {
    return static_cast<const QMouseEvent&>(event).button() == Qt::BackButton;
  }
  if (event.type() != QEvent::KeyPress) return false;
  const auto& key = static_cast<const QKeyEvent&>(event);
  if (key.isAutoRepeat()) return false;
  // The keypad flag comes with the arrows on some keyboards; it changes nothing here.
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  switch (key.key()) {
    case Qt::Key_Escape:
      return modifiers == Qt::NoModifier;
    case Qt::Key_Left:
      return modifiers == Qt::AltModifier;
    case Qt::Key_Back:
      return true;
    default:
      return false;
  }
}

bool isBackRequestForThePage(const QEvent& event) {
  if (!isBackRequest(event)) return false;
  // A mouse press settles the test at the first operand, so the cast to a key event is reached for
  // key presses only.
  return event.type() != QEvent::KeyPress || static_cast<const QKeyEvent&>(event).key() != Qt::Key_Escape;
}

void markBackButton(QAbstractButton* button) { button->setProperty(kBackButtonProperty, true); }

QAbstractButton* backButtonOf(const QWidget& page) {
  // The search covers nested descendants, not just direct children. An unmarked button has no such
  // property and reads as false; with several marked, the first one found wins.
  for (QAbstractButton* button : page.findChildren<QAbstractButton*>()) {
    if (button->property(kBackButtonProperty).toBool()) return button;
  }
  return nullptr;
}

}  // namespace zentu
