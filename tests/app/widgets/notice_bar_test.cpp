// SPDX-License-Identifier: GPL-3.0-or-later
// Brief notices at the bottom of the window on virtual time: how long one stays, a newer one
// replacing the shown one (and the older one's time not cutting the newer one short), where the
// bar sits as the window changes size, and a sink that outlives its bar.

#include "app/widgets/notice_bar.h"

#include "app/utils/zentu_theme.h"
#include "support/manual_timer_source.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace zentu::testing {
namespace {

class NoticeBarTest : public ::testing::Test {
 protected:
  ManualTimerSource timers;
  QWidget host;
  NoticeBar* bar = new NoticeBar(&host, &timers);

  void SetUp() override {
    host.resize(800, 600);
    host.show();
  }
};

TEST_F(NoticeBarTest, ANoticeStaysForItsDurationThenGoes) {
  EXPECT_FALSE(bar->isVisible());
  bar->sink()(QStringLiteral("Saved"), 3000);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->text(), QStringLiteral("Saved"));
  timers.advanceMs(2999);
  EXPECT_EQ(bar->text(), QStringLiteral("Saved"));
  timers.advanceMs(1);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bar->text(), QString());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(NoticeBarTest, ANewerNoticeReplacesTheShownOneWithItsOwnTime) {
  bar->showNotice(QStringLiteral("first"), 3000);
  timers.advanceMs(2000);
  bar->showNotice(QStringLiteral("second"), 3000);
  EXPECT_EQ(bar->text(), QStringLiteral("second"));
  EXPECT_EQ(timers.pendingCount(), 1u) << "the first notice's time is cancelled";
  timers.advanceMs(1500);  // past the first notice's end
  EXPECT_EQ(bar->text(), QStringLiteral("second"));
  timers.advanceMs(1500);
  EXPECT_EQ(bar->text(), QString());

  // A shorter newer notice ends on its own time too.
  bar->showNotice(QStringLiteral("long"), 10'000);
  bar->showNotice(QStringLiteral("short"), 500);
  timers.advanceMs(500);
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(NoticeBarTest, NothingToShowOnlyHides) {
  bar->showNotice(QStringLiteral("shown"), 3000);
  bar->showNotice(QString(), 3000);
  EXPECT_FALSE(bar->isVisible());
  bar->showNotice(QStringLiteral("shown"), 3000);
  bar->showNotice(QStringLiteral("no time"), 0);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST_F(NoticeBarTest, SitsAtTheBottomCentreAndFollowsTheHost) {
  bar->showNotice(QStringLiteral("Password updated. Sign in with your new password."), 3000);
  auto expectPlaced = [&] {
    const QRect g = bar->geometry();
    EXPECT_EQ(g.bottom() + 1, host.height() - NoticeBar::kBottomMargin);
    EXPECT_LE(std::abs(g.center().x() - host.rect().center().x()), 1);
    EXPECT_LE(g.width(), std::min(NoticeBar::kMaxWidth, host.width() - 2 * NoticeBar::kSideMargin));
    EXPECT_GT(g.width(), 0);
    EXPECT_GT(g.height(), 0);
  };
  expectPlaced();
  const int roomyHeight = bar->height();
  host.resize(1200, 400);
  expectPlaced();
  host.resize(220, 500);
  expectPlaced();
  EXPECT_GT(bar->height(), roomyHeight) << "a narrow window wraps the text";
}

// A notice given before the window first shows (the start's "can't reach the service") sits at
// the bottom of the window's real size, not of the size its content had before it was laid out.
TEST_F(NoticeBarTest, ANoticeGivenBeforeTheWindowShowsSitsAtItsBottom) {
  QWidget window;
  window.resize(300, 200);
  NoticeBar* early = new NoticeBar(&window, &timers);
  early->showNotice(QStringLiteral("Can't reach the Zentu cloud service."), 8000);
  window.resize(1000, 700);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(early->isVisible());
  EXPECT_EQ(early->geometry().bottom() + 1, 700 - NoticeBar::kBottomMargin);
}

TEST_F(NoticeBarTest, FloatsAboveChildrenAddedLater) {
  auto* later = new QWidget(&host);
  later->setGeometry(host.rect());
  later->show();
  bar->showNotice(QStringLiteral("on top"), 1000);
  EXPECT_EQ(host.childAt(bar->geometry().center()), later) << "clicks pass through the bar";
  EXPECT_EQ(host.children().last(), bar);
}

// The notice is drawn in the inverse colours of the theme in use, also under the theme's style
// sheet, whose colour for every widget once turned the text into the page's ink on the dark bar.
TEST_F(NoticeBarTest, ItsTextIsTheInverseInkOnTheInverseSurfaceInBothThemes) {
  for (const ZentuTheme& theme : {ZentuTheme::light(), ZentuTheme::dark()}) {
    SCOPED_TRACE(theme.brightness() == Brightness::dark ? "dark" : "light");
    theme.apply(*qApp);
    bar->showNotice(QStringLiteral("Can't reach the Zentu cloud service. WWWWWWWW"), 1000);
    QApplication::processEvents();
    const QImage drawn = bar->grab().toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) colours.insert(drawn.pixel(x, y) | 0xFF000000u);
    }
    const QRgb surface = 0xFF000000u | theme.scheme().inverseSurface;
    const QRgb ink = 0xFF000000u | theme.scheme().inverseOnSurface;
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, 2)).rgb(), surface);
    EXPECT_TRUE(colours.contains(ink)) << "no pixel of the inverse ink " << QColor(ink).name().toStdString();
  }
}

TEST_F(NoticeBarTest, ASinkOutlivingItsBarDropsNotices) {
  const TimedNoticeSink sink = bar->sink();
  const auto fixed = bar->sinkFor(1200);
  fixed(QStringLiteral("fixed time"));
  timers.advanceMs(1199);
  EXPECT_TRUE(bar->isVisible());
  timers.advanceMs(1);
  EXPECT_FALSE(bar->isVisible());
  delete bar;
  sink(QStringLiteral("late"), 1000);
  fixed(QStringLiteral("late"));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

}  // namespace
}  // namespace zentu::testing
