// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/desktop_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace zentu {

namespace {

// A session bus the program can reach without starting one: asking for the bus with neither its
// address nor the runtime folder's socket lets the bus library launch a bus of its own, which
// holds the caller while it starts.
bool sessionBusNamed() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

}  // namespace

QCoro::Task<bool> sessionPortalFileChooserAnswers(std::chrono::milliseconds timeout) {
  if (!sessionBusNamed()) co_return false;
  const bool answers = co_await portalFileChooserAnswers(QDBusConnection::sessionBus(), timeout);
  co_return answers;
}

QCoro::Task<bool> portalFileChooserAnswers(QDBusConnection bus, std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) co_return false;
  // The version property answers only where the portal runs (or is started by the bus) and has
  // a file chooser; a portal without a backend for it says the interface is unknown.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
  const std::unique_ptr<QDBusPendingCallWatcher, void (*)(QDBusPendingCallWatcher*)> watcher(
      new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(timeout.count()))),
      [](QDBusPendingCallWatcher* w) { w->deleteLater(); });
  if (!watcher->isFinished()) {
    QDBusPendingCallWatcher* finished = co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    Q_UNUSED(finished);
  }
  const QDBusPendingReply<QDBusVariant> reply = *watcher;
  co_return !reply.isError();
}

}  // namespace zentu
