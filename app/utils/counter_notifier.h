// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace zentu {

// A counter that one page bumps to ask another to act. Listeners react to changed(), never to
// the value, so two bumps in a row are two requests.
class CounterNotifier : public QObject {
  Q_OBJECT
 public:
  explicit CounterNotifier(QObject* parent = nullptr) : QObject(parent) {}

  int value() const { return value_; }
  void bump() {
    ++value_;
    emit changed();
  }

 signals:
  void changed();

 private:
  int value_ = 0;
};

}  // namespace zentu
