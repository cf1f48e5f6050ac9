// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/capture_kind.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

// Pins how classifyCaptureKind sorts an image into photograph, screenshot, export or unknown from
// its name, format, size, date, camera make, software and comment. Most rows start from picture(),
// and the other helpers wrap it to add one fact apiece, so two rows can differ in a single fact
// and show what it decides. Both tables run through the same parameterized test. Separate tests
// then check isScreenSize directly, and the mapping between kinds and names that the parameterized
// test compares by.
struct Case {
  const char* name;
  CaptureFacts facts;
  CaptureKind expected;
};

// A picture with no camera, no date, no tags: what only its name, format and size say.
CaptureFacts picture(std::string_view fileName, std::string_view extension, long long width, long long height) {
  // Facts not named here keep their defaults. Designated initializers must follow the order in
  // which CaptureFacts declares its fields, so reordering them there breaks the build here.
  return CaptureFacts{.extension = extension, .width = width, .height = height, .fileName = fileName};
}

// Takes the facts by value and returns the changed copy, which lets the helpers nest, as in
// withCamera(dated(picture(...))).
CaptureFacts dated(CaptureFacts facts) {
  facts.hasDateTaken = true;
  return facts;
}

// A camera make alone does not make a photograph: the undated 1920 x 1080 PNG with one is expected
// to be unknown. It does stop that PNG from passing as a screenshot by its size.
CaptureFacts withCamera(CaptureFacts facts) {
  facts.hasCameraMake = true;
  return facts;
}

// The rows want the tool's name matched as a word, not as a prefix: "ksnip 1.10.0" counts with its
// version behind it, while "Shutterstock" must not count as "Shutter".
CaptureFacts withSoftware(CaptureFacts facts, std::string_view software) {
  facts.software = software;
  return facts;
}

// Spaces around the mark are tolerated, as in " Screenshot ", but longer text that merely begins
// with the word, "Screenshot of my desk", is no mark.
CaptureFacts withComment(CaptureFacts facts, std::string_view comment) {
  facts.userComment = comment;
  return facts;
}

// Shared by the RealWorld and Edges tables. A row's name becomes part of its test's name, so it
// must be unique within its table and hold only letters, digits and underscores.
class CaptureKindTest : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureKindTest, Classifies) {
  const Case& c = GetParam();
  // Comparing names makes a failure print words instead of raw enum values. Two kinds sharing one
  // name would go unnoticed here, but the RoundTrip test rules that out.
  EXPECT_EQ(captureKindName(classifyCaptureKind(c.facts)), captureKindName(c.expected)) << c.name;
}

constexpr auto screenshot = CaptureKind::screenshot;
constexpr auto unknown = CaptureKind::unknown;
// The enumerator ends in an underscore because export is a C++ keyword.
constexpr auto exported = CaptureKind::export_;
constexpr auto photograph = CaptureKind::photograph;

