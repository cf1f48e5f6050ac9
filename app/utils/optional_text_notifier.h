#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace zentu {

// A text that one screen leaves for another, or none: the onboarding wizard sets the first
// search and Home takes it out. Listeners react to changed(); setting the same value again is no
// change.
class OptionalTextNotifier : public QObject {
  Q_OBJECT
 public:
  explicit OptionalTextNotifier(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<QString>& value() const { return value_; }
  void set(std::optional<QString> value) {
    if (value == value_) return;
    value_ = std::move(value);
    emit changed();
  }
  // Hands the text over and leaves none behind.
  std::optional<QString> take() {
    std::optional<QString> taken = std::exchange(value_, std::nullopt);
    if (taken) emit changed();
    return taken;
  }

 signals:
  void changed();

 private:
  std::optional<QString> value_;
};

}  // namespace zentu
