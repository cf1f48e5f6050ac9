// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/ffprobe_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace zentu {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// VideoProbe itself, outside the unnamed namespace that holds the tests. Without it a failed
// comparison of two probes would show raw bytes instead of named fields. A new field of VideoProbe
// should get a line here too, or a mismatch in it would be reported with two texts that look the
// same.
void PrintTo(const VideoProbe& p, std::ostream* os) {
  // Generic over the value because the optionals hold integers, floating-point numbers and texts.
  const auto field = [os](const char* name, const auto& value) {
    *os << name << '=';
    // Tests whether the optional is filled, not whether its value is non-zero: a longitude of 0
    // prints as "lon=0", while an absent one prints as "lon=-".
    if (value) {
      *os << *value;
    } else {
      *os << "-";
    }
    *os << ' ';
  };
  field("duration", p.durationMs);
  field("width", p.displayWidth);
  field("height", p.displayHeight);
  field("created", p.creationTime);
  field("local", p.localCreationTime);
  field("lat", p.latitude);
  field("lon", p.longitude);
  field("alt", p.altitude);
  field("make", p.make);
  field("model", p.model);
}

namespace {

// ---- ISO 6709 positions

struct PositionCase {
  // Used as the last part of the test's name. GoogleTest accepts just letters, digits and
  // underscores there, and two cases of one instantiation must not share a name.
  const char* name;
  const char* text;
  // nullopt means that the text as a whole is refused. A position without an altitude is a
  // different result: a filled position whose third member is nullopt.
  std::optional<Iso6709Position> expected;
};

// Holds no state; it exists to bind the parameter type to the suite's name.
class Iso6709Test : public ::testing::TestWithParam<PositionCase> {};

// The optionals are compared as a whole, so a case also fails when an altitude turns up that the
// text does not have.
TEST_P(Iso6709Test, Parses) { EXPECT_EQ(parseIso6709(GetParam().text), GetParam().expected); }

// The sign is what separates the numbers, so it is required before each of them: "-1+2-3" reads as
// -1, 2 and altitude -3. The limits belong to the range: +90 and -180 pass, -90.1 and +180.5 do
// not. Degrees run together with minutes fail by the same check, 4851.46 being far above 90. An
// unreadable altitude costs the whole position: "+1+2+1e999/" gives nothing, not latitude 1 and
// longitude 2. Blanks are accepted around the text and inside the text after CRS, but not between
// numbers, and a slash may stand just once, at the end.
INSTANTIATE_TEST_SUITE_P(
    Texts, Iso6709Test,
    ::testing::Values(
        PositionCase{"with_altitude", "+48.8577+002.2950+035.000/", Iso6709Position{48.8577, 2.295, 35.0}},
        PositionCase{"without_altitude", "+48.8577+002.2950/", Iso6709Position{48.8577, 2.295, std::nullopt}},
        PositionCase{"south_west_negative", "-33.8688-070.6693/", Iso6709Position{-33.8688, -70.6693, std::nullopt}},
        PositionCase{"negative_altitude", "+31.5+035.5-412.3/", Iso6709Position{31.5, 35.5, -412.3}},
        PositionCase{"without_closing_slash", "+10+020", Iso6709Position{10, 20, std::nullopt}},
        PositionCase{"coordinate_reference", "+37.3349-122.0090+015.000CRSWGS_84/",
                     Iso6709Position{37.3349, -122.009, 15.0}},
        PositionCase{"surrounding_blanks", "  +1.5+2.5/ ", Iso6709Position{1.5, 2.5, std::nullopt}},
        PositionCase{"poles_and_date_line", "+90.0-180.0/", Iso6709Position{90, -180, std::nullopt}},
        PositionCase{"degrees_and_minutes_together", "+4851.46+00217.70/", std::nullopt},
        PositionCase{"longitude_past_180", "+10.0+180.5/", std::nullopt},
        PositionCase{"latitude_past_90", "-90.1+010.0/", std::nullopt},
        PositionCase{"missing_sign", "48.8577+002.2950/", std::nullopt},
        PositionCase{"one_coordinate", "+48.8577/", std::nullopt},
        PositionCase{"comma_decimal", "+48,8577+002,2950/", std::nullopt},
        PositionCase{"trailing_text", "+48.8577+002.2950/x", std::nullopt},
        PositionCase{"empty", "", std::nullopt},
        PositionCase{"integers_with_altitude", "-1+2-3", Iso6709Position{-1, 2, -3.0}},
        PositionCase{"crs_without_slash", "+1.5+2.5CRSWGS_84", Iso6709Position{1.5, 2.5, std::nullopt}},
        PositionCase{"crs_alone", "+1.5+2.5CRS/", Iso6709Position{1.5, 2.5, std::nullopt}},
        PositionCase{"crs_text_with_blanks", "+1.5+2.5+3CRS WGS 84/", Iso6709Position{1.5, 2.5, 3.0}},
        PositionCase{"altitude_unreadable_is_dropped", "+1+2+1e999/", std::nullopt},
        PositionCase{"two_slashes", "+1+2//", std::nullopt},
        PositionCase{"slash_inside_crs_text", "+1+2CRSa/b/", std::nullopt},
        PositionCase{"lower_case_crs", "+1+2crs/", std::nullopt},
        PositionCase{"dot_without_fraction", "+1.+2/", std::nullopt},
        PositionCase{"fraction_without_digits_before", "+.5+2/", std::nullopt},
        PositionCase{"four_numbers", "+1+2+3+4/", std::nullopt},
        PositionCase{"double_sign", "++1+2/", std::nullopt},
        PositionCase{"exponent", "+1e1+2/", std::nullopt},
        PositionCase{"inner_blank", "+1 +2/", std::nullopt},
        PositionCase{"only_a_slash", "/", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Display size

struct RotationCase {
  const char* name;
  // Degrees, of either sign and possibly fractional or beyond a full turn.
  double rotation;
  bool swapped;
};

// The plain case of square pixels; PixelShapeTest below adds the pixel's shape to the same
// function.
class DisplayDimensionsTest : public ::testing::TestWithParam<RotationCase> {};

// Width and height differ, so an exchange of the two shows in the result. The call leaves out the
// fourth argument and so also covers its default, which must not stretch the picture.
TEST_P(DisplayDimensionsTest, SwapsOnlyForQuarterTurns) {
  // The pair type is written out in both branches because the conditional operator needs one
  // common type, and it matches the 64-bit sizes used in the rest of these tests.
  const auto expected = GetParam().swapped ? std::pair<std::int64_t, std::int64_t>{1080, 1920}
                                           : std::pair<std::int64_t, std::int64_t>{1920, 1080};
  EXPECT_EQ(displayDimensions(1920, 1080, GetParam().rotation), expected);
}

// The angle is rounded to whole degrees, halves away from zero, before it is compared with a
// quarter turn. So 89.5 becomes 90 and swaps, 89.4 becomes 89 and does not, and -270.5 becomes
// -271 and does not, although -270 does. Full and half turns drop out: 450 is 360 + 90 and swaps,
// 180 and 360 keep the sides. NaN, infinity and 1e300 have no usable whole-degree value and must
// count as no turn; converting them to an integer unchecked would be undefined behaviour.
INSTANTIATE_TEST_SUITE_P(
    Rotations, DisplayDimensionsTest,
    ::testing::Values(RotationCase{"none", 0, false}, RotationCase{"quarter", 90, true},
                      RotationCase{"minus_quarter", -90, true}, RotationCase{"half", 180, false},
                      RotationCase{"minus_half", -180, false}, RotationCase{"three_quarters", 270, true},
                      RotationCase{"minus_three_quarters", -270, true}, RotationCase{"full_turn", 360, false},
                      RotationCase{"more_than_a_turn", 450, true}, RotationCase{"rounded_up_to_quarter", 89.6, true},
                      RotationCase{"half_degree_rounds_away_from_zero", 89.5, true},
                      RotationCase{"rounded_down_off_quarter", 89.4, false},
                      RotationCase{"negative_half_degree", -270.5, false},
                      RotationCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), false},
                      RotationCase{"infinite", std::numeric_limits<double>::infinity(), false},
                      RotationCase{"huge", 1e300, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PixelShapeCase {
  const char* name;
  std::int64_t width, height;
  // Width to height of one stored pixel, so {32, 27} is a pixel wider than it is tall.
  SampleAspectRatio pixel;
  double rotation;
  // The size after both steps, the stretch and the turn.
  std::int64_t shownWidth, shownHeight;
};

// Separate from DisplayDimensionsTest because the expected size here depends on the pixel's shape
// and cannot be told by a swapped flag.
class PixelShapeTest : public ::testing::TestWithParam<PixelShapeCase> {};

// The order matters for the result. 720x480 with 32:27 pixels is stretched to 853x480 and then
// turned to 480x853; turning first and stretching the new width would give about 569x720.
TEST_P(PixelShapeTest, StretchesTheLongSideOfAPixelThenTurns) {
  const PixelShapeCase& c = GetParam();
  // The function takes the rotation before the pixel shape, the reverse of the order in the
  // struct.
  EXPECT_EQ(displayDimensions(c.width, c.height, c.rotation, c.pixel),
            (std::pair<std::int64_t, std::int64_t>{c.shownWidth, c.shownHeight}));
}

// Whichever side the pixel is longer on is enlarged, so no stored line or column is given up: with
// 8:9 the height becomes 480 * 9 / 8 = 540 and the width stays 720. Halves round up: 2 * 5 / 4 =
// 2.5 gives 3. A ratio with a zero in it cannot be used as a factor and leaves the size as stored.
// In the last case the product of width and numerator does not fit in 64 bits, so the stretch is
// skipped and the stored width comes back, rather than an overflowed number.
INSTANTIATE_TEST_SUITE_P(
    PixelShapes, PixelShapeTest,
    ::testing::Values(PixelShapeCase{"square", 1280, 720, {1, 1}, 0, 1280, 720},
                      PixelShapeCase{"square_written_large", 1280, 720, {7, 7}, 0, 1280, 720},
                      // DVD widescreen: 853.33 wide, rounded.
                      PixelShapeCase{"wide_pixels_widen", 720, 480, {32, 27}, 0, 853, 480},
                      PixelShapeCase{"wide_pixels_round_half_up", 2, 3, {5, 4}, 0, 3, 3},
                      // DVD 4:3: narrow pixels make the picture taller, never narrower.
                      PixelShapeCase{"narrow_pixels_heighten", 720, 480, {8, 9}, 0, 720, 540},
                      PixelShapeCase{"stretched_then_turned", 720, 480, {32, 27}, 90, 480, 853},
                      PixelShapeCase{"turned_narrow", 720, 480, {8, 9}, -90, 540, 720},
                      PixelShapeCase{"unknown_shape_is_square", 720, 480, {0, 1}, 0, 720, 480},
                      PixelShapeCase{"stretch_past_64_bits_is_left_out", 9'000'000'000'000'000'000, 2,
                                     {2'147'483'647, 1}, 0, 9'000'000'000'000'000'000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct AspectTextCase {
  const char* name;
  const char* text;
  // nullopt stands for a shape that is not known, which leads to square pixels when a whole probe
  // is read.
  std::optional<SampleAspectRatio> expected;
};

// Covers the text form alone; what a ratio does to the size is checked by PixelShapeTest.
class SampleAspectRatioTextTest : public ::testing::TestWithParam<AspectTextCase> {};

TEST_P(SampleAspectRatioTextTest, Parses) {
  EXPECT_EQ(parseSampleAspectRatio(GetParam().text), GetParam().expected);
}

// Both parts must be whole positive numbers with a colon between them. "0:1" has the right form
// but is refused for its zero, as it is the way ffprobe writes an unknown shape. The part
// 4294967296 is 2 to the power of 32 and must be refused, not cut to its low 32 bits, which would
// be 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, SampleAspectRatioTextTest,
    ::testing::Values(AspectTextCase{"ratio", "32:27", SampleAspectRatio{32, 27}},
                      AspectTextCase{"square", "1:1", SampleAspectRatio{1, 1}},
                      AspectTextCase{"unknown", "0:1", std::nullopt},
                      AspectTextCase{"not_available", "N/A", std::nullopt},
                      AspectTextCase{"negative", "-4:3", std::nullopt},
                      AspectTextCase{"no_colon", "16/9", std::nullopt},
                      AspectTextCase{"fraction", "1.5:1", std::nullopt},
                      AspectTextCase{"past_32_bits", "4294967296:1", std::nullopt},
                      AspectTextCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Creation time

struct TimeCase {
  const char* name;
  const char* text;
  // Seconds since 1970-01-01 00:00 UTC; nullopt when the text is malformed or its year is not
  // accepted.
  std::optional<std::int64_t> expected;
};

// Shared by two instantiations, Texts and YearRange. Their prefixes keep the test names apart, so
// a case name has to be unique just within its own list.
class CreationTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CreationTimeTest, Parses) { EXPECT_EQ(creationTimeFromTag(GetParam().text), GetParam().expected); }

// An offset is subtracted from the written time: 18:30 at +02:00 is 16:30 UTC, and 10:00 at -05:30
// is 15:30 UTC. Fractions are cut off, so 10:00:00.999 stays in second 10:00:00. Years up to 1980
// are refused, which catches the zero values of clocks that count from 1970 or, as QuickTime does,
// from 1904. In the case about the zone, 1981-01-01 00:30 at +01:00 is 1980-12-31 23:30 UTC and
// still counts, since the written year is 1981. Separators may be left out one by one, but a
// fraction needs seconds before it and digits after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, CreationTimeTest,
    ::testing::Values(
        TimeCase{"utc_with_micros", "2019-06-01T10:00:00.000000Z", 1'559'383'200},
        TimeCase{"utc_without_fraction", "2020-02-29T23:30:00Z", 1'583'019'000},
        TimeCase{"fraction_is_truncated", "2019-06-01T10:00:00.999Z", 1'559'383'200},
        TimeCase{"positive_offset", "2021-07-04T18:30:00+0200", 1'625'416'200},
        TimeCase{"positive_offset_with_colon", "2021-07-04T18:30:00+02:00", 1'625'416'200},
        TimeCase{"negative_offset", "2019-06-01T10:00:00-05:30", 1'559'403'000},
        TimeCase{"hours_only_offset", "2021-07-04T18:30:00+02", 1'625'416'200},
        // Without a zone the wall-clock time is kept as UTC, like the times of photos.
        TimeCase{"no_zone_space_separator", "2019-06-01 10:00:00", 1'559'383'200},
        TimeCase{"no_zone_t_separator", "2019-06-01T10:00:00", 1'559'383'200},
        TimeCase{"date_only", "2019-06-01", 1'559'347'200},
        TimeCase{"compact_form", "20190601T100000Z", 1'559'383'200},
        TimeCase{"leap_day", "2000-02-29T12:00:00Z", 951'825'600},
        TimeCase{"first_year_after_1980", "1981-01-01T00:00:00Z", 347'155'200},
        // The year is judged as written, before the zone moves the instant into 1980.
        TimeCase{"year_judged_before_zone", "1981-01-01T00:30:00+01:00", 347'153'400},
        TimeCase{"unix_epoch", "1970-01-01T00:00:00.000000Z", std::nullopt},
        TimeCase{"mac_epoch", "1904-01-01T00:00:00Z", std::nullopt},
        TimeCase{"last_moment_of_1980", "1980-12-31T23:59:59Z", std::nullopt},
        TimeCase{"not_a_day", "2019-02-30T10:00:00Z", std::nullopt},
        TimeCase{"month_13", "2019-13-01T10:00:00Z", std::nullopt},
        TimeCase{"hour_24", "2019-06-01T24:00:00Z", std::nullopt},
        TimeCase{"minute_60", "2019-06-01T10:60:00Z", std::nullopt},
        TimeCase{"exif_style_colons", "2019:06:01 10:00:00", std::nullopt},
        TimeCase{"garbage", "yesterday", std::nullopt},
        TimeCase{"empty", "", std::nullopt},
        // Further forms the files write, and near misses.
        TimeCase{"signed_five_digit_year", "+02019-06-01T10:00:00Z", 1'559'383'200},
        TimeCase{"six_digit_year_with_zeros", "002019-06-01", 1'559'347'200},
        TimeCase{"hour_only", "2019-06-01T10", 1'559'383'200},
        TimeCase{"hour_and_zone", "2019-06-01T10+0200", 1'559'376'000},
        TimeCase{"minutes_without_colon", "2019-06-01T1000Z", 1'559'383'200},
        TimeCase{"mixed_separators", "201906-01T10:0000", 1'559'383'200},
        TimeCase{"comma_fraction_and_blank_zone", "2019-06-01T10:00:00,5 -05", 1'559'401'200},
        TimeCase{"lower_case_z_after_blank", "2019-06-01 10:00:00 z", 1'559'383'200},
        TimeCase{"fraction_without_seconds", "2019-06-01T10:00.5Z", std::nullopt},
        TimeCase{"fraction_without_digits", "2019-06-01T10:00:00.Z", std::nullopt},
        TimeCase{"colon_without_minutes", "2019-06-01T10:Z", std::nullopt},
        TimeCase{"one_digit_minute", "2019-06-01T10:5", std::nullopt},
        TimeCase{"lower_case_t", "2019-06-01t10:00:00", std::nullopt},
        TimeCase{"blank_before_time_without_time", "2019-06-01 Z", std::nullopt},
        TimeCase{"offset_of_one_digit", "2019-06-01T10:00:00+2", std::nullopt},
        TimeCase{"offset_hours_24", "2019-06-01T10:00:00+24:00", std::nullopt},
        TimeCase{"two_zones", "2019-06-01T10:00:00Z+01", std::nullopt},
        TimeCase{"trailing_text", "2019-06-01T10:00:00Zx", std::nullopt},
        TimeCase{"three_digit_year", "201-06-01", std::nullopt},
        TimeCase{"seven_digit_year", "2019000-06-01", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Years past 9999 are refused: six digits used to wrap round into other centuries, some BC.
INSTANTIATE_TEST_SUITE_P(
    YearRange, CreationTimeTest,
    ::testing::Values(
        TimeCase{"last_second_of_9999", "9999-12-31T23:59:59Z", 253'402'300'799},
        TimeCase{"last_day_of_9999_east_of_utc", "9999-12-31T23:59:59+01:00", 253'402'297'199},
        TimeCase{"last_day_of_9999_west_of_utc", "9999-12-31T23:30:00-01:00", std::nullopt},
        TimeCase{"year_10000", "10000-01-01T00:00:00Z", std::nullopt},
        TimeCase{"six_digit_year", "100000-06-01T10:00:00Z", std::nullopt},
        TimeCase{"six_digit_year_that_wrapped_to_2019", "067555-06-01T10:00:00Z", std::nullopt},
        TimeCase{"largest_six_digit_year", "999999-12-31T23:59:59Z", std::nullopt},
        TimeCase{"negative_year", "-2019-06-01T10:00:00Z", std::nullopt},
        TimeCase{"compact_date_reads_a_four_digit_year", "20190601", 1'559'347'200}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Probe output

VideoProbe probeOf(std::int64_t width, std::int64_t height) {
  // The other fields stay empty, and the tests compare whole probes, so each use also asserts that
  // no duration, position, time or camera was reported.
  VideoProbe probe;
  probe.displayWidth = width;
  probe.displayHeight = height;
  return probe;
}

// Takes the probe by value and returns the changed copy, so it can be wrapped around a temporary
// such as VideoProbe{} or probeOf's result.
VideoProbe withDuration(VideoProbe probe, std::optional<std::int64_t> durationMs) {
  probe.durationMs = durationMs;
  return probe;
}

struct ProbeCase {
  const char* name;
  const char* json;
  // Two kinds of "nothing" must be kept apart. nullopt means that no video stream was found, as
  // for audio alone or broken JSON. An empty VideoProbe{} means that there is a video stream but
  // nothing usable was said about it, as for a width beyond 64 bits.
  std::optional<VideoProbe> expected;
};

// Runs four groups of cases: Size, Duration, Tags and NoVideo. For the turn, the first side data
// entry that carries a rotation decides, and the rotate tag is asked just when there is none. A
// null rotation counts as absent and the search goes on, but the text "sideways" counts as present
// and means no turn, even with a rotate tag of 90 beside it.
class ProbeJsonTest : public ::testing::TestWithParam<ProbeCase> {};

// Compares the complete result, so a field that is filled by mistake fails a case that is about
// another field.
TEST_P(ProbeJsonTest, Maps) { EXPECT_EQ(videoProbeFromJson(GetParam().json), GetParam().expected); }

// Size and rotation: where the turn is read from and how it changes the shown size.
INSTANTIATE_TEST_SUITE_P(
    Size, ProbeJsonTest,
    ::testing::Values(
        ProbeCase{"display_matrix_minus_quarter",
                  R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}]})",
                  probeOf(1080, 1920)},
        ProbeCase{"display_matrix_fractional", R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "side_data_list":[{"side_data_type":"Display Matrix","rotation":89.6}]}]})",
                  probeOf(1080, 1920)},
        ProbeCase{"display_matrix_as_text", R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "side_data_list":[{"side_data_type":"Display Matrix","rotation":"270"}]}]})",
                  probeOf(1080, 1920)},
        ProbeCase{"display_matrix_unparsable_text_is_no_turn",
                  R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "side_data_list":[{"side_data_type":"Display Matrix","rotation":"sideways"}],
                      "tags":{"rotate":"90"}}]})",
                  probeOf(1920, 1080)},
        ProbeCase{"side_data_without_rotation_is_passed_over",
                  R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "side_data_list":[{"side_data_type":"Display Matrix","rotation":null},
                                        {"side_data_type":"Stereo 3D","rotation":0},
                                        {"side_data_type":"Display Matrix","rotation":90}]}]})",
                  probeOf(1080, 1920)},
        ProbeCase{"wide_pixels", R"({"streams":[{"codec_type":"video","width":720,"height":480,
                      "sample_aspect_ratio":"32:27","display_aspect_ratio":"16:9"}]})",
                  probeOf(853, 480)},
        ProbeCase{"narrow_pixels_turned_a_quarter",
                  R"({"streams":[{"codec_type":"video","width":720,"height":480,"sample_aspect_ratio":"8:9",
                      "side_data_list":[{"side_data_type":"Display Matrix","rotation":90}]}]})",
                  probeOf(540, 720)},
        ProbeCase{"unknown_pixel_shape_is_square", R"({"streams":[{"codec_type":"video","width":720,"height":480,
                      "sample_aspect_ratio":"0:1"}]})",
                  probeOf(720, 480)},
        ProbeCase{"pixel_shape_of_another_kind_is_square",
                  R"({"streams":[{"codec_type":"video","width":720,"height":480,"sample_aspect_ratio":1.5}]})",
                  probeOf(720, 480)},
        ProbeCase{"rotate_tag_half_turn", R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "tags":{"rotate":"180"}}]})",
                  probeOf(1920, 1080)},
        ProbeCase{"rotate_tag_when_side_data_has_no_matrix",
                  R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
                      "side_data_list":[{"side_data_type":"Stereo 3D"}],"tags":{"rotate":90}}]})",
                  probeOf(1080, 1920)},
        ProbeCase{"size_as_decimal_text", R"({"streams":[{"codec_type":"video","width":"1920","height":" 1080 "}]})",
                  probeOf(1920, 1080)},
        ProbeCase{"fractional_size_number_is_truncated",
                  R"({"streams":[{"codec_type":"video","width":1920.7,"height":1080.2}]})", probeOf(1920, 1080)},
        ProbeCase{"size_text_with_fraction_is_no_size",
                  R"({"streams":[{"codec_type":"video","width":"1920.0","height":1080,"duration":"2.0"}]})",
                  withDuration(VideoProbe{}, 2000)},
        ProbeCase{"missing_height_drops_both_sides",
                  R"({"streams":[{"codec_type":"video","width":1920,"duration":"12.5"}]})",
                  withDuration(VideoProbe{}, 12'500)},
        ProbeCase{"size_beyond_64_bits_is_no_size",
                  R"({"streams":[{"codec_type":"video","width":18446744073709551615,"height":1080}]})", VideoProbe{}},
        ProbeCase{"first_video_stream_counts",
                  R"({"streams":[{"codec_type":"audio"},7,{"codec_type":"video","width":640,"height":480},
                                 {"codec_type":"video","width":1920,"height":1080}]})",
                  probeOf(640, 480)}),
    [](const auto& info) { return std::string(info.param.name); });