// Screen size counts for a PNG but not for a JPEG: image.png at 1366 x 768 is a screenshot,
// wallpaper.jpg at 1920 x 1080 is unknown. Without signs of a screenshot, the date decides:
// diagram.png at 1654 x 2339 is unknown undated and an export once dated. A dated image with a
// short side of 2000 or more becomes a photograph even with no camera, as export_01.png does.
INSTANTIATE_TEST_SUITE_P(
    RealWorld, CaptureKindTest,
    ::testing::Values(
        // The screenshots of the systems people use, as they name and size them.
        Case{"macos", dated(picture("Screenshot 2024-05-03 at 14.22.10.png", "png", 2880, 1800)), screenshot},
        Case{"macos_window", picture("Screenshot 2024-05-03 at 14.22.10.png", "png", 1234, 877), screenshot},
        Case{"macos_before_2019", picture("Screen Shot 2018-11-02 at 09.10.11.png", "png", 2560, 1600), screenshot},
        Case{"macos_german", picture("Bildschirmfoto 2024-05-03 um 14.22.10.png", "png", 1234, 877), screenshot},
        Case{"macos_french", picture("Capture d\u2019\u00e9cran 2024-05-03 \u00e0 14.22.10.png", "png", 1234, 877),
             screenshot},
        Case{"macos_spanish", picture("Captura de pantalla 2024-05-03 a las 14.22.10.png", "png", 1234, 877),
             screenshot},
        Case{"macos_dutch", picture("Schermafbeelding 2024-05-03 om 14.22.10.png", "png", 1234, 877), screenshot},
        Case{"macos_renamed_keeps_its_mark", withComment(picture("notes.png", "png", 1234, 877), "Screenshot"),
             screenshot},
        Case{"android", dated(picture("Screenshot_20240503-142210.png", "png", 1080, 2400)), screenshot},
        Case{"samsung_jpeg", picture("Screenshot_20240503-142210_Chrome.jpg", "jpg", 1080, 2340), screenshot},
        Case{"iphone_marked", dated(withComment(picture("IMG_4103.PNG", "png", 1179, 2556), "Screenshot")), screenshot},
        Case{"iphone_by_size", picture("IMG_4103.PNG", "png", 1179, 2556), screenshot},
        Case{"ipad_marked", withComment(picture("IMG_0042.PNG", "png", 2048, 2732), " Screenshot "), screenshot},
        Case{"windows", dated(picture("Screenshot 2024-05-03 142210.png", "png", 1920, 1080)), screenshot},
        Case{"windows_print_screen", picture("Screenshot (12).png", "png", 3840, 2160), screenshot},
        Case{"gnome", withSoftware(picture("Selection_001.png", "png", 943, 611), "gnome-screenshot"), screenshot},
        Case{"spectacle", withSoftware(picture("a.png", "png", 943, 611), "Spectacle"), screenshot},
        Case{"flameshot", withSoftware(picture("2024-05-03_14-22.png", "png", 943, 611), "Flameshot"), screenshot},
        Case{"ksnip", withSoftware(picture("a.png", "png", 943, 611), "ksnip 1.10.0"), screenshot},
        Case{"shutter", withSoftware(picture("Window_001.png", "png", 943, 611), "Shutter"), screenshot},
        Case{"xfce", withSoftware(picture("a.png", "png", 943, 611), "xfce4-screenshooter"), screenshot},
        Case{"laptop_clipboard_paste", picture("image.png", "png", 1366, 768), screenshot},
        // Messenger images: resized photos without tags, named by the app that saved them.
        Case{"whatsapp", picture("IMG-20240312-WA0007.jpg", "jpg", 1600, 1200), unknown},
        Case{"whatsapp_wide", picture("IMG-20240312-WA0008.jpg", "jpg", 1600, 900), unknown},
        Case{"whatsapp_ios", picture("PHOTO-2024-03-12-14-22-10.jpg", "jpg", 1200, 1600), unknown},
        Case{"signal", picture("signal-2024-03-12-142210.jpg", "jpg", 1280, 960), unknown},
        Case{"telegram", picture("photo_2024-03-12_14-22-10.jpg", "jpg", 1280, 720), unknown},
        Case{"telegram_dated", dated(picture("photo_2024-03-12_14-22-10.jpg", "jpg", 1280, 720)), exported},
        // Exports and downloads.
        Case{"diagram", picture("diagram.png", "png", 1654, 2339), unknown},
        Case{"diagram_dated", dated(picture("diagram.png", "png", 1654, 2339)), exported},
        Case{"chart", dated(picture("chart.png", "png", 1200, 800)), exported},
        Case{"download", picture("download.jpg", "jpg", 800, 600), unknown},
        Case{"wallpaper_jpeg", picture("wallpaper.jpg", "jpg", 1920, 1080), unknown},
        Case{"large_export", dated(picture("export_01.png", "png", 3000, 2000)), photograph},
        Case{"editor_software", withSoftware(picture("a.png", "png", 943, 611), "Adobe Photoshop 25.0"), unknown},
        Case{"not_shutter", withSoftware(picture("a.jpg", "jpg", 943, 611), "Shutterstock"), unknown},
        Case{"other_comment", withComment(picture("a.png", "png", 943, 611), "Screenshot of my desk"), unknown},
        // Cameras.
        Case{"camera", withCamera(dated(picture("IMG_0001.JPG", "jpg", 4032, 3024))), photograph},
        Case{"camera_png_of_screen_size", withCamera(picture("DSC_0001.png", "png", 1920, 1080)), unknown},
        Case{"camera_small_dated", withCamera(dated(picture("DSC_0001.jpg", "jpg", 1600, 1200))), exported}),
    [](const auto& info) { return std::string(info.param.name); });

