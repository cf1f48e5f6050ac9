// SPDX-License-Identifier: GPL-3.0-or-later
// The thinking line under the search field: when it shows and hides on virtual time, and the
// sweep's gradient stops.

#include "app/widgets/cloud_thinking_shimmer.h"
#include "support/manual_timer_source.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

using testing::ManualTimerSource;

// Drives the line with a hand-advanced clock: it may appear only after its flag has been true for
// 700 ms without a break, and it goes as soon as the flag falls. The tests flip the notifier,
// advance the timers and read the state, so nothing waits in real time. The shimmer keeps using
// both the notifier and the timer source, so the rig declares them first and destroys them last.
// The gradient stops come from a free function that is checked separately, with plain numbers.
struct ShimmerRig {
  ManualTimerSource timers;
  BoolNotifier thinking;
  CloudThinkingShimmer shimmer{&thinking, timers};
};

TEST(CloudThinkingShimmerTest, AQuickCloudCallNeverShowsTheLine) {
  ShimmerRig rig;
  rig.thinking.setValue(true);
  rig.timers.advanceMs(699);
  rig.thinking.setValue(false);
  // Runs far past the delay to show that the falling flag cancelled it, not just postponed it.
  rig.timers.advanceMs(5'000);
  EXPECT_FALSE(rig.shimmer.isShowing());
  EXPECT_TRUE(rig.shimmer.isHidden());
}

TEST(CloudThinkingShimmerTest, AThreeSecondCallShowsFromTheDelayUntilItEnds) {
  ShimmerRig rig;
  rig.thinking.setValue(true);
  rig.timers.advanceMs(699);
  EXPECT_FALSE(rig.shimmer.isShowing());
  rig.timers.advanceMs(1);
  EXPECT_TRUE(rig.shimmer.isShowing());
  EXPECT_FALSE(rig.shimmer.isHidden());
  // 699 + 1 + 2,300 makes the full three seconds, with the line up for the last 2,300 ms.
  rig.timers.advanceMs(2'300);
  EXPECT_TRUE(rig.shimmer.isShowing());
  rig.thinking.setValue(false);
  EXPECT_FALSE(rig.shimmer.isShowing());
  EXPECT_TRUE(rig.shimmer.isHidden());
  // Hiding also puts the sweep back to its start.
  EXPECT_DOUBLE_EQ(rig.shimmer.sweepValue(), 0.0);
}

TEST(CloudThinkingShimmerTest, ASecondCallAfterAShortGapWaitsItsOwnDelay) {
  ShimmerRig rig;
  rig.thinking.setValue(true);
  rig.timers.advanceMs(500);
  rig.thinking.setValue(false);
  rig.timers.advanceMs(100);
  rig.thinking.setValue(true);
  rig.timers.advanceMs(600);  // 700 ms after the first call began, 600 after the second
  EXPECT_FALSE(rig.shimmer.isShowing());
  rig.timers.advanceMs(100);
  EXPECT_TRUE(rig.shimmer.isShowing());
}

// No change is ever signalled here, so the constructor has to read the current value itself.
TEST(CloudThinkingShimmerTest, AValueAlreadyTrueAtStartWaitsTheDelay) {
  ManualTimerSource timers;
  BoolNotifier thinking(true);
  CloudThinkingShimmer shimmer(&thinking, timers);
  timers.advanceMs(699);
  EXPECT_FALSE(shimmer.isShowing());
  timers.advanceMs(1);
  EXPECT_TRUE(shimmer.isShowing());
}

TEST(CloudThinkingShimmerTest, ANewValueHidesTheLineAndStartsAFreshDelay) {
  ShimmerRig rig;
  rig.thinking.setValue(true);
  rig.timers.advanceMs(700);
  ASSERT_TRUE(rig.shimmer.isShowing());

  BoolNotifier other(true);
  // The new value is already true, yet the line hides and the full delay starts again.
  rig.shimmer.setActive(&other);
  EXPECT_FALSE(rig.shimmer.isShowing());
  rig.thinking.setValue(false);  // the old value no longer reaches the line
  rig.timers.advanceMs(700);
  EXPECT_TRUE(rig.shimmer.isShowing());
}

TEST(CloudThinkingShimmerTest, TheLineOutlivesItsValueAndItsValueOutlivesTheLine) {
  ManualTimerSource timers;
  auto thinking = std::make_unique<BoolNotifier>(true);
  auto shimmer = std::make_unique<CloudThinkingShimmer>(thinking.get(), timers);
  // A destroyed value ends the pending delay, so the line stays down when the 700 ms are over.
  thinking.reset();
  timers.advanceMs(700);
  EXPECT_FALSE(shimmer->isShowing());

  BoolNotifier again;
  shimmer->setActive(&again);
  again.setValue(true);
  // Destroyed in the middle of its delay. The line must take its timer with it and stop listening,
  // since the value changes once more afterwards.
  shimmer.reset();
  timers.advanceMs(700);
  again.setValue(false);
  EXPECT_EQ(timers.pendingCount(), 0u);
}

// The expected figures fit a centre at 1.6t - 0.3 with edges 0.25 to either side, each clamped to
// 0..1. At t = 0 the centre is -0.3 and the right edge -0.05, so all three stops are 0; at t = 1
// the left edge is 1.05, so all are 1.
TEST(ShimmerStopsTest, TheBandCrossesFromLeftToRight) {
  using Stops = std::array<double, 3>;
  EXPECT_EQ(shimmerStops(0.0), (Stops{0.0, 0.0, 0.0}));
  EXPECT_EQ(shimmerStops(1.0), (Stops{1.0, 1.0, 1.0}));
  const Stops middle = shimmerStops(0.5);
  EXPECT_NEAR(middle[0], 0.25, 1e-12);
  EXPECT_NEAR(middle[1], 0.5, 1e-12);
  EXPECT_NEAR(middle[2], 0.75, 1e-12);
  const Stops entering = shimmerStops(0.25);  // centre 0.1: the left edge is clamped to 0
  EXPECT_NEAR(entering[0], 0.0, 1e-12);
  EXPECT_NEAR(entering[1], 0.1, 1e-12);
  EXPECT_NEAR(entering[2], 0.35, 1e-12);
  // Clamping may make stops equal but must never swap them, as a gradient needs them in rising
  // order.
  for (double t = 0.0; t <= 1.0; t += 0.01) {
    const Stops stops = shimmerStops(t);
    EXPECT_LE(stops[0], stops[1]);
    EXPECT_LE(stops[1], stops[2]);
  }
}

}  // namespace
}  // namespace zentu
