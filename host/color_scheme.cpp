// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/color_scheme.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zentu::host {

namespace {

// Follows the desktop's colour preference over the session bus along two paths: a standing signal
// subscription for changes and one asynchronous read for the starting value. Both paths pass what
// they receive through the same conversion and then to the one callback that watch stores. A
// failed read reports nothing, whereas an answer that arrives but cannot be understood is reported
// as no preference.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

}  // namespace

ColorScheme colorSchemeFromPortalValue(const QVariant& value) {
  QVariant inner = value;
  // Unwrap however many variants the bus put around the number; a bound keeps a malformed
  // answer from looping.
  for (int depth = 0; depth < 4; ++depth) {
    // A Read answer holding 1 arrives as variant(variant(uint 1)): two rounds strip both layers,
    // and the third finds a plain uint and stops.
    if (inner.canConvert<QDBusVariant>() && inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
      inner = inner.value<QDBusVariant>().variant();
    } else if (inner.metaType() == QMetaType::fromType<QDBusArgument>()) {
      const QDBusArgument argument = inner.value<QDBusArgument>();
      // An array or structure stays wrapped here, so the type check after the loop turns it into
      // no preference.
      if (argument.currentType() != QDBusArgument::VariantType) break;
      inner = argument.asVariant();
    } else {
      break;
    }
  }
  // Tested by exact type because toUInt would also convert text such as "1".
  if (inner.metaType() != QMetaType::fromType<uint>() && inner.metaType() != QMetaType::fromType<int>()) {
    return ColorScheme::noPreference;
  }
  switch (inner.toUInt()) {
    case 1: return ColorScheme::dark;
    case 2: return ColorScheme::light;
    default: return ColorScheme::noPreference;
  }
}

PortalColorSchemeSource::PortalColorSchemeSource(QObject* parent) : QObject(parent) {}

void PortalColorSchemeSource::watch(std::function<void(ColorScheme)> changed) {
  _changed = std::move(changed);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribed before the read goes out, so a change made in between is still reported.
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
  QDBusMessage read =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
  read << kAppearance << kColorScheme;
  // After 2000 ms without an answer the call finishes as an error.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *call;
    // No portal, or one without the setting: the application keeps its own default.
    if (reply.isError() || !_changed) return;
    _changed(colorSchemeFromPortalValue(QVariant::fromValue(reply.value())));
  });
}

void PortalColorSchemeSource::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // The portal sends this signal for its other settings too.
  if (group != kAppearance || key != kColorScheme || !_changed) return;
  _changed(colorSchemeFromPortalValue(QVariant::fromValue(value)));
}

}  // namespace zentu::host
