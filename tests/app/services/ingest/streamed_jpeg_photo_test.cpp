// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG photos read a few rows at a time, reduced in the decoder's inverse transform when they are
// large, must store the measures and thumbnails the whole decoded picture would (within rounding),
// for every kind of JPEG and every orientation, and must hand anything they do not take back to
// the whole-picture decoder.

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

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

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

// How far the measures of a picture decoded reduced may lie from the whole picture's. The
// decoder's reduction is close to a box average but not one: the blur score moves by a few
// percent, and the dominant colours of plain areas by a few channel values. Those of a noisy
// picture, whose clusters weigh nearly the same, come in another order and with other centres at
// the least change of its pixels (the whole picture's own list does so too): they are not
// compared.
constexpr double kBlurTolerance = 0.1;
constexpr int kColourTolerance = 8;

// The dominant colours of a list as dominantColorsJson writes it ("#rrggbb" in a JSON array).
std::vector<QColor> coloursOf(const QString& json) {
  std::vector<QColor> colours;
  for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array()) colours.emplace_back(value.toString());
  return colours;
}

// The largest channel difference of two lists of colours, colour by colour; lists of different
// lengths differ by 255.
int colourDifference(const QString& a, const QString& b) {
  const std::vector<QColor> x = coloursOf(a);
  const std::vector<QColor> y = coloursOf(b);
  if (x.size() != y.size() || x.empty()) return 255;
  int most = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    most = std::max({most, std::abs(x[i].red() - y[i].red()), std::abs(x[i].green() - y[i].green()),
                     std::abs(x[i].blue() - y[i].blue())});
  }
  return most;
}

bool isNoisy(const char* group) {
  return std::string_view(group) == "jpegs" || std::string_view(group) == "large_jpegs";
}

void expectMeasuresOfTheWhole(double blurScore, const QString& colours, const QImage& whole, bool noisy) {
  const double wholeBlur = ThumbnailService::laplacianVariance(whole);
  EXPECT_NEAR(blurScore, wholeBlur, kBlurTolerance * wholeBlur);
  if (noisy) return;
  EXPECT_LE(colourDifference(colours, ThumbnailService::dominantColorsJson(whole)), kColourTolerance)
      << colours.toStdString() << " against " << ThumbnailService::dominantColorsJson(whole).toStdString();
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
  expectMeasuresOfTheWhole(photo.blurScore, photo.dominantColorsJson, whole, isNoisy(c.group));

  // The preview is the upright picture reduced by the decoder (by 1, 2, 4 or 8, as far as it
  // stays at least as large as asked) and then box-averaged by a whole factor; the thumbnails
  // made from it differ from those made from the whole picture only by rounding.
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
                      // Reduced by 2 in the decoder (1800 x 1220), every kind and turn.
                      JpegCase{"large_jpegs", "large_s444.jpg", 900, 610}, JpegCase{"large_jpegs", "large_s420.jpg", 900, 610},
                      JpegCase{"large_jpegs", "large_s420_o3.jpg", 900, 610},
                      JpegCase{"large_jpegs", "large_s420_o6.jpg", 610, 900},
                      JpegCase{"large_jpegs", "large_s420_o8.jpg", 610, 900},
                      JpegCase{"large_jpegs", "large_gray.jpg", 900, 610},
                      JpegCase{"large_jpegs", "large_progressive.jpg", 900, 610},
                      // Reduced by 4 in the decoder (4000 x 3000 and 6000 x 4000, stored, then
                      // turned): by 8 their long side would fall below 800.
                      JpegCase{"wide", "wide.jpg", 1000, 750}, JpegCase{"wide", "wide_o6.jpg", 750, 1000},
                      JpegCase{"photo", "photo_o6.jpg", 1000, 1500}),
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

// Whatever way a picture is decoded (reduced in the decoder, whole, or from HEIC), the service
// stores the whole upright picture's size and measures, and a display thumbnail that differs
// from the whole picture's shrunk only by rounding.
TEST(StreamedJpegServiceTest, TheServiceStoresWhatTheWholePictureMeasuresAndShows) {
  QTemporaryDir root;
  const ManualClock clock(0);
  const auto heic = std::make_shared<LibheifHeicDecoder>();
  const ThumbnailService service(root.filePath(QStringLiteral("thumbnails")), heic, clock);
  const QString hash(64, u'c');
  const struct {
    const char* group;
    const char* file;
  } cases[] = {{"jpegs", "s420_o6.jpg"},        {"jpegs", "cmyk.jpg"},         {"large_jpegs", "large_s420_o6.jpg"},
               {"large_jpegs", "large_progressive.jpg"}, {"wide", "wide_o6.jpg"},    {"photo", "photo_o6.jpg"},
               {"formats", "pic.png"},            {"heic", "o6.heic"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + "/" + c.file);
    const QByteArray bytes = ImageFixtures::bytes(QString::fromLatin1(c.group), QString::fromLatin1(c.file));
    const std::optional<QByteArray> readable = isHeicBytes(bytes) ? heic->decodeToJpeg(bytes) : bytes;
    ASSERT_TRUE(readable.has_value());
    const QImage whole = uprightWhole(*readable);
    ASSERT_FALSE(whole.isNull());
    const std::optional<ThumbnailResult> result = awaitTask(service.processBytes(bytes, hash));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(QSize(result->width, result->height), whole.size());
    expectMeasuresOfTheWhole(result->blurScore, result->dominantColors, whole, isNoisy(c.group));
    QFile display(result->displayPath);
    ASSERT_TRUE(display.open(QIODevice::ReadOnly));
    const QImage shown = decodedAsStored(display.readAll());
    const QImage reference = decodedAsStored(ThumbnailService::encodeDisplayJpeg(whole));
    ASSERT_EQ(shown.size(), reference.size());
    EXPECT_LT(meanDifference(shown, reference), 2.0);
  }
}

}  // namespace
}  // namespace zentu::testing
