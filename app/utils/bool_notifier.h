// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace zentu {

// An observable yes/no value. changed() fires only when the value really changes, so a listener
// that starts a delay on "true" is not restarted by a repeated "true".
class BoolNotifier : public QObject {
  Q_OBJECT
 public:
  explicit BoolNotifier(bool initial = false, QObject* parent = nullptr) : QObject(parent), value_(initial) {}

  bool value() const { return value_; }
  void setValue(bool value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
  }

 signals:
  void changed(bool value);

 private:
  bool value_;
};

}  // namespace zentu