// The short side splits dated images at 2000 inclusive: 1999 x 3000 is an export, 2000 x 2000 a
// photograph. A zero, negative or missing side gives unknown even with a date, yet a screenshot's
// file name is enough with no size at all. The extension may be in capitals but must come without
// its dot.
INSTANTIATE_TEST_SUITE_P(
    Edges, CaptureKindTest,
    ::testing::Values(
        Case{"upper_case_extension", picture("a", "PNG", 1170, 2532), screenshot},
        Case{"dotted_extension", picture("a", ".png", 1170, 2532), unknown},
        Case{"missing_extension", CaptureFacts{.width = 1170, .height = 2532}, unknown},
        Case{"short_side_1999_is_small", dated(picture("a", "heic", 1999, 3000)), exported},
        Case{"short_side_2000_is_large", dated(picture("a", "heic", 2000, 2000)), photograph},
        Case{"zero_width", dated(picture("a", "png", 0, 600)), unknown},
        Case{"negative_height", dated(picture("a", "png", 800, -1)), unknown},
        Case{"missing_width", dated(CaptureFacts{.extension = "png", .height = 600}), unknown},
        Case{"named_without_size", CaptureFacts{.fileName = "Screenshot_20240503-142210.png"}, screenshot},
        Case{"hd_video_with_time", dated(picture("VID_1.mp4", "mp4", 1920, 1080)), exported},
        Case{"uhd_video_with_time", dated(picture("VID_1.mp4", "mp4", 3840, 2160)), photograph}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenSize, PhonesAndMonitorsInEitherOrientation) {
  // The first pair spells out its type because the bare braces after it give the compiler nothing
  // to deduce from.
  for (auto [w, h] : {std::pair{1080LL, 2400LL}, {2400, 1080}, {1170, 2532}, {1179, 2556}, {750, 1334}, {640, 1136},
                      {1440, 3200}, {1080, 1920}, {1920, 1080}, {1366, 768}, {1280, 720}, {2560, 1440}, {3840, 2160},
                      {1440, 900}, {2880, 1800}, {1920, 1200}, {3440, 1440}}) {
    EXPECT_TRUE(isScreenSize(w, h)) << w << 'x' << h;
  }
  // Photo shapes (4:3, 3:2, 4:5, square), paper, a phone's shape at no phone's width, tablets.
  for (auto [w, h] : {std::pair{800LL, 600LL}, {1600, 1200}, {1280, 960}, {1024, 768}, {3000, 2000}, {1080, 1350},
                      {1080, 1080}, {1654, 2339}, {1000, 2000}, {1080, 2700}, {2048, 2732}, {1200, 675}, {0, 0}}) {
    // Neither shape nor width is enough alone: 1200 x 675 is 16:9 like 1920 x 1080 and still
    // fails, and 1080 x 2700 has a phone's width but, at 2.5 to 1, is longer than the accepted
    // 1080 x 2400.
    EXPECT_FALSE(isScreenSize(w, h)) << w << 'x' << h;
  }
}

TEST(CaptureKindNames, RoundTrip) {
  // The kinds are listed by hand, so a new one is not covered until it is added here.
  for (auto kind : {CaptureKind::photograph, CaptureKind::screenshot, CaptureKind::export_, CaptureKind::unknown}) {
    EXPECT_EQ(captureKindFromName(captureKindName(kind)), kind);
  }
  EXPECT_EQ(captureKindName(CaptureKind::export_), "export");
  // Lookup is case-sensitive, and a name it does not know gives nullopt rather than falling back
  // to unknown.
  EXPECT_EQ(captureKindFromName("Photograph"), std::nullopt);
}

}  // namespace
}  // namespace zentu
