// JPEG photos read a few rows at a time must store the same measures as the whole decoded
// picture would, for every kind of JPEG and every orientation, and must hand anything they do
// not take back to the whole-picture decoder.

#include "app/services/ingest/libheif_decoder.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/jpeg_row_decoder.h"
#include "app/services/ingest/streamed_jpeg_photo.h"
#include "shared/image_geometry.h"
#include "support/await_task.h"
#include "image_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zentu::testing {
namespace {

constexpr int kPreviewLongSide = 2 * ThumbnailService::kDisplayLongSide;
constexpr int kPreviewShortSide = 2 * ThumbnailService::kUploadSide;

// The whole decoded picture, turned upright, as the thumbnails were made from before.
QImage uprightWhole(const QByteArray& bytes) {
  ImageDecodeResult decoded = decodeImage(bytes);
  if (!decoded) return {};
  return ensureUprightOrientation(std::move(*decoded.image)).image;
}

// Mean absolute difference per channel value of two RGBA images of one size.
double meanDifference(const QImage& a, const QImage& b) {
  const QImage x = asRgba(a);
  const QImage y = asRgba(b);
  double total = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < x.width() * 4; ++i) total += std::abs(p[i] - q[i]);
  }
  return total / (static_cast<double>(x.width()) * x.height() * 4);
}

struct JpegCase {
  const char* group;
  const char* file;
  int previewWidth, previewHeight;  // upright
};

class StreamedJpegTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(StreamedJpegTest, MeasuresEqualThoseOfTheWholeUprightPicture) {
  const JpegCase& c = GetParam();
  const QByteArray bytes = ImageFixtures::bytes(QString::fromLatin1(c.group), QString::fromLatin1(c.file));
  const QImage whole = uprightWhole(bytes);
  ASSERT_FALSE(whole.isNull());

  const StreamedJpegResult streamed =
      readJpegPhotoStreamed(bytes, declaredOrientation(bytes), kPreviewLongSide, kPreviewShortSide, kMaxDecodePixels);
  ASSERT_TRUE(streamed.photo.has_value()) << streamed.error.toStdString();
  const StreamedJpegPhoto& photo = *streamed.photo;
  EXPECT_EQ(QSize(photo.width, photo.height), whole.size());
  EXPECT_EQ(photo.blurScore, ThumbnailService::laplacianVariance(whole));
  EXPECT_EQ(photo.dominantColorsJson, ThumbnailService::dominantColorsJson(whole));

