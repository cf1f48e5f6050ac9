// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as what the probe tool printed about a video, and as the text of its location
// and creation-time tags. The readers never throw; what they give stays on the globe and inside
// the calendar they promise, and a time or position they read reads back the same once written
// out again in the plain form.

#include "fuzz_entries.h"

#include "shared/ffprobe_metadata.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace zentu::fuzz {
namespace {

// 1981-01-01T00:00:00Z less a day: an offset of up to a day may move a 1981 time into 1980.
constexpr std::int64_t kFirstSecond = 347'155'200 - 86'400;
// 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastSecond = 253'402'300'799;

bool onTheGlobe(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180;
}

bool trimmedAndNonEmpty(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  return !text.empty() && !blank(text.front()) && !blank(text.back());
}

std::string utcText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

void checkCreationTime(std::string_view text) {
  const std::optional<std::int64_t> seconds = creationTimeFromTag(text);
  if (!seconds) return;
  if (*seconds < kFirstSecond || *seconds > kLastSecond) brokenPromise("a creation time outside 1981 to 9999");
  // A time moved into 1980 by its offset is not one a plain UTC text of it would give back.
  if (*seconds >= kFirstSecond + 86'400 && creationTimeFromTag(utcText(*seconds)) != seconds) {
    brokenPromise("a creation time that reads back to another");
  }
}

void checkPosition(std::string_view text) {
  const std::optional<Iso6709Position> position = parseIso6709(text);
  if (!position) return;
  if (!onTheGlobe(position->latitude, position->longitude)) brokenPromise("a position off the globe");
  if (position->altitude && !std::isfinite(*position->altitude)) brokenPromise("an altitude that is not finite");
  char written[128];
  std::snprintf(written, sizeof written, "%+.9f%+.9f/", position->latitude, position->longitude);
  const std::optional<Iso6709Position> again = parseIso6709(written);
  if (!again || std::fabs(again->latitude - position->latitude) > 1e-8 ||
      std::fabs(again->longitude - position->longitude) > 1e-8) {
    brokenPromise("a position that reads back to another");
  }
}

void checkProbe(std::string_view text) {
  const std::optional<VideoProbe> probe = videoProbeFromJson(text);
  if (!probe) return;
  if (probe->durationMs && *probe->durationMs <= 0) brokenPromise("a duration that is not positive");
  if (probe->displayWidth.has_value() != probe->displayHeight.has_value()) brokenPromise("a size with one side");
  if (probe->latitude.has_value() != probe->longitude.has_value()) brokenPromise("a position with one coordinate");
  if (probe->latitude && !onTheGlobe(*probe->latitude, *probe->longitude)) brokenPromise("a probed position off the globe");
  if (probe->creationTime && (*probe->creationTime < kFirstSecond || *probe->creationTime > kLastSecond)) {
    brokenPromise("a probed creation time outside 1981 to 9999");
  }
  if (probe->make && !trimmedAndNonEmpty(*probe->make)) brokenPromise("a make that is blank or untrimmed");
  if (probe->model && !trimmedAndNonEmpty(*probe->model)) brokenPromise("a model that is blank or untrimmed");
}

}  // namespace

int ffprobeJson(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    checkProbe(text);
    checkCreationTime(text);
    checkPosition(text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    brokenPromise("a probe reader that threw");
  }
  return 0;
}

}  // namespace zentu::fuzz

#ifdef ZENTU_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zentu::fuzz::ffprobeJson(data, size);
}
#endif
