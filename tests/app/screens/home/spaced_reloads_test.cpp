// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/spaced_reloads.h"

#include "app/utils/clock.h"
#include "tests/support/manual_timer_source.h"

#include <gtest/gtest.h>

namespace zentu::home {
namespace {

// Wall time and timers move together, as they do in the program: a reload's cost is the time
// that passes between its start and its landing.
struct SpacedReloadsFixture : ::testing::Test {
  testing::ManualTimerSource timers;
  ManualClock clock{0};
  int started = 0;
  bool startsRead = true;
  SpacedReloads reloads{timers, clock, 1'000, [this] {
                          ++started;
                          return startsRead;
                        }};

  void pass(qint64 ms) {
    clock.advanceMs(ms);
    timers.advanceMs(ms);
  }
};

TEST_F(SpacedReloadsFixture, ABurstWhileAReloadRunsWaitsForItToLandAndThePause) {
  reloads.changed();
  EXPECT_EQ(started, 1) << "the first change of a calm reloads at once";
  for (int i = 0; i < 50; ++i) reloads.changed();
  timers.advanceMs(5'000);  // timers alone: the reload's cost stays nil
  EXPECT_EQ(started, 1) << "no second reload while the first has not landed";
  reloads.landed();
  pass(999);
  EXPECT_EQ(started, 1);
  pass(1);
  EXPECT_EQ(started, 2) << "the changes meanwhile make one reload";
  reloads.landed();
  pass(60'000);
  EXPECT_EQ(started, 2) << "nothing changed since";
}

// An outline that takes 1.5 s to read is followed by a pause of three times that, not one of the
// period: a scan at a million items would otherwise keep a worker reading outlines throughout.
TEST_F(SpacedReloadsFixture, ThePauseGrowsWithWhatTheReloadCost) {
  struct Case {
    qint64 costMs;
    qint64 pauseMs;
  };
  for (const Case& c : {Case{0, 1'000}, Case{200, 1'000}, Case{400, 1'200}, Case{1'500, 4'500}}) {
    SCOPED_TRACE(c.costMs);
    pass(100'000);
    const int before = started;
    reloads.changed();
    ASSERT_EQ(started, before + 1);
    pass(c.costMs);
    reloads.changed();
    reloads.landed();
    pass(c.pauseMs - 1);
    EXPECT_EQ(started, before + 1);
    pass(1);
    EXPECT_EQ(started, before + 2);
    pass(c.costMs);
    reloads.landed();
  }
}

TEST_F(SpacedReloadsFixture, AReloadWithNothingToReadStillSpacesTheNext) {
  startsRead = false;
  reloads.changed();
  reloads.changed();
  EXPECT_EQ(started, 1);
  pass(1'000);
  EXPECT_EQ(started, 2) << "no landing is awaited for a reload that did not start";
  reloads.landed();  // a landing of another read is no reason to reload
  pass(1'000);
  EXPECT_EQ(started, 2);
}

}  // namespace
}  // namespace zentu::home
