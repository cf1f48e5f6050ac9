// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace zentu {

// The positions, in milliseconds from the start, at which a video's frames are taken: one frame
// for a clip of up to ten seconds, one every ten seconds up to five minutes, and thirty spread
// evenly over anything longer, so that no video costs more than thirty tool runs. Every position
// lies inside the video (below durationMs); a duration below 1 gives none.
std::vector<std::int64_t> calculateFrameTimestamps(std::int64_t durationMs);

}  // namespace zentu
