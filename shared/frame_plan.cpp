// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/frame_plan.h"

#include <algorithm>
#include <cmath>

namespace zentu {

namespace {

// Turns a video's length into frame positions, on a fixed ten-second grid while thirty frames
// suffice, otherwise at equal fractions of the length.
constexpr std::int64_t kStepMs = 10'000;
constexpr std::int64_t kMaxFrames = 30;

}  // namespace

std::vector<std::int64_t> calculateFrameTimestamps(std::int64_t durationMs) {
  if (durationMs < 1) return {};
  if (durationMs <= kStepMs) return {0};

  // ceil(durationMs / 10000) without the overflow of adding 9999 to a huge duration.
  const std::int64_t steps = durationMs / kStepMs + (durationMs % kStepMs != 0 ? 1 : 0);
  std::vector<std::int64_t> timestamps;
  // 300000 ms makes exactly 30 steps and stays on the grid; 300001 makes 31 and is spread instead.
  if (steps <= kMaxFrames) {
    timestamps.reserve(static_cast<std::size_t>(steps));
    for (std::int64_t i = 0; i < steps; ++i) {
      // 25000 ms gives 0, 10000 and 20000; 20000 gives only 0 and 10000, as the end holds no
      // frame.
      const std::int64_t at = i * kStepMs;
      timestamps.push_back(at < durationMs ? at : durationMs - 1);
    }
    return timestamps;
  }

  timestamps.reserve(kMaxFrames);
  const double duration = static_cast<double>(durationMs);
  // The index stops at 29, so 600000 ms runs from 0 by 20000 to 580000.
  for (std::int64_t i = 0; i < kMaxFrames; ++i) {
    // std::llround rounds halves away from zero.
    const std::int64_t at = std::llround(duration * static_cast<double>(i) / static_cast<double>(kMaxFrames));
    timestamps.push_back(std::clamp<std::int64_t>(at, 0, durationMs - 1));
  }
  return timestamps;
}

}  // namespace zentu