// Names the expectation of the duration cases. With nullopt it equals VideoProbe{}: a video of
// unknown length, not a missing video.
VideoProbe durationOf(std::optional<std::int64_t> ms) { return withDuration(VideoProbe{}, ms); }

// Durations are texts in seconds and become whole milliseconds, rounded: "12.3456" is 12345.6 and
// gives 12346. Rounding comes before the test for zero, so "0.0005" is 0.5 and gives 1, while
// "0.000005" gives 0 and thus no duration. The container's entry decides as soon as it is there:
// "N/A" in it hides the stream's "5", and the stream is asked just when the container has no such
// entry or is not an object. A JSON number is not accepted, even a sensible one like 12.5.
INSTANTIATE_TEST_SUITE_P(
    Duration, ProbeJsonTest,
    ::testing::Values(
        ProbeCase{"rounded_half_away_from_zero",
                  R"({"streams":[{"codec_type":"video"}],"format":{"duration":"12.3456"}})", durationOf(12'346)},
        ProbeCase{"format_wins_over_stream",
                  R"({"streams":[{"codec_type":"video","duration":"9.000"}],"format":{"duration":"12.000000"}})",
                  durationOf(12'000)},
        ProbeCase{"stream_when_format_has_none",
                  R"({"streams":[{"codec_type":"video","duration":"0.520000"}],"format":{"size":"1"}})",
                  durationOf(520)},
        ProbeCase{"stream_when_format_is_not_an_object",
                  R"({"streams":[{"codec_type":"video","duration":"4"}],"format":"mp4"})", durationOf(4000)},
        ProbeCase{"zero_is_none", R"({"streams":[{"codec_type":"video"}],"format":{"duration":"0.000000"}})",
                  durationOf(std::nullopt)},
        ProbeCase{"under_half_a_millisecond_is_none",
                  R"({"streams":[{"codec_type":"video"}],"format":{"duration":"0.000005"}})", durationOf(std::nullopt)},
        ProbeCase{"half_a_millisecond_is_one", R"({"streams":[{"codec_type":"video"}],"format":{"duration":"0.0005"}})",
                  durationOf(1)},
        ProbeCase{"not_available", R"({"streams":[{"codec_type":"video","duration":"5"}],"format":{"duration":"N/A"}})",
                  durationOf(std::nullopt)},
        ProbeCase{"number_is_ignored", R"({"streams":[{"codec_type":"video"}],"format":{"duration":12.5}})",
                  durationOf(std::nullopt)},
        ProbeCase{"negative_is_none", R"({"streams":[{"codec_type":"video"}],"format":{"duration":"-3.0"}})",
                  durationOf(std::nullopt)},
        ProbeCase{"infinite_is_none", R"({"streams":[{"codec_type":"video"}],"format":{"duration":"inf"}})",
                  durationOf(std::nullopt)},
        ProbeCase{"beyond_64_bits_is_none", R"({"streams":[{"codec_type":"video"}],"format":{"duration":"1e300"}})",
                  durationOf(std::nullopt)}),
    [](const auto& info) { return std::string(info.param.name); });

// Latitude and longitude are required together, as half a position is of no use; the altitude may
// be missing. The tag cases built on this expect QuickTime's own location key first, then
// location, then location-eng. The first one present decides, even if it cannot be read: a
// location of 5 yields no position although location-eng holds a good one.
VideoProbe positioned(double latitude, double longitude, std::optional<double> altitude) {
  VideoProbe probe;
  probe.latitude = latitude;
  probe.longitude = longitude;
  probe.altitude = altitude;
  return probe;
}

// Make and model are independent, since they are looked up separately: one case takes "BoxMaker"
// from the container and "S1" from the stream. Values are expected trimmed, so " Apple " becomes
// "Apple". A QuickTime make of blanks alone still hides the plain make and leaves the field empty.
VideoProbe camera(std::optional<std::string> make, std::optional<std::string> model) {
  VideoProbe probe;
  probe.make = std::move(make);
  probe.model = std::move(model);
  return probe;
}

// Leaves localCreationTime empty, so the cases also pin that a creation_time tag by itself says
// nothing about the local clock.
VideoProbe createdAt(std::int64_t seconds) {
  VideoProbe probe;
  probe.creationTime = seconds;
  return probe;
}

// Tags: merged from stream and container under lower-cased names, the container's winning.
INSTANTIATE_TEST_SUITE_P(
    Tags, ProbeJsonTest,
    ::testing::Values(
        ProbeCase{"creation_time_from_container",
                  R"({"streams":[{"codec_type":"video","tags":{"creation_time":"2000-02-29T12:00:00Z"}}],
                      "format":{"tags":{"creation_time":"2019-06-01T10:00:00.000000Z"}}})",
                  createdAt(1'559'383'200)},
        ProbeCase{"creation_time_from_stream_in_any_case",
                  R"({"streams":[{"codec_type":"video","tags":{"CREATION_TIME":"2000-02-29T12:00:00Z"}}]})",
                  createdAt(951'825'600)},
        ProbeCase{"creation_time_not_text", R"({"streams":[{"codec_type":"video","tags":{"creation_time":1559383200}}]})",
                  VideoProbe{}},
        ProbeCase{"position_from_location", R"({"streams":[{"codec_type":"video"}],
                      "format":{"tags":{"location":"+48.8577+002.2950+035.000/","location-eng":"+1+2/"}}})",
                  positioned(48.8577, 2.295, 35.0)},
        ProbeCase{"position_from_location_eng", R"({"streams":[{"codec_type":"video"}],
                      "format":{"tags":{"location-eng":"-33.8688+151.2093/"}}})",
                  positioned(-33.8688, 151.2093, std::nullopt)},
        ProbeCase{"quicktime_position_first", R"({"streams":[{"codec_type":"video"}],
                      "format":{"tags":{"location":"+1+2/","com.apple.quicktime.location.ISO6709":"+37.3349-122.0090+015.000/"}}})",
                  positioned(37.3349, -122.009, 15.0)},
        ProbeCase{"position_tag_not_text_hides_the_next", R"({"streams":[{"codec_type":"video"}],
                      "format":{"tags":{"location":5,"location-eng":"+1+2/"}}})",
                  VideoProbe{}},
        ProbeCase{"position_unparsable", R"({"streams":[{"codec_type":"video"}],"format":{"tags":{"location":"+4851.46+00217.70/"}}})",
                  VideoProbe{}},
        ProbeCase{"container_make_wins_over_stream",
                  R"({"streams":[{"codec_type":"video","tags":{"Make":"StreamMaker","model":"S1"}}],
                      "format":{"tags":{"make":"BoxMaker"}}})",
                  camera("BoxMaker", "S1")},
        ProbeCase{"quicktime_keys_win", R"({"streams":[{"codec_type":"video","tags":{"make":"Other"}}],
                      "format":{"tags":{"make":"Other","model":"Other","com.apple.quicktime.make":" Apple ",
                                        "com.apple.quicktime.model":"iPhone 12"}}})",
                  camera("Apple", "iPhone 12")},
        ProbeCase{"blank_quicktime_make_hides_make", R"({"streams":[{"codec_type":"video"}],
                      "format":{"tags":{"make":"Other","com.apple.quicktime.make":"   ","model":"M"}}})",
                  camera(std::nullopt, "M")},
        ProbeCase{"make_not_text", R"({"streams":[{"codec_type":"video"}],"format":{"tags":{"make":42,"model":["x"]}}})",
                  VideoProbe{}},
        ProbeCase{"tags_not_an_object", R"({"streams":[{"codec_type":"video","tags":["make"]}],"format":{"tags":"make"}})",
                  VideoProbe{}}),
    [](const auto& info) { return std::string(info.param.name); });

