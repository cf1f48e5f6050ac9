// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <QSet>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace zentu {
namespace {

const QString kSystemShellTag = QStringLiteral("shell");
constexpr int kStartLimitMs = 5000;

bool openUrl(const QUrl& url) {
  const bool opened = QDesktopServices::openUrl(url);
  if (!opened) logError(kSystemShellTag, QStringLiteral("nothing opened %1").arg(url.toString()));
  return opened;
}

void openContainingFolder(const QString& path) {
  openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

QCoro::Task<bool> DesktopSystemShell::openFile(QString path) {
  const QString opener = _opener ? *_opener : QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) co_return openUrl(QUrl::fromLocalFile(path));
  // The process belongs to no window and is deleted once it has ended: on a plain desktop
  // xdg-open lasts as long as the application it started, which must not go when a window does.
  auto* process = new QProcess;
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setProgram(opener);
  process->setArguments({QFileInfo(path).absoluteFilePath()});
  process->start(QIODevice::ReadOnly);
  // The start is awaited, never waited for: the event loop goes on while the program is found
  // and run, or refused.
  const bool started = co_await qCoro(process).waitForStarted(kStartLimitMs);
  if (!started) {
    process->deleteLater();
    logError(kSystemShellTag, QStringLiteral("%1 did not start for %2").arg(opener, path));
    co_return false;
  }
  if (process->state() != QProcess::NotRunning) {
    const auto ended = co_await qCoro(process, &QProcess::finished);
    Q_UNUSED(ended);
  }
  const bool opened = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
  process->deleteLater();
  if (!opened) logInfo(kSystemShellTag, QStringLiteral("nothing opened %1").arg(path));
  co_return opened;
}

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

LinkOpener defaultLinkOpener() {
  return [](const QUrl& url) -> QCoro::Task<void> {
    if (!QDesktopServices::openUrl(url)) {
      throw std::runtime_error("launchUrl reported failure for " + url.toString().toStdString());
    }
    co_return;
  };
}

ClipboardWriter defaultClipboardWriter() {
  return [](const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
}

void revealFiles(SystemShell& shell, const QStringList& paths) {
  QSet<QString> folders;
  for (const QString& path : paths) {
    const QString folder = QFileInfo(path).path();
    if (folders.contains(folder)) continue;
    folders.insert(folder);
    shell.revealFile(path);
  }
}

}  // namespace zentu
