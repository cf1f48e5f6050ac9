// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform: its size, hidden until the first frame with the
// splash closed before it shows, and the close turned into the handshake.

#include "host/host_window.h"
#include "host/shutdown_controller.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zentu::host {
namespace {

TEST(HostWindowTest, IsCreatedHiddenAtItsPlaceAndSizeWithItsMinimum) {
  HostWindow window({}, {});
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Zentu"));
  EXPECT_EQ(window.pos(), QPoint(10, 10));
  EXPECT_EQ(window.size(), QSize(1280, 720));
  EXPECT_EQ(window.minimumSize(), QSize(760, 520));
  EXPECT_FALSE(window.windowIcon().isNull());
  window.resize(300, 200);
  EXPECT_EQ(window.size(), QSize(760, 520));
}

TEST(HostWindowTest, StaysHiddenUntilTheFirstFrameAndClosesTheSplashBeforeShowing) {
  std::vector<std::string> events;
  HostWindow* seen = nullptr;
  HostWindow window([&] { events.push_back(seen->isVisible() ? "splash closed after show" : "splash closed"); }, {});
  seen = &window;
  auto* view = new QWidget;
  window.setContent(view);
  EXPECT_EQ(view->parentWidget(), &window);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());

  window.firstFrameDrawn();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(events, (std::vector<std::string>{"splash closed"}));
  window.firstFrameDrawn();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_FALSE(window.isMinimized());
}

// Someone who starts the program again while it is still starting is waiting for its window.
TEST(HostWindowTest, ASecondStartBeforeTheFirstFrameShowsTheWindowAndTheFrameStillClosesTheSplash) {
  int splashCloses = 0;
  HostWindow window([&] { ++splashCloses; }, {});
  window.setContent(new QWidget);
  window.activateFromSecondInstance();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(splashCloses, 0);
  window.firstFrameDrawn();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(splashCloses, 1);
}

TEST(HostWindowTest, ASecondStartRestoresAMinimisedOrHiddenWindow) {
  HostWindow window({}, {});
  window.firstFrameDrawn();
  window.showMinimized();
  window.activateFromSecondInstance();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  window.hide();  // as while a close waits for the application
  window.activateFromSecondInstance();
  EXPECT_TRUE(window.isVisible());
}

TEST(HostWindowTest, CloseHidesTheWindowAndStartsTheHandshakeOnce) {
  int sends = 0;
  int exits = 0;
  std::unique_ptr<ShutdownController> shutdown;
  HostWindow window({}, [&] { shutdown->startShutdown(); });
  ShutdownController::Hooks hooks;
  hooks.hideWindow = [&] { window.hide(); };
  hooks.sendPrepareToTerminate = [&](std::function<void()>) { ++sends; };
  hooks.armTimer = [](std::chrono::milliseconds, std::function<void()>) {};
  hooks.exit = [&] { ++exits; };
  shutdown = std::make_unique<ShutdownController>(std::move(hooks));
  window.firstFrameDrawn();
  ASSERT_TRUE(window.isVisible());

  EXPECT_FALSE(window.close());  // refused: the window is not destroyed
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(shutdown->isTerminating());

  QCloseEvent again;
  QCoreApplication::sendEvent(&window, &again);
  EXPECT_FALSE(again.isAccepted());
  EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace zentu::host
