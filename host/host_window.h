// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "host/window_placement.h"

#include <QWidget>

#include <functional>

namespace zentu::host {

// Registers the host's compiled-in resources (the icon); safe to call more than once.
void ensureHostResources();

// The product's only top-level window: it holds the engine's view as its whole content, stays
// hidden until the application has drawn its first frame, and turns the user's close into the
// shutdown handshake instead of closing.
class HostWindow : public QWidget {
 public:
  static constexpr QPoint kOrigin{10, 10};
  static constexpr QSize kSize{1280, 720};
  static constexpr QSize kMinimumSize{760, 520};

  // `closeSplash` runs once, at the first frame, before the window shows. `startShutdown` runs
  // for every close the user asks for (the shutdown handshake ignores repeats).
  HostWindow(std::function<void()> closeSplash, std::function<void()> startShutdown, QWidget* parent = nullptr);

  // Makes the view the window's content, filling it.
  void setContent(QWidget* view);

  // Before the first frame: puts the window where it was left (a placement already fitted onto
  // the screens there are now); a maximised one shows maximised.
  void restorePlacement(const WindowPlacement& placement);
  // Where the window is now, for the next start: its normal geometry even while maximised.
  WindowPlacement placement() const;

  // The engine's next-frame callback: closes the splash, then shows the window (maximised when
  // its placement says so) and brings it forward.
  void firstFrameDrawn();
  bool hasHadFirstFrame() const { return _hadFirstFrame; }

  // A second start of the program asks for the window: hidden (its first frame not drawn yet, or
  // a close still waiting for the application) or minimised, it is restored, shown and raised.
  // The user who starts the program again is waiting for it; the splash stays until the frame.
  void activateFromSecondInstance();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void bringForward();

  std::function<void()> _closeSplash;
  std::function<void()> _startShutdown;
  bool _hadFirstFrame = false;
};

}  // namespace zentu::host
