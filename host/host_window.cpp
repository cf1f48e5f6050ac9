// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/host_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QVBoxLayout>

// The icon is compiled into this static library, whose resources register only when asked.
static void initHostResources() { Q_INIT_RESOURCE(host); }

namespace zentu::host {

void ensureHostResources() {
  static const bool registered = (initHostResources(), true);
  (void)registered;
}

HostWindow::HostWindow(std::function<void()> closeSplash, std::function<void()> startShutdown, QWidget* parent)
    : QWidget(parent), _closeSplash(std::move(closeSplash)), _startShutdown(std::move(startShutdown)) {
  setObjectName(QStringLiteral("hostWindow"));
  setWindowTitle(QStringLiteral("Zentu"));
  ensureHostResources();
  setWindowIcon(QIcon(QStringLiteral(":/zentu/host/zentu.svg")));
  // Logical pixels; Qt scales them by the screen's device pixel ratio.
  move(kOrigin);
  resize(kSize);
  setMinimumSize(kMinimumSize);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void HostWindow::setContent(QWidget* view) {
  if (view == nullptr) return;
  layout()->addWidget(view);
  view->setFocus();
}

void HostWindow::restorePlacement(const WindowPlacement& placement) {
  setGeometry(placement.geometry);
  // Takes effect when the window shows; the geometry above stays its normal one.
  if (placement.maximized) setWindowState(Qt::WindowMaximized);
}

WindowPlacement HostWindow::placement() const {
  return WindowPlacement{normalGeometry(), isMaximized()};
}

void HostWindow::firstFrameDrawn() {
  if (_hadFirstFrame) return;
  _hadFirstFrame = true;
  if (_closeSplash) _closeSplash();
  bringForward();
}

void HostWindow::activateFromSecondInstance() { bringForward(); }

void HostWindow::bringForward() {
  // Out of the minimised state only: a maximised window stays maximised.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void HostWindow::closeEvent(QCloseEvent* event) {
  // The window is not closed: the handshake hides it and the process ends from there.
  event->ignore();
  if (_startShutdown) _startShutdown();
}

}  // namespace zentu::host
