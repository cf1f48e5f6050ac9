// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace zentu {

// A text that one screen leaves for another, or none. The onboarding wizard leaves its sample
// search here for the home screen, which takes it out once it has used it.
class OptionalTextNotifier : public QObject {
  Q_OBJECT
 public:
  explicit OptionalTextNotifier(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<QString>& value() const { return _value; }
  // Notifies on every call, even with the same text: the listener acts on each hand-over.
  void set(std::optional<QString> value) {
    _value = std::move(value);
    emit changed();
  }
  // Gives the text and leaves none behind (without notifying).
  std::optional<QString> take() { return std::exchange(_value, std::nullopt); }

 signals:
  void changed();

 private:
  std::optional<QString> _value;
};

}  // namespace zentu
