// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether private folders are shown. Held in memory only: private mode never survives a
// restart, and the shell leaves it whenever the window loses the focus, is minimised or hidden.

#include <QObject>

namespace zentu {

class PrivateModeState : public QObject {
  Q_OBJECT

 public:
  explicit PrivateModeState(QObject* parent = nullptr);

  bool isPrivate() const { return _private; }
  // Each changes the flag and notifies; neither does anything when the flag already has that value.
  void enter();
  void exit();

 Q_SIGNALS:
  void changed();

 private:
  void _set(bool value);

  bool _private = false;
};

}  // namespace zentu
