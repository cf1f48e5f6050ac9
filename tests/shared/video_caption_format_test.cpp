// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/video_caption_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zentu {
namespace {

// Pins the text form of positions in a video and of captions made from timed segments.
// Milliseconds are cut down to whole seconds, never rounded up, and the hours field appears from
// one hour on.
TEST(VideoCaptionFormatTest, FormatsPositionsAsPeopleReadThem) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // 3'723'000 ms is 3'723 s, or 1 h, 2 min and 3 s. Negative positions read as zero, even the
  // smallest 64-bit value, which cannot be negated without overflow.
  for (const Case& c : {Case{0, "0:00"}, Case{-5, "0:00"}, Case{1, "0:00"}, Case{999, "0:00"}, Case{7'000, "0:07"},
                        Case{59'999, "0:59"}, Case{60'000, "1:00"}, Case{750'000, "12:30"},
                        Case{3'599'999, "59:59"}, Case{3'600'000, "1:00:00"}, Case{3'723'000, "1:02:03"},
                        Case{36'000'000 * 10, "100:00:00"},
                        Case{std::numeric_limits<std::int64_t>::min(), "0:00"}}) {
    EXPECT_EQ(formatTimestamp(c.ms), c.text) << c.ms;
  }
  // The largest position still reads as hours, minutes and seconds.
  EXPECT_EQ(formatTimestamp(std::numeric_limits<std::int64_t>::max()), "2562047788015:12:55");
}

TEST(VideoCaptionFormatTest, PrefixesEachSegmentWithItsStartAndJoinsWithBlanks) {
  EXPECT_EQ(formatVideoCaption({}), "");
  EXPECT_EQ(formatVideoCaption({{0, "a dog on a beach"}}), "[0:00] a dog on a beach");
  EXPECT_EQ(formatVideoCaption({{0, "a dog"}, {65'000, "a ball"}}), "[0:00] a dog [1:05] a ball");
  // An empty text still gets its prefix and the blank after it.
  EXPECT_EQ(formatVideoCaption({{0, ""}}), "[0:00] ");
}

}  // namespace
}  // namespace zentu
