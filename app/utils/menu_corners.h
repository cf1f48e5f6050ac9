// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rounded corners of every pop-up menu of the program, as the theme's style sheet draws them.
// Where a compositor shows what lies under a window's transparent pixels, a menu's window is
// translucent, so the corners outside the rounding show the page under it (and the compositor
// its shadow). Without one an X server fills those pixels black: the window is then cut to the
// menu's rounded outline instead. Installed once on the application.

#include <QObject>

namespace zentu {

class MenuCorners final : public QObject {
  Q_OBJECT
 public:
  // `translucentWindows`: whether transparent pixels show what lies under them (the platform
  // layer's translucentWindowsShow()).
  explicit MenuCorners(bool translucentWindows, QObject* parent = nullptr);

  // The radius of the menus' corners, from the theme in force.
  void setRadius(int radius) { _radius = radius; }
  // Set once the composition root has asked the window system; menus polished after it follow.
  void setTranslucentWindows(bool translucentWindows) {
    _translucent = translucentWindows;
    _told = true;
  }
  // Whether the composition root has said (setTranslucentWindows) rather than the default.
  bool told() const { return _told; }
  bool translucentWindows() const { return _translucent; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool _translucent;
  bool _told = false;
  int _radius = 8;
};

}  // namespace zentu
