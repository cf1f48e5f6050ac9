#include "app/platform/system_shell.h"

#include "app/utils/log.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace zentu {
namespace {

const QString kSystemShellTag = QStringLiteral("shell");

void openUrl(const QUrl& url) {
  if (!QDesktopServices::openUrl(url)) logError(kSystemShellTag, QStringLiteral("nothing opened %1").arg(url.toString()));
}

void openContainingFolder(const QString& path) {
  openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

void DesktopSystemShell::openFile(const QString& path) { openUrl(QUrl::fromLocalFile(path)); }

void DesktopSystemShell::revealFile(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openContainingFolder(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // Asynchronous: a file manager that is slow to start must not hold the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher* self) {
    const QDBusPendingReply<> reply = *self;
    if (reply.isError()) {
      logInfo(kSystemShellTag, QStringLiteral("no file manager on the session bus (%1); opening the folder").arg(reply.error().name()));
      openContainingFolder(path);
    }
    self->deleteLater();
  });
}

ClipboardWriter defaultClipboardWriter() {
  return [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
}

}  // namespace zentu