  // The preview is the upright picture box-averaged by a whole factor; the thumbnails made from
  // it differ from those made from the whole picture only by rounding.
  ASSERT_EQ(photo.preview.size(), QSize(c.previewWidth, c.previewHeight));
  EXPECT_EQ(photo.preview.format(), QImage::Format_RGBA8888);
  const QImage reference = toQImage(boxResize(rgbaView(whole), c.previewWidth, c.previewHeight));
  EXPECT_LT(meanDifference(photo.preview, reference), 1.0);
  const QImage displayFromPreview = decodedAsStored(ThumbnailService::encodeDisplayJpeg(photo.preview));
  const QImage displayFromWhole = decodedAsStored(ThumbnailService::encodeDisplayJpeg(whole));
  ASSERT_EQ(displayFromPreview.size(), displayFromWhole.size());
  EXPECT_LT(meanDifference(displayFromPreview, displayFromWhole), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StreamedJpegTest,
    ::testing::Values(JpegCase{"jpegs", "s444.jpg", 900, 610}, JpegCase{"jpegs", "s422.jpg", 900, 610},
                      JpegCase{"jpegs", "s420.jpg", 900, 610}, JpegCase{"jpegs", "s420_o3.jpg", 900, 610},
                      JpegCase{"jpegs", "s420_o6.jpg", 610, 900}, JpegCase{"jpegs", "s420_o7.jpg", 610, 900},
                      JpegCase{"jpegs", "gray.jpg", 900, 610}, JpegCase{"jpegs", "progressive.jpg", 900, 610},
                      JpegCase{"jpegs", "odd_size.jpg", 1001, 3}, JpegCase{"orientations", "o5.jpg", 48, 64},
                      JpegCase{"orientations", "o8.jpg", 48, 64},
                      // Reduced by 5 (4000 / 800) and by 7 (6000 / 800, stored 6000 x 4000 to
                      // 857 x 571, then turned).
                      JpegCase{"wide", "wide.jpg", 800, 600}, JpegCase{"wide", "wide_o6.jpg", 600, 800},
                      JpegCase{"photo", "photo_o6.jpg", 571, 857}),
    [](const auto& info) {
      std::string name = std::string(info.param.group) + "_" + info.param.file;
      for (char& ch : name) {
        if (ch == '.') ch = '_';
      }
      return name;
    });

TEST(StreamedJpegRefusalTest, LeavesWhatItDoesNotTakeToTheWholePictureDecoder) {
  const struct {
    const char* group;
    const char* file;
  } cases[] = {{"jpegs", "cmyk.jpg"},     // a colour model not read row by row
               {"odd", "truncated.jpg"},  // damaged data
               {"odd", "tiny.jpg"},       // no header
               {"odd", "garbage.jpg"},    // not a JPEG
               {"formats", "png_named.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QByteArray bytes = ImageFixtures::bytes(QString::fromLatin1(c.group), QString::fromLatin1(c.file));
    const StreamedJpegResult streamed =
        readJpegPhotoStreamed(bytes, declaredOrientation(bytes), kPreviewLongSide, kPreviewShortSide, kMaxDecodePixels);
    EXPECT_FALSE(streamed.photo.has_value());
    EXPECT_FALSE(streamed.error.isEmpty());
  }

  const QByteArray large = ImageFixtures::bytes(QStringLiteral("jpegs"), QStringLiteral("s420.jpg"));
  const StreamedJpegResult refused = readJpegPhotoStreamed(large, 1, kPreviewLongSide, kPreviewShortSide, 900 * 610 - 1);
  EXPECT_FALSE(refused.photo.has_value());
  EXPECT_TRUE(refused.error.contains(QStringLiteral("too large"))) << refused.error.toStdString();
}

TEST(StreamedJpegRefusalTest, DamagedRowsAreReportedNotHandedOnAsComplete) {
  const QByteArray truncated = ImageFixtures::bytes(QStringLiteral("odd"), QStringLiteral("truncated.jpg"));
  JpegRowDecoder decoder(truncated);
  ASSERT_TRUE(decoder.isOpen()) << decoder.error().toStdString();
  int rows = 0;
  EXPECT_FALSE(decoder.readRows([&rows](int, const std::uint8_t*) { ++rows; }));
  EXPECT_FALSE(decoder.error().isEmpty());
}

TEST(StreamedJpegServiceTest, TheServiceStoresWhatTheWholePictureMeasuresAndFallsBackForCmyk) {
  QTemporaryDir root;
  const ManualClock clock(0);
  const ThumbnailService service(root.filePath(QStringLiteral("thumbnails")), std::make_shared<LibheifHeicDecoder>(),
                                 clock);
  const QString hash(64, u'c');
  for (const char* file : {"s420_o6.jpg", "cmyk.jpg"}) {
    SCOPED_TRACE(file);
    const QByteArray bytes = ImageFixtures::bytes(QStringLiteral("jpegs"), QString::fromLatin1(file));
    const QImage whole = uprightWhole(bytes);
    const std::optional<ThumbnailResult> result = awaitTask(service.processBytes(bytes, hash));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(QSize(result->width, result->height), whole.size());
    EXPECT_EQ(result->blurScore, ThumbnailService::laplacianVariance(whole));
    EXPECT_EQ(result->dominantColors, ThumbnailService::dominantColorsJson(whole));
    QFile display(result->displayPath);
    ASSERT_TRUE(display.open(QIODevice::ReadOnly));
    const auto [width, height] = sizeForLongSide(whole.width(), whole.height(), ThumbnailService::kDisplayLongSide);
    EXPECT_EQ(decodedAsStored(display.readAll()).size(), QSize(width, height));
  }
}

}  // namespace
}  // namespace zentu::testing
