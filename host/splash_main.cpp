// SPDX-License-Identifier: GPL-3.0-or-later
// zentu-splash: the splash between the start of zentu and its first frame. zentu starts it with
// a pipe as standard input and closes the pipe to close it; the end of zentu closes it too.

#include "host/host_window.h"
#include "host/splash_window.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QSvgRenderer>

#include <poll.h>
#include <unistd.h>

namespace {

bool inputClosed() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  char byte = 0;
  // Readable means closed (or a close asked for in words); nothing else is ever written.
  return (input.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 && ::read(STDIN_FILENO, &byte, 1) >= 0;
}

QImage icon() {
  zentu::host::ensureHostResources();
  QSvgRenderer renderer(QStringLiteral(":/zentu/host/zentu.svg"));
  if (!renderer.isValid()) return {};  // the glow alone
  QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (inputClosed()) return 0;  // closed before it could show: never shown
  // Without any display the widget application would abort with a message; a splash that
  // cannot show simply does not.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    return 0;
  }
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  zentu::host::SplashWindow splash(icon(), true);
  QSocketNotifier closing(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&closing, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
  splash.showUnlessClosed(inputClosed);
  return application.exec();
}
