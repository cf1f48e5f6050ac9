// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/frame_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace zentu {
namespace {

using Plan = std::vector<std::int64_t>;

// Multiplies in 64 bits because step is 64-bit. The end is exclusive: 30 entries at the default
// step run from 0 to 290,000, and a count of zero gives an empty plan.
Plan everyTenSeconds(int count, std::int64_t step = 10'000) {
  Plan plan;
  for (int i = 0; i < count; ++i) plan.push_back(i * step);
  return plan;
}

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores, or GoogleTest rejects it.
struct PlanCase {
  const char* name;
  std::int64_t durationMs;
  Plan expected;
};

class FramePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FramePlanTest, Timestamps) {
  EXPECT_EQ(calculateFrameTimestamps(GetParam().durationMs), GetParam().expected);
}

// A position equal to the duration is left out, so 10,000 ms gives only 0 while 10,001 ms adds
// 10,000. In the last case, i = 15 gives 150,000.5, which rounds up to 150,001.
INSTANTIATE_TEST_SUITE_P(
    Durations, FramePlanTest,
    ::testing::Values(PlanCase{"negative", -5, {}},
                      PlanCase{"zero", 0, {}},
                      PlanCase{"one_ms", 1, {0}},
                      PlanCase{"ten_seconds", 10'000, {0}},
                      PlanCase{"just_over_ten_seconds", 10'001, {0, 10'000}},
                      PlanCase{"twenty_seconds", 20'000, {0, 10'000}},
                      PlanCase{"twenty_five_seconds", 25'000, {0, 10'000, 20'000}},
                      PlanCase{"five_minutes_is_still_every_ten_seconds", 300'000, everyTenSeconds(30)},
                      PlanCase{"ten_minutes_spreads_thirty", 600'000, everyTenSeconds(30, 20'000)},
                      // 31 steps would be needed: thirty positions of 300001 * i / 30, rounded.
                      PlanCase{"just_over_five_minutes", 300'001,
                               {0,       10'000,  20'000,  30'000,  40'000,  50'000,  60'000,  70'000,
                                80'000,  90'000,  100'000, 110'000, 120'000, 130'000, 140'000, 150'001,
                                160'001, 170'001, 180'001, 190'001, 200'001, 210'001, 220'001, 230'001,
                                240'001, 250'001, 260'001, 270'001, 280'001, 290'001}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramePlanBounds, LongVideosGiveThirtyOrderedPositionsInsideTheVideo) {
  // With the largest 64-bit duration, a plain duration * i would overflow from i = 2.
  const std::int64_t durations[] = {300'001, 3'600'000, 86'400'000, std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t duration : durations) {
    const Plan plan = calculateFrameTimestamps(duration);
    // Must stop the test on failure, since front() and back() are undefined on an empty plan.
    ASSERT_EQ(plan.size(), 30u) << duration;
    EXPECT_EQ(plan.front(), 0) << duration;
    EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end())) << duration;
    EXPECT_LT(plan.back(), duration) << duration;
  }
}

}  // namespace
}  // namespace zentu
