// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding by content, the decode-size guard, orientation and JPEG encoding, on files made by
// the fixture script.

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "image_test_support.h"

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// Hands picture bytes to decodeImage and checks what comes back: RGBA8888 pixels with the stored
// orientation beside them, or a false result with a reason in its error. Decoding and turning are
// separate steps, so the orientation tests expect the size as stored first and the upright size
// only after ensureUprightOrientation. Fixture bytes come from ImageFixtures, while other pictures
// are painted in memory. The JPEG encoder is checked by its marker segments and by decoding its
// output again.
struct ImageFormatCase {
  // Becomes the gtest case name, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char* name;
  const char* group;
  const char* file;
};

class DecodeFormatTest : public ::testing::TestWithParam<ImageFormatCase> {};

TEST_P(DecodeFormatTest, RecognisesThePictureByItsBytes) {
  // Only bytes are passed, never the file name, so the extension of png_named.jpg can neither help
  // nor mislead the decoder.
  const ImageDecodeResult result = decodeImage(ImageFixtures::bytes(GetParam().group, GetParam().file));
  // Must be an ASSERT: the lines below dereference result.image, which a failed decode does not
  // provide.
  ASSERT_TRUE(result) << result.error.toStdString();
  const QImage& image = result.image->image;
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(image.size(), QSize(100, 50));
  EXPECT_EQ(result.image->orientation, 1);
  // One sample near each side: a mirrored picture or swapped red and blue channels would exchange
  // these two colours.
  EXPECT_TRUE(near(image.pixelColor(10, 25), kRed, 8));
  EXPECT_TRUE(near(image.pixelColor(90, 25), kBlue, 8));
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormatTest,
                         ::testing::Values(ImageFormatCase{"png", "formats", "pic.png"}, ImageFormatCase{"webp", "formats", "pic.webp"},
                                           ImageFormatCase{"bmp", "formats", "pic.bmp"}, ImageFormatCase{"tiff", "formats", "pic.tif"},
                                           ImageFormatCase{"png_named_jpg", "formats", "png_named.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadInputCase {
  const char* name;
  const char* file;
  const char* reasonPart;
};

class DecodeBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(DecodeBadInputTest, GivesAReasonInsteadOfAPicture) {
  const ImageDecodeResult result = decodeImage(ImageFixtures::bytes(QStringLiteral("odd"), GetParam().file));
  EXPECT_FALSE(result);
  // The expected word tells how far decoding got. Eleven RIFF bytes are one short of the twelve
  // that a RIFF/WEBP signature takes, so they fail on the format, while the three JPEG bytes fail
  // in decoding.
  EXPECT_TRUE(result.error.contains(QLatin1String(GetParam().reasonPart))) << result.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeBadInputTest,
                         ::testing::Values(BadInputCase{"empty", "empty.jpg", "empty"},
                                           BadInputCase{"three_jpeg_bytes", "tiny.jpg", "decode"},
                                           BadInputCase{"eleven_riff_bytes", "riff.webp", "format"},
                                           BadInputCase{"text", "garbage.jpg", "format"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTest, ATruncatedJpegNeverCrashes) {
  // libjpeg fills the missing rows of a cut file; either outcome must be well-formed.
  const ImageDecodeResult result = decodeImage(ImageFixtures::bytes(QStringLiteral("odd"), QStringLiteral("truncated.jpg")));
  if (result) {
    // A picture with missing rows must still have its full size, not just the rows that arrived.
    EXPECT_EQ(result.image->image.size(), QSize(400, 300));
  } else {
    EXPECT_FALSE(result.error.isEmpty());
  }
}

TEST(DecodeTest, AnOversizedPictureIsRefusedFromItsHeader) {
  const ImageDecodeResult result = decodeImage(ImageFixtures::bytes(QStringLiteral("huge"), QStringLiteral("huge.png")));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error.contains(QStringLiteral("too large"))) << result.error.toStdString();
  // The message must name the dimensions. At 4 bytes a pixel, this picture would take 1.6 GB once
  // decoded.
  EXPECT_TRUE(result.error.contains(QStringLiteral("20000x20000"))) << result.error.toStdString();
  // The limit is the caller's to set: the same picture measured against a smaller limit.
  const ImageDecodeResult small = decodeImage(encoded(solid(40, 30, kRed), "png"), 1199);
  // 40 x 30 is 1200 pixels, so a limit of 1199 refuses it and 1200 accepts it: the limit itself is
  // still allowed.
  EXPECT_FALSE(small);
  EXPECT_TRUE(decodeImage(encoded(solid(40, 30, kRed), "png"), 1200));
}

TEST(DecodeTest, PhotosAboveQtsDefaultAllocationLimitStillDecode) {
  // 8200 x 8200 = 67 megapixels: just above the 256 MB Qt allows by default, below our limit.
  const QImage big = solid(8200, 8200, QColor(10, 20, 30));
  // At 4 bytes a pixel this is 268,960,000 bytes, against 268,435,456 in 256 MB. No limit is
  // passed, so the default one is tested.
  const ImageDecodeResult result = decodeImage(encoded(big, "jpeg"));
  ASSERT_TRUE(result) << result.error.toStdString();
  EXPECT_EQ(result.image->image.size(), QSize(8200, 8200));
}

class OrientationFixtureTest : public ::testing::TestWithParam<int> {};

TEST_P(OrientationFixtureTest, IsBakedIntoThePixels) {
  const int orientation = GetParam();
  const ImageDecodeResult result =
      decodeImage(ImageFixtures::bytes(QStringLiteral("orientations"), QStringLiteral("o%1.jpg").arg(orientation)));
  ASSERT_TRUE(result) << result.error.toStdString();
  EXPECT_EQ(result.image->orientation, orientation);
  EXPECT_EQ(result.image->image.size(), QSize(64, 48));  // as stored

  const DecodedImage upright = ensureUprightOrientation(*result.image);
  // Once the pixels are turned the value must read 1, or code that relies on it would turn the
  // picture again.
  EXPECT_EQ(upright.orientation, 1);
  EXPECT_EQ(upright.image.format(), QImage::Format_RGBA8888);
  // Orientations 5 to 8 swap the axes, so 64 x 48 becomes 48 x 64; 2 to 4 only mirror or half-turn
  // and keep the size.
  EXPECT_EQ(upright.image.size(), orientation >= 5 ? QSize(48, 64) : QSize(64, 48));
  EXPECT_TRUE(quartersAre(upright.image, uprightQuartersFor(orientation)));
}

// Range leaves out its end value, so this runs 1 to 8.
INSTANTIATE_TEST_SUITE_P(Exif, OrientationFixtureTest, ::testing::Range(1, 9),
                         [](const auto& info) { return "orientation_" + std::to_string(info.param); });

TEST(OrientationTest, OutOfRangeValuesLeaveThePixelsAlone) {
  // All eight pixels differ in colour, so any turn or mirroring would break the equality below.
  const QImage image = asRgba(paint(4, 2, [](int x, int y) { return QColor(x * 60, y * 100, 0); }));
  for (int orientation : {0, 1, 9, -3}) {
    EXPECT_EQ(applyExifOrientation(image, orientation), image) << orientation;
  }
}

TEST(OrientationTest, QuarterTurnsAreClockwiseAndReducedModuloFour) {
  // A 2 x 1 picture, red then blue: one clockwise turn puts red on top.
  const QImage pair = asRgba(paint(2, 1, [](int x, int) { return x == 0 ? kRed : kBlue; }));
  struct Case {
    int turns;
    QSize size;
    QColor first;  // the pixel at (0, 0)
  };
  for (const Case& c : {Case{0, {2, 1}, kRed}, Case{1, {1, 2}, kRed}, Case{2, {2, 1}, kBlue}, Case{3, {1, 2}, kBlue},
                        Case{4, {2, 1}, kRed}, Case{5, {1, 2}, kRed}, Case{-1, {1, 2}, kBlue}}) {
    // Five turns equal one, and -1 equals 3. The negative case matters because -1 % 4 is -1 in
    // C++, not 3.
    const QImage turned = turnClockwise(pair, c.turns);
    EXPECT_EQ(turned.size(), c.size) << c.turns;
    EXPECT_EQ(turned.pixelColor(0, 0), c.first) << c.turns;
  }
}

TEST(EncodeJpegTest, WritesBaselineJpegWithoutExifOrComments) {
  QImage image = asRgba(paint(64, 48, [](int x, int y) { return QColor(x * 4, y * 5, 128); }));
  // Qt can write an image's text entries into a JPEG as comments, so this note would show up in
  // the bytes if it were passed on.
  image.setText(QStringLiteral("Description"), QStringLiteral("private note"));
  const QByteArray jpeg = encodeJpeg(image, 85);
  const JpegSegments segments = jpegSegments(jpeg);
  EXPECT_TRUE(segments.valid);
  EXPECT_TRUE(segments.baseline);
  EXPECT_FALSE(segments.progressive);
  EXPECT_FALSE(segments.hasExifApp1);
  EXPECT_FALSE(jpeg.contains("private note"));
  const QImage back = decodedAsStored(jpeg);
  EXPECT_EQ(back.size(), QSize(64, 48));
  // The painted colour at (20, 20) is 20 * 4, 20 * 5, 128; the tolerance of 12 allows for lossy
  // compression.
  EXPECT_TRUE(near(back.pixelColor(20, 20), QColor(80, 100, 128), 12));
  // Quality changes the size of the file.
  EXPECT_LT(encodeJpeg(image, 20).size(), encodeJpeg(image, 95).size());
  EXPECT_TRUE(encodeJpeg(QImage(), 85).isEmpty());
}

}  // namespace
}  // namespace zentu::testing
