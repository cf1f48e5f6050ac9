// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a video says about itself, read from the JSON that the probe tool prints with
// "-print_format json -show_format -show_streams".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zentu {

// The fields of one probed video; every one may be absent.
struct VideoProbe {
  std::optional<std::int64_t> durationMs;
  std::optional<std::int64_t> displayWidth;   // as shown: turned a quarter, width and height swap
  std::optional<std::int64_t> displayHeight;
  std::optional<std::int64_t> creationTime;   // Unix seconds, UTC
  // The wall-clock time where it was recorded, in Unix seconds read as if UTC (the way photo
  // times are stored), when the file says it: QuickTime's local creation date with its offset.
  std::optional<std::int64_t> localCreationTime;
  std::optional<double> latitude;             // degrees, north positive
  std::optional<double> longitude;            // degrees, east positive
  std::optional<double> altitude;             // metres as written in the position text
  std::optional<std::string> make;            // trimmed, never empty
  std::optional<std::string> model;           // trimmed, never empty

  bool operator==(const VideoProbe&) const = default;
};

// A position in ISO 6709 decimal degrees, as phones and cameras write it: "+48.8577+002.2950+035.000/".
struct Iso6709Position {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> altitude;

  bool operator==(const Iso6709Position&) const = default;
};

// Absent when the text is not in that form or a coordinate lies outside the globe
// (degrees and minutes written together, "+4851.46+00217.70/", are refused that way).
std::optional<Iso6709Position> parseIso6709(std::string_view text);

// The shape of one coded pixel, its width to its height; square unless the video says otherwise.
struct SampleAspectRatio {
  std::int64_t num = 1;
  std::int64_t den = 1;

  bool operator==(const SampleAspectRatio&) const = default;
};

// The "sample_aspect_ratio" text of a stream ("32:27"); absent when it is not two positive whole
// numbers that fit 32 bits ("0:1" and "N/A" are how the tool says it does not know).
std::optional<SampleAspectRatio> parseSampleAspectRatio(std::string_view text);

// The size at which a video of the coded size is shown, as a player shows it. Pixels that are not
// square stretch the side they are long in (rounded to whole pixels), so that no coded pixel is
// lost; a stretch past 64 bits is left out. Then the rotation (degrees, any sign, rounded to whole
// degrees) swaps width and height when it is a quarter or three quarters of a turn.
std::pair<std::int64_t, std::int64_t> displayDimensions(std::int64_t width, std::int64_t height, double rotation,
                                                        SampleAspectRatio pixel = {});

// The recording time of a "creation_time" tag (ISO 8601) in Unix seconds, or absent when it does
// not parse or its year is 1980 or earlier (cameras with an unset clock write 1970 or 1904). A
// time without a zone is taken as UTC, the way photo times without a zone are stored.
std::optional<std::int64_t> creationTimeFromTag(std::string_view text);

// A recording time that carries its offset from UTC ("2024-11-02T08:00:00+0900"): the wall-clock
// reading in Unix seconds read as if UTC, and the instant in Unix seconds.
struct LocalCreationTime {
  std::int64_t wallClock = 0;
  std::int64_t utc = 0;

  bool operator==(const LocalCreationTime&) const = default;
};

// QuickTime's "com.apple.quicktime.creationdate" text read as above; absent when it does not
// parse as creationTimeFromTag reads a time or names no offset ("Z" included: a phone that writes
// UTC says nothing of the wall clock).
std::optional<LocalCreationTime> localCreationTimeFromTag(std::string_view text);

// The probe's output mapped to fields; absent when it is not a JSON object or has no video
// stream (an audio-only file says nothing).
std::optional<VideoProbe> videoProbeFromJson(std::string_view jsonText);

}  // namespace zentu
