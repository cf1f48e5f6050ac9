// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Positions in a video as people read them ("1:05", "1:02:03"), and a video's caption as its
// segments, each prefixed with its start ("[0:00] a dog on a beach").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentu {

// "0:00" below 1 ms; "m:ss" below an hour (minutes without leading zeros); "h:mm:ss" from an hour.
std::string formatTimestamp(std::int64_t milliseconds);

// One caption segment: its start in milliseconds and its text.
using VideoCaptionSegment = std::pair<std::int64_t, std::string>;

// Each segment as "[" start "] " text, joined with single blanks in the given order.
std::string formatVideoCaption(const std::vector<VideoCaptionSegment>& segments);

}  // namespace zentu