// Output that describes no video: nothing at all, never a crash.
INSTANTIATE_TEST_SUITE_P(
    NoVideo, ProbeJsonTest,
    ::testing::Values(ProbeCase{"audio_only", R"({"streams":[{"codec_type":"audio","duration":"2.0"}],
                                    "format":{"duration":"2.0","tags":{"make":"Rec"}}})",
                                std::nullopt},
                      ProbeCase{"no_streams", R"({"format":{"duration":"2.0"}})", std::nullopt},
                      ProbeCase{"streams_not_a_list", R"({"streams":{"codec_type":"video"}})", std::nullopt},
                      ProbeCase{"codec_type_not_text", R"({"streams":[{"codec_type":["video"]}]})", std::nullopt},
                      ProbeCase{"top_level_list", R"([{"codec_type":"video"}])", std::nullopt},
                      ProbeCase{"top_level_text", R"("video")", std::nullopt},
                      ProbeCase{"not_json", "Invalid data found when processing input", std::nullopt},
                      ProbeCase{"truncated", R"({"streams":[{"codec_type":"video","width":19)", std::nullopt},
                      ProbeCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A tag can hold any amount of text; reading it must not depend on its length (pattern
// matching that recursed per character used to exhaust the stack at some 44,000 characters).
TEST(LongTagText, IsReadOrRefusedWithoutExhaustingTheStack) {
  // Well above the length at which the stack ran out, so a return to recursion per character would
  // show as a crash here.
  constexpr std::size_t kLength = 200'000;
  const std::string digits(kLength, '7');
  // 1.777... with endless sevens is 1 + 7/9 = 16/9. After 200,000 digits the rest is far below the
  // precision of a double, so the parsed value and the quotient are the same number.
  EXPECT_EQ(parseIso6709("+1." + digits + "+2/"), (Iso6709Position{16.0 / 9.0, 2, std::nullopt}));
  EXPECT_EQ(parseIso6709("+" + digits + "+2/"), std::nullopt);  // beyond any latitude
  // The text after CRS is skipped, not kept, so its length must not change the position.
  EXPECT_EQ(parseIso6709("+1+2CRS" + std::string(kLength, 'x') + "/"), (Iso6709Position{1, 2, std::nullopt}));
  // Trailing blanks are allowed, but the x behind them is not. The reader has to go through the
  // whole run before it can refuse the text.
  EXPECT_EQ(parseIso6709("+1+2/" + std::string(kLength, ' ') + "x"), std::nullopt);
  EXPECT_EQ(parseIso6709(std::string(kLength, '+')), std::nullopt);
  // The fraction is dropped whatever its length, so the result is the plain second.
  EXPECT_EQ(creationTimeFromTag("2019-06-01T10:00:00." + digits + "Z"), 1'559'383'200);
  EXPECT_EQ(creationTimeFromTag(digits), std::nullopt);
  // One zone is allowed; the second Z already makes the text invalid.
  EXPECT_EQ(creationTimeFromTag("2019-06-01T10:00:00" + std::string(kLength, 'Z')), std::nullopt);

  // Leading zeros do not change the number: the altitude is still 35, however many digits are
  // written before it.
  const std::string location = "+48.8577+002.2950+" + std::string(44'000, '0') + "35/";
  const std::string created = "2021-07-04T16:30:00." + std::string(44'000, '0') + "Z";
  // Sends the same kind of long text through the JSON reader, to cover the whole path and not just
  // the two parsers. The raw string pieces end and begin with the JSON quotes that enclose the two
  // inserted values, so those must not contain quotes or backslashes themselves.
  const auto probe = videoProbeFromJson(R"({"streams":[{"codec_type":"video"}],"format":{"tags":{"location":")" +
                                        location + R"(","creation_time":")" + created + R"("}}})");
  VideoProbe expected = positioned(48.8577, 2.295, 35.0);
  expected.creationTime = 1'625'416'200;
  EXPECT_EQ(probe, expected);
}

