// SPDX-License-Identifier: GPL-3.0-or-later
// The splash: the pulse and the glow it draws, its window's manners, and the helper program
// that shows it, closed by the host.

#include "host/splash_frame.h"
#include "host/splash_process.h"
#include "host/splash_window.h"

#include <gtest/gtest.h>

namespace zentu::host {
namespace {

TEST(SplashPulseTest, RisesAndFallsOverTwoPointFourSeconds) {
  const std::vector<std::pair<std::int64_t, double>> cases = {
      {0, 0.0}, {600, 0.5}, {1200, 1.0}, {1800, 0.5}, {2400, 0.0}, {3600, 1.0}, {300, 0.15625}};
  for (const auto& [elapsed, expected] : cases) EXPECT_NEAR(splash::pulse(elapsed, true), expected, 1e-12) << elapsed;
  EXPECT_EQ(splash::pulse(1200, false), 0.5);
  EXPECT_EQ(splash::pulse(0, false), 0.5);
}

TEST(SplashFrameTest, TheGlowIsBrightestAtTheCentreAndTheBackgroundAtItsRim) {
  struct Case {
    double p;
    int outerRadius;
    QColor centre;
  };
  for (const Case& c : {Case{1.0, 134, QColor(191, 152, 90)}, Case{0.0, 94, QColor(72, 59, 50)},
                        Case{0.5, 114, QColor(131, 105, 70)}}) {
    const QImage frame = splash::renderFrame(c.p);
    ASSERT_EQ(frame.size(), QSize(420, 280));
    EXPECT_EQ(frame.pixelColor(210, 140), c.centre) << c.p;
    // Inside the outermost circle but outside the next: the glow's rim, the background colour.
    EXPECT_EQ(frame.pixelColor(210 - c.outerRadius + 1, 140), splash::kBackground) << c.p;
    EXPECT_EQ(frame.pixelColor(0, 0), splash::kBackground) << c.p;
    // Halfway out, brighter than the rim and darker than the centre.
    const QColor half = frame.pixelColor(210 - c.outerRadius / 2, 140);
    EXPECT_GT(half.red(), splash::kBackground.red()) << c.p;
    EXPECT_LT(half.red(), c.centre.red()) << c.p;
  }
}

TEST(SplashFrameTest, TheIconSitsInTheMiddle) {
  QImage icon(128, 128, QImage::Format_RGB32);
  icon.fill(QColor(0, 200, 0));
  const QImage frame = splash::renderFrame(1.0, icon);
  EXPECT_EQ(frame.pixelColor(146, 76), QColor(0, 200, 0));
  EXPECT_EQ(frame.pixelColor(273, 203), QColor(0, 200, 0));
  EXPECT_NE(frame.pixelColor(145, 76), QColor(0, 200, 0));
  EXPECT_NE(frame.pixelColor(274, 203), QColor(0, 200, 0));
}

TEST(SplashWindowTest, NeverTakesTheFocusAndKeepsItsPhysicalSize) {
  SplashWindow window(QImage(), true);
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_EQ(window.windowType(), Qt::SplashScreen);  // no task-bar entry
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(SplashWindow::logicalSize(1.0), QSize(420, 280));
  EXPECT_EQ(SplashWindow::logicalSize(2.0), QSize(210, 140));
  EXPECT_EQ(SplashWindow::logicalSize(1.5), QSize(280, 187));
}

TEST(SplashWindowTest, AClosedAskedForBeforeShowingKeepsItHidden) {
  SplashWindow closedEarly(QImage(), true);
  closedEarly.showUnlessClosed([] { return true; });
  EXPECT_FALSE(closedEarly.isVisible());
  SplashWindow shown(QImage(), true);
  shown.showUnlessClosed([] { return false; });
  EXPECT_TRUE(shown.isVisible());
  EXPECT_EQ(shown.size(), QSize(420, 280));
}

TEST(SplashProcessTest, TheHelperEndsWhenTheHostClosesIt) {
  SplashProcess splash;
  ASSERT_TRUE(splash.start(ZENTU_SPLASH_PATH));
  EXPECT_GT(splash.pid(), 0);
  EXPECT_TRUE(splash.start(ZENTU_SPLASH_PATH));  // only the first call starts one
  // The host waits half a second; a loaded test machine gets longer.
  EXPECT_TRUE(splash.close(std::chrono::seconds(20)));
  EXPECT_FALSE(splash.close());  // nothing left to close
}

TEST(SplashProcessTest, AMissingHelperIsNoError) {
  SplashProcess splash;
  EXPECT_FALSE(splash.start("/nonexistent/zentu-splash"));
  EXPECT_FALSE(splash.close());
}

}  // namespace
}  // namespace zentu::host
