// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Moves the thread's animations only when the test advances virtual time.

#include <QAnimationDriver>
#include <QCoreApplication>

namespace zentu {

class ManualAnimationDriver final : public QAnimationDriver {
 public:
  ManualAnimationDriver() { install(); }
  ~ManualAnimationDriver() override { uninstall(); }
  // Counted from the driver's start, as the animation timer expects: it starts the driver
  // afresh whenever animations run again after none did.
  qint64 elapsed() const override { return _ms; }
  void advanceMs(qint64 ms) {
    // A started animation joins the timer on the next turn of the loop.
    QCoreApplication::processEvents();
    _ms += ms;
    advance();
    QCoreApplication::processEvents();
  }

 protected:
  void start() override {
    _ms = 0;
    QAnimationDriver::start();
  }

 private:
  qint64 _ms = 0;
};

}  // namespace zentu