// Checks the parts together on one realistic output, where the sources compete: two durations, a
// turned picture, tags on both stream and container, and an audio stream that must not disturb the
// result.
TEST(ProbeJson, ReadsAWholePhoneVideo) {
  const auto probe = videoProbeFromJson(R"({
    "streams": [
      {"index": 0, "codec_type": "video", "width": 3840, "height": 2160, "duration": "7.001",
       "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}],
       "tags": {"creation_time": "2021-07-04T16:30:00.000000Z", "handler_name": "Core Media Video"}},
      {"index": 1, "codec_type": "audio", "duration": "7.001"}
    ],
    "format": {"duration": "7.012000", "tags": {
      "com.apple.quicktime.location.ISO6709": "+37.3349-122.0090+015.000/",
      "com.apple.quicktime.make": "Apple", "com.apple.quicktime.model": "iPhone 12 Pro",
      "creation_time": "2021-07-04T16:30:00.000000Z"}}
  })");
  VideoProbe expected;
  // From the container's 7.012 seconds; the streams' 7.001 would give 7001.
  expected.durationMs = 7012;
  // The stored 3840x2160 is turned by -90 degrees, so the sides change places.
  expected.displayWidth = 2160;
  expected.displayHeight = 3840;
  // localCreationTime stays unset in the expectation, because this output has no QuickTime
  // creation date.
  expected.creationTime = 1'625'416'200;
  expected.latitude = 37.3349;
  expected.longitude = -122.009;
  expected.altitude = 15.0;
  expected.make = "Apple";
  expected.model = "iPhone 12 Pro";
  EXPECT_EQ(probe, expected);
}


