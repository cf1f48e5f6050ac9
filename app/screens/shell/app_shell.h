// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The screen a signed-in, onboarded user works in: a navigation rail on the left (brand mark,
// the four destinations, sign-out while an account is signed in), a 1-pixel divider and the four pages, each built when it is
// first shown and kept from then on, so each keeps its state while another is shown. The back
// inputs (the mouse's back button, Alt+Left, Escape) go to the page shown, which leaves its
// innermost place (see back_navigation.h); Escape goes there only when nothing inside took it.

#include "app/screens/shell/shell_context.h"
#include "app/screens/shell/shell_controller.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QAbstractButton;
class QStackedWidget;

namespace zentu {

class AppShell : public QWidget {
  Q_OBJECT

 public:
  AppShell(ShellServices services, ShellPageFactories pages, QWidget* parent = nullptr);

  ShellController& controller() { return *_controller; }
  // The page at a rail index (0 Home, 1 Settings, 2 Assistant, 3 Help), built now if it was
  // not shown yet.
  QWidget* page(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _showSelected(int index);
  // The page shown steps back; false when it is at its start or knows no places.
  bool _navigateBack();

  AuthService& _auth;
  ShellController* _controller;
  QStackedWidget* _pages;
  std::array<ShellPageFactory, ShellController::kPageCount> _factories;
  std::array<QPointer<QWidget>, ShellController::kPageCount> _built{};
  std::array<QAbstractButton*, ShellController::kPageCount> _destinations{};
};

}  // namespace zentu
