// SPDX-License-Identifier: GPL-3.0-or-later
// PNG and WebP photos carry their EXIF orientation in the EXIF main directory just as JPEGs
// do; Qt's readers for those formats ignore it. Every measure taken from the pixels (size,
// aspect ratio, thumbnails, perceptual hash) must see the picture upright all the same.

#include "app/services/ingest/libheif_decoder.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/thumbnail_fingerprint.h"
#include "shared/content_fingerprint.h"
#include "support/await_task.h"
#include "image_test_support.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace zentu::testing {
namespace {

// One stored picture and the EXIF orientation it declares. The orientation also picks the upright
// picture that the result is compared with, so a value other than 6 or 8 would need a reference of
// its own.
struct FormatCase {
  const char* file;
  int orientation;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

QByteArray fixture(const char* name) { return ImageFixtures::bytes(QStringLiteral("exif_formats"), QString::fromLatin1(name)); }

QByteArray uprightReference(int orientation) {
  return fixture(orientation == 6 ? "exif_up6.png" : "exif_up8.png");
}

// Pixel for pixel, whatever colour space the files declare.
::testing::AssertionResult samePixels(const QImage& a, const QImage& b) {
  // The sizes must agree first, because the loops below use the bounds of a to index b.
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      // QImage::pixel gives a QRgb whatever the storage format, so two images of different formats
      // still compare by colour.
      if (a.pixel(x, y) != b.pixel(x, y)) return ::testing::AssertionFailure() << "pixel " << x << ", " << y << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ExifOrientationFormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  QTemporaryDir root;
  ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
  // Built from the two members above, so it must stay declared after them. Members go in reverse
  // order, so the service ends before its folder is removed.
  ThumbnailService service{root.filePath(QStringLiteral("thumbnails")), std::make_shared<LibheifHeicDecoder>(), clock};

  std::optional<ThumbnailResult> process(const QByteArray& bytes, QChar hashDigit) {
    // The digit is repeated to the 64 characters of a hash. Each picture within a test is given a
    // digit of its own, so no two of them share a hash.
    return awaitTask(service.processBytes(bytes, QString(64, hashDigit), 0));
  }
};

TEST_P(ExifOrientationFormatTest, TheDecoderReportsTheOrientationOfTheExifMainDirectory) {
  const QByteArray bytes = fixture(GetParam().file);
  EXPECT_EQ(declaredOrientation(bytes), GetParam().orientation);
  const ImageDecodeResult decoded = decodeImage(bytes);
  ASSERT_TRUE(decoded) << decoded.error.toStdString();
  EXPECT_EQ(decoded.image->orientation, GetParam().orientation);
  // The decoder only reports the turn and does not apply it, so the size is still landscape here.
  // ensureUprightOrientation below does the turning.
  EXPECT_EQ(decoded.image->image.size(), QSize(64, 48));  // as stored

  // Made upright, the pixels are exactly those of the picture stored upright.
  const DecodedImage upright = ensureUprightOrientation(*decoded.image);
  const ImageDecodeResult reference = decodeImage(uprightReference(GetParam().orientation));
  ASSERT_TRUE(reference);
  EXPECT_TRUE(samePixels(upright.image, reference.image->image));
}

TEST_P(ExifOrientationFormatTest, ThumbnailsSizesAndHashAreThoseOfTheUprightPicture) {
  const auto result = process(fixture(GetParam().file), u'a');
  ASSERT_TRUE(result.has_value());
  // A quarter turn swaps the sides: 64x48 as stored becomes 48x64, and the aspect ratio 48 / 64 =
  // 0.75.
  EXPECT_EQ(QSize(result->width, result->height), QSize(48, 64));
  EXPECT_DOUBLE_EQ(result->aspectRatio, 0.75);
  const QByteArray display = readAll(result->displayPath);
  EXPECT_TRUE(quartersAre(decodedAsStored(display), uprightQuartersFor(GetParam().orientation)));

  const auto reference = process(uprightReference(GetParam().orientation), u'b');
  ASSERT_TRUE(reference.has_value());
  const auto hash = perceptualHashOfThumbnailJpeg(display);
  const auto uprightHash = perceptualHashOfThumbnailJpeg(readAll(reference->displayPath));
  ASSERT_TRUE(hash && uprightHash);
  EXPECT_EQ(*hash, *uprightHash);
  EXPECT_EQ(result->uploadJpeg, reference->uploadJpeg);

  // The same picture left as stored is another picture to the hash: the check above tells.
  const auto stored = process(fixture("exif_stored.png"), u'c');
  ASSERT_TRUE(stored.has_value());
  const auto storedHash = perceptualHashOfThumbnailJpeg(readAll(stored->displayPath));
  ASSERT_TRUE(storedHash);
  // The control for the equal hashes above: had the turn been skipped, the distance would lie
  // beyond the tolerance and not pass for a near match.
  EXPECT_GT(hammingDistance(*storedHash, *uprightHash), kPerceptualHashTolerance);
}

INSTANTIATE_TEST_SUITE_P(PngAndWebp, ExifOrientationFormatTest,
                         ::testing::Values(FormatCase{"exif_o6.png", 6}, FormatCase{"exif_o8.png", 8},
                                           FormatCase{"exif_o6.webp", 6}, FormatCase{"exif_o8.webp", 8}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "exif_o6.png" becomes "exif_o6_png". The extension stays
                           // because names must be unique and both formats have an o6 file.
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// TEST derives from plain ::testing::Test, so the fixture's members are not available here. The
// parameterised tests register under the PngAndWebp prefix and do not clash with this suite.
TEST(ExifOrientationFormatTest, AFileWithoutExifIsUpright) {
  // 1 is the EXIF value for upright. It is also the answer for bytes that are no picture and for
  // no bytes, so callers get a usable orientation without a separate error case.
  EXPECT_EQ(declaredOrientation(fixture("exif_stored.png")), 1);
  EXPECT_EQ(declaredOrientation(QByteArray("not a picture")), 1);
  EXPECT_EQ(declaredOrientation(QByteArray()), 1);
}

}  // namespace
}  // namespace zentu::testing