// ---- QuickTime's local creation date

struct LocalTimeCase {
  const char* name;
  const char* text;
  // First the wall clock, counted in seconds as if it were UTC, then the true instant. The
  // difference between the two is the zone's offset. nullopt when the text names no offset.
  std::optional<LocalCreationTime> expected;
};

// Kept apart from CreationTimeTest because the same texts can have different outcomes: a time
// ending in Z is a good instant but yields no local time.
class LocalCreationTimeTest : public ::testing::TestWithParam<LocalTimeCase> {};

TEST_P(LocalCreationTimeTest, KeepsTheWallClockAndTheInstant) {
  EXPECT_EQ(localCreationTimeFromTag(GetParam().text), GetParam().expected);
}

// The instant is the wall clock minus the offset. For Tokyo 1,730,534,400 - 9 * 3600 =
// 1,730,502,000, for New York 1,730,590,200 + 4 * 3600 = 1,730,604,600, and for the half-hour zone
// 5.5 hours, or 19,800 seconds, are taken off. The offset may be written with or without a colon.
INSTANTIATE_TEST_SUITE_P(
    Texts, LocalCreationTimeTest,
    ::testing::Values(
        // 2024-11-02 08:00 in Tokyo is 2024-11-01 23:00 UTC: the day differs.
        LocalTimeCase{"tokyo_morning", "2024-11-02T08:00:00+0900", LocalCreationTime{1'730'534'400, 1'730'502'000}},
        LocalTimeCase{"new_york_night_with_colon", "2024-11-02T23:30:00-04:00",
                      LocalCreationTime{1'730'590'200, 1'730'604'600}},
        LocalTimeCase{"half_hour_zone", "2024-11-02T00:15:00+0530", LocalCreationTime{1'730'506'500, 1'730'486'700}},
        // "Z" or no zone says nothing of where the clock hung.
        LocalTimeCase{"utc_names_no_offset", "2024-11-02T08:00:00Z", std::nullopt},
        LocalTimeCase{"no_zone", "2024-11-02T08:00:00", std::nullopt},
        LocalTimeCase{"garbage", "soon", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both tags describe one moment, 08:00 at +09:00 and 23:00 UTC the day before. The two fields must
// still differ by nine hours: a local time turned into UTC would lose the day the user saw.
TEST(ProbeJson, ReadsTheLocalCreationDateBesideTheInstant) {
  const auto probe = videoProbeFromJson(R"({
    "streams": [{"codec_type": "video", "width": 64, "height": 64}],
    "format": {"tags": {"com.apple.quicktime.creationdate": "2024-11-02T08:00:00+0900",
                        "creation_time": "2024-11-01T23:00:00.000000Z"}}
  })");
  // Stops the test when there is no probe; the lines below dereference it, which would be
  // undefined on an empty optional.
  ASSERT_TRUE(probe);
  // Comparing an optional with a plain number is false when the optional is empty, so a missing
  // time fails here without a check of its own.
  EXPECT_EQ(probe->localCreationTime, 1'730'534'400);
  EXPECT_EQ(probe->creationTime, 1'730'502'000);
}

// Without a creation_time tag the instant comes from the offset: 23:30 at -04:00 is 03:30 UTC on
// the next day. The tag sits on the stream here and on the container in the test above, so both
// places are covered.
TEST(ProbeJson, TakesTheInstantFromTheLocalCreationDateWhenItIsAlone) {
  const auto probe = videoProbeFromJson(R"({
    "streams": [{"codec_type": "video", "tags": {"com.apple.quicktime.creationdate": "2024-11-02T23:30:00-0400"}}]
  })");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->localCreationTime, 1'730'590'200);
  EXPECT_EQ(probe->creationTime, 1'730'604'600);
}

}  // namespace
}  // namespace zentu
