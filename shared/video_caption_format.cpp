// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/video_caption_format.h"

#include <cstdio>

namespace zentu {

// Writes video positions as clock text and joins caption segments, each behind its bracketed start
// time from formatTimestamp. Fractions of a second are cut off, so 1,999 ms reads 0:01.
std::string formatTimestamp(std::int64_t milliseconds) {
  if (milliseconds < 1) return "0:00";
  const std::int64_t minutes = milliseconds / 60'000;
  const std::int64_t seconds = (milliseconds / 1'000) % 60;
  char text[48];
  if (minutes < 60) {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
  } else {
    // For 3,723,000 ms, minutes is 62, giving 1:02:03.
    const std::int64_t hours = milliseconds / 3'600'000;
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes % 60), static_cast<long long>(seconds));
  }
  return text;
}

std::string formatVideoCaption(const std::vector<VideoCaptionSegment>& segments) {
  std::string caption;
  for (const auto& [startMs, text] : segments) {
    // Even a segment with empty text leaves its bracketed time, so this is true only for the first
    // segment.
    if (!caption.empty()) caption += ' ';
    caption += '[';
    caption += formatTimestamp(startMs);
    caption += "] ";
    caption += text;
  }
  return caption;
}

}  // namespace zentu
