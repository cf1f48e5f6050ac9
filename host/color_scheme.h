// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPalette>
#include <QVariant>

#include <functional>
#include <optional>

class QDBusVariant;

namespace zentu::host {

enum class ColorScheme { noPreference, light, dark };

// Where the desktop's light or dark preference comes from; tests feed their own.
class ColorSchemeSource {
 public:
  virtual ~ColorSchemeSource() = default;
  // Calls `changed` with the preference once it is known and again whenever it changes, on the
  // loop's thread. A source that never learns anything never calls.
  virtual void watch(std::function<void(ColorScheme)> changed) = 0;
};

// The XDG desktop portal's "org.freedesktop.appearance" "color-scheme" over the session bus:
// 1 dark, 2 light, anything else no preference. Reads asynchronously, so a missing or slow
// portal never holds up start-up; without a portal nothing is reported.
class PortalColorSchemeSource final : public QObject, public ColorSchemeSource {
  Q_OBJECT
 public:
  explicit PortalColorSchemeSource(QObject* parent = nullptr);
  void watch(std::function<void(ColorScheme)> changed) override;

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  std::function<void(ColorScheme)> _changed;
};

// The portal's value as it arrives: a uint32, possibly wrapped in one or two D-Bus variants
// (Read wraps the setting's variant in its own answer variant).
ColorScheme colorSchemeFromPortalValue(const QVariant& value);

}  // namespace zentu::host
