#include "shared/capture_kind.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

struct Case {
  const char* name;
  std::optional<std::string_view> extension;
  bool hasMake;
  bool hasDate;
  std::optional<long long> width;
  std::optional<long long> height;
  CaptureKind expected;
};

class CaptureKindTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureKindTest, Classifies) {
  const Case& c = GetParam();
  EXPECT_EQ(classifyCaptureKind(c.extension, c.hasMake, c.hasDate, c.width, c.height), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CaptureKindTest,
    ::testing::Values(
        Case{"camera_jpeg_with_date", "jpg", true, true, 4032, 3024, CaptureKind::photograph},
        Case{"camera_jpeg_without_date", "jpg", true, false, 4032, 3024, CaptureKind::unknown},
        Case{"phone_png_screen", "png", false, false, 1170, 2532, CaptureKind::screenshot},
        Case{"phone_png_screen_with_date", "png", false, true, 1170, 2532, CaptureKind::screenshot},
        Case{"small_jpeg_make_and_date", "jpg", true, true, 1600, 1200, CaptureKind::export_},
        Case{"small_jpeg_make_no_date", "jpg", true, false, 1600, 1200, CaptureKind::unknown},
        Case{"short_side_1999_is_small", "heic", false, true, 1999, 3000, CaptureKind::export_},
        Case{"short_side_2000_is_large", "heic", false, true, 2000, 2000, CaptureKind::photograph},
        Case{"upper_case_extension", "PNG", false, false, 800, 600, CaptureKind::screenshot},
        Case{"jpeg_spelling", "jpeg", false, false, 800, 600, CaptureKind::screenshot},
        Case{"dotted_extension_not_in_set", ".png", false, false, 800, 600, CaptureKind::unknown},
        Case{"missing_extension", std::nullopt, false, false, 800, 600, CaptureKind::unknown},
        Case{"small_heic_no_date", "heic", false, false, 800, 600, CaptureKind::unknown},
        Case{"small_webp_no_date", "webp", false, false, 800, 600, CaptureKind::unknown},
        Case{"zero_width", "png", false, true, 0, 600, CaptureKind::unknown},
        Case{"negative_height", "png", false, true, 800, -1, CaptureKind::unknown},
        Case{"missing_width", "png", false, true, std::nullopt, 600, CaptureKind::unknown},
        Case{"missing_height", "jpg", true, true, 4000, std::nullopt, CaptureKind::unknown},
        Case{"hd_video_with_time", "mp4", false, true, 1920, 1080, CaptureKind::export_},
        Case{"uhd_video_with_time", "mp4", false, true, 3840, 2160, CaptureKind::photograph},
        Case{"blank_make_counts", "jpg", true, false, 800, 600, CaptureKind::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureKindNames, RoundTrip) {
  for (auto kind : {CaptureKind::photograph, CaptureKind::screenshot, CaptureKind::export_, CaptureKind::unknown}) {
    EXPECT_EQ(captureKindFromName(captureKindName(kind)), kind);
  }
  EXPECT_EQ(captureKindName(CaptureKind::export_), "export");
  EXPECT_EQ(captureKindFromName("Photograph"), std::nullopt);
}

}  // namespace
}  // namespace zentu
