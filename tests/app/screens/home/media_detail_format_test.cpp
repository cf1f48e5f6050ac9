// SPDX-License-Identifier: GPL-3.0-or-later
// The detail panel's texts: file names, sizes, numbers, times and the metadata rows.

#include "app/screens/home/media_detail_format.h"
#include "support/qt_printers.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace zentu::media_detail {
namespace {

// Dates are pinned to a zone two hours ahead of UTC, whatever the machine's zone.
const QTimeZone kZone = QTimeZone(2 * 3600);
// 2024-07-14 16:05:30 UTC
constexpr qint64 kJuly14 = 1720973130;

TEST(MediaDetailFormatTest, Basename) {
  EXPECT_EQ(basename(QStringLiteral("C:\\Photos\\2024\\beach.jpg")), QStringLiteral("beach.jpg"));
  EXPECT_EQ(basename(QStringLiteral("/home/ana/Pictures/dog.heic")), QStringLiteral("dog.heic"));
  EXPECT_EQ(basename(QStringLiteral("/home/ana\\mixed/last.png")), QStringLiteral("last.png"));
  EXPECT_EQ(basename(QStringLiteral("beach.jpg")), QStringLiteral("beach.jpg"));
  EXPECT_EQ(basename(QStringLiteral("/photos/")), QString());
}

TEST(MediaDetailFormatTest, HumanFileSize) {
  const std::vector<std::pair<qint64, QString>> cases = {
      {0, QStringLiteral("0 B")},
      {1023, QStringLiteral("1023 B")},
      {1024, QStringLiteral("1.0 KB")},
      {1536, QStringLiteral("1.5 KB")},
      {1048575, QStringLiteral("1024.0 KB")},
      {1048576, QStringLiteral("1.0 MB")},
      {5 * 1048576 + 104858, QStringLiteral("5.1 MB")},
      {1073741824, QStringLiteral("1.00 GB")},
      {3LL * 1073741824 + 536870912, QStringLiteral("3.50 GB")},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(humanFileSize(bytes), text) << bytes;
}

TEST(MediaDetailFormatTest, TrimZero) {
  const std::vector<std::pair<double, QString>> cases = {
      {2.8, QStringLiteral("2.8")}, {4.0, QStringLiteral("4")},     {1.25, QStringLiteral("1.25")},
      {50.0, QStringLiteral("50")}, {1.8, QStringLiteral("1.8")},   {0.5, QStringLiteral("0.5")},
      {10.0, QStringLiteral("10")}, {2.999, QStringLiteral("3")},   {24.0, QStringLiteral("24")},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(trimZero(value), text) << value;
}

TEST(MediaDetailFormatTest, MinutesAndSeconds) {
  const std::vector<std::pair<qint64, QString>> cases = {
      {0, QStringLiteral("0:00")},           {999, QStringLiteral("0:00")},
      {9'000, QStringLiteral("0:09")},       {125'000, QStringLiteral("2:05")},
      {3'725'000, QStringLiteral("62:05")},  {599'999, QStringLiteral("9:59")},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(formatMmSs(ms), text) << ms;
}

TEST(MediaDetailFormatTest, DateTimeIsWrittenInTheGivenZone) {
  EXPECT_EQ(formatDateTime(kJuly14, kZone), QStringLiteral("2024-07-14 18:05"));
  EXPECT_EQ(formatDateTime(kJuly14, QTimeZone::utc()), QStringLiteral("2024-07-14 16:05"));
  // Across midnight in the zone.
  EXPECT_EQ(formatDateTime(1704149940, kZone), QStringLiteral("2024-01-02 00:59"));
}

struct CameraCase {
  std::optional<QString> make, model, lens;
  std::optional<QString> expected;
};

TEST(MediaDetailFormatTest, Camera) {
  const std::vector<CameraCase> cases = {
      {QStringLiteral("Canon"), QStringLiteral("Canon EOS R5"), {}, QStringLiteral("Canon EOS R5")},
      {QStringLiteral("SONY"), QStringLiteral("ILCE-7M3"), {}, QStringLiteral("SONY ILCE-7M3")},
      {QStringLiteral("NIKON CORPORATION"), QStringLiteral("nikon corporation Z 6"), {},
       QStringLiteral("nikon corporation Z 6")},
      {QStringLiteral("Canon"), QStringLiteral("Canon EOS R5"), QStringLiteral(" RF24-105mm F4 L "),
       QStringLiteral("Canon EOS R5 · RF24-105mm F4 L")},
      {{}, QStringLiteral(" Pixel 8 "), {}, QStringLiteral("Pixel 8")},
      {QStringLiteral("  "), QStringLiteral("Pixel 8"), {}, QStringLiteral("Pixel 8")},
      {QStringLiteral("Fujifilm"), {}, {}, QStringLiteral("Fujifilm")},
      {QStringLiteral("Fujifilm"), QStringLiteral(""), QStringLiteral("XF35mm"), QStringLiteral("Fujifilm · XF35mm")},
      {{}, {}, QStringLiteral("XF35mm"), QStringLiteral("XF35mm")},
      {{}, {}, {}, std::nullopt},
      {QStringLiteral(" "), QStringLiteral(""), QStringLiteral(""), std::nullopt},
  };
  for (const CameraCase& c : cases) {
    PhotoMetadata metadata;
    metadata.cameraMake = c.make;
    metadata.cameraModel = c.model;
    metadata.lensModel = c.lens;
    EXPECT_EQ(composeCamera(metadata), c.expected) << c.make.value_or("-").toStdString() << " / "
                                                   << c.model.value_or("-").toStdString();
  }
}

TEST(MediaDetailFormatTest, CameraSettings) {
  PhotoMetadata metadata;
  EXPECT_EQ(composeCameraSettings(metadata), std::nullopt);
  metadata.aperture = 2.8;
  metadata.focalLength = 50.0;
  metadata.iso = 100;
  metadata.shutterSpeed = QStringLiteral("1/250");
  EXPECT_EQ(composeCameraSettings(metadata), QStringLiteral("ISO 100 · f/2.8 · 1/250s · 50mm"));
  metadata.shutterSpeed = QStringLiteral("2s");
  EXPECT_EQ(composeCameraSettings(metadata), QStringLiteral("ISO 100 · f/2.8 · 2s · 50mm"));
  metadata.shutterSpeed = QStringLiteral("  ");
  metadata.iso.reset();
  EXPECT_EQ(composeCameraSettings(metadata), QStringLiteral("f/2.8 · 50mm"));
}

TEST(MediaDetailFormatTest, LocationAndDimensions) {
  PhotoMetadata metadata;
  metadata.latitude = 48.858370;
  EXPECT_EQ(composeLocation(metadata), std::nullopt);  // one coordinate alone is not a place
  metadata.longitude = 2.2945;
  EXPECT_EQ(composeLocation(metadata), QStringLiteral("48.85837, 2.29450"));
  metadata.altitude = 35.6;
  EXPECT_EQ(composeLocation(metadata), QStringLiteral("48.85837, 2.29450 · 36m"));

  PhotoMetadata sized;
  EXPECT_EQ(composeDimensions(sized), std::nullopt);
  sized.originalWidth = 4000;
  EXPECT_EQ(composeDimensions(sized), std::nullopt);  // a width alone says nothing
  sized.originalHeight = 3000;
  sized.fileSize = 1536;
  sized.fileExtension = QStringLiteral("heic");
  EXPECT_EQ(composeDimensions(sized), QStringLiteral("4000 × 3000 · 1.5 KB · HEIC"));
}

TEST(MediaDetailFormatTest, DetailRowsInOrderWithTheFileTimeStandingInForTheCaptureTime) {
  MediaItem item;
  item.filePath = QStringLiteral("/p/a.jpg");
  item.indexedAt = kJuly14 + 3600;
  item.metadata.fileCreatedAt = kJuly14;
  item.metadata.fileModifiedAt = kJuly14 + 60;
  item.metadata.cameraModel = QStringLiteral("Pixel 8");
  item.metadata.iso = 50;
  item.metadata.fileSize = 100;
  const std::vector<DetailRow> expected = {
      {QStringLiteral("Date taken"), QStringLiteral("2024-07-14 18:05")},
      {QStringLiteral("Camera"), QStringLiteral("Pixel 8")},
      {QStringLiteral("Settings"), QStringLiteral("ISO 50")},
      {QStringLiteral("Dimensions"), QStringLiteral("100 B")},
      {QStringLiteral("Indexed"), QStringLiteral("2024-07-14 19:05")},
  };
  EXPECT_EQ(composeDetailRows(item, kZone), expected);

  // A capture time reads as written, wherever the computer is; the file's time then stays aside.
  item.metadata.dateTaken = kJuly14;
  EXPECT_EQ(composeDetailRows(item, kZone).front(), (DetailRow{QStringLiteral("Date taken"), QStringLiteral("2024-07-14 16:05")}));

  MediaItem bare;
  bare.indexedAt = kJuly14;
  EXPECT_EQ(composeDetailRows(bare, kZone),
            (std::vector<DetailRow>{{QStringLiteral("Indexed"), QStringLiteral("2024-07-14 18:05")}}));
}

TEST(MediaDetailFormatTest, PlaceTextAndWhereItsRowGoes) {
  struct Case {
    const char* name;
    std::optional<QString> displayName;
    std::optional<QString> country;
    const char* expected;
  };
  for (const Case& c : {Case{"Lisbon", std::nullopt, QStringLiteral("Portugal"), "Lisbon, Portugal"},
                        Case{"Lisbon", QStringLiteral("Lisboa"), QStringLiteral("Portugal"), "Lisboa"},
                        Case{"Lisbon", QStringLiteral("  "), std::nullopt, "Lisbon"},
                        Case{"Singapore", std::nullopt, QStringLiteral("Singapore"), "Singapore"},
                        Case{" Porto ", std::nullopt, QStringLiteral(""), "Porto"}}) {
    LocationRecord place;
    place.name = QString::fromUtf8(c.name);
    place.displayName = c.displayName;
    place.country = c.country;
    EXPECT_EQ(placeText(place), QString::fromUtf8(c.expected)) << c.name;
  }

  const DetailRow place{QStringLiteral("Place"), QStringLiteral("Lisbon")};
  const DetailRow location{QStringLiteral("Location"), QStringLiteral("1, 2")};
  const DetailRow dimensions{QStringLiteral("Dimensions"), QStringLiteral("100 B")};
  const DetailRow date{QStringLiteral("Date taken"), QStringLiteral("2024-07-14 18:05")};
  const DetailRow indexed{QStringLiteral("Indexed"), QStringLiteral("2024-07-14 18:05")};
  EXPECT_EQ(withPlace({date, location, dimensions, indexed}, QStringLiteral("Lisbon")),
            (std::vector<DetailRow>{date, place, location, dimensions, indexed}));
  EXPECT_EQ(withPlace({date, dimensions, indexed}, QStringLiteral("Lisbon")),
            (std::vector<DetailRow>{date, place, dimensions, indexed}));
  EXPECT_EQ(withPlace({indexed}, QStringLiteral("Lisbon")), (std::vector<DetailRow>{place, indexed}));
  EXPECT_EQ(withPlace({date, indexed}, std::nullopt), (std::vector<DetailRow>{date, indexed}));
  // A handed-over photo's devices, which its tile once showed, close the rows.
  const DetailRow devices{QStringLiteral("Devices"), QStringLiteral("On this device and your iPhone")};
  EXPECT_EQ(withDevices({date, indexed}, QStringLiteral("On this device and your iPhone")),
            (std::vector<DetailRow>{date, indexed, devices}));
  EXPECT_EQ(withDevices({date, indexed}, std::nullopt), (std::vector<DetailRow>{date, indexed}));
  EXPECT_EQ(withDevices({date}, QString()), std::vector<DetailRow>{date});
}

TEST(MediaDetailFormatTest, TitleAndSegmentCount) {
  MediaItem item;
  item.filePath = QStringLiteral("C:\\Photos\\2024\\beach.jpg");
  item.mediaType = QStringLiteral("image");
  EXPECT_EQ(panelTitle(item), QStringLiteral("beach.jpg"));
  item.source = QStringLiteral("photokit");
  EXPECT_EQ(panelTitle(item), QStringLiteral("Photo"));
  item.mediaType = QStringLiteral("video");
  EXPECT_EQ(panelTitle(item), QStringLiteral("Video"));
  EXPECT_EQ(panelFileLine(item), std::nullopt);

  // A dated item is titled by its day, and its place when known; the file name goes under it.
  // The camera's time reads as its own wall clock, whatever the computer's zone.
  MediaItem dated;
  dated.filePath = QStringLiteral("/home/ana/Pictures/IMG_0179.jpg");
  dated.mediaType = QStringLiteral("image");
  dated.metadata.dateTaken = QDateTime(QDate(2024, 12, 22), QTime(23, 59), QTimeZone::utc()).toSecsSinceEpoch();
  const QTimeZone tokyo(9 * 3600);
  EXPECT_EQ(panelTitle(dated, std::nullopt, tokyo), QStringLiteral("Dec 22, 2024"));
  EXPECT_EQ(panelTitle(dated, QStringLiteral("Lisbon, Portugal"), tokyo), QStringLiteral("Dec 22, 2024 \u00b7 Lisbon, Portugal"));
  EXPECT_EQ(panelFileLine(dated, tokyo), QStringLiteral("IMG_0179.jpg"));
  // Without a camera time, the file's own time, on the computer's clock.
  dated.metadata.dateTaken.reset();
  dated.metadata.fileModifiedAt = QDateTime(QDate(2024, 12, 22), QTime(23, 0), QTimeZone::utc()).toSecsSinceEpoch();
  EXPECT_EQ(panelTitle(dated, std::nullopt, tokyo), QStringLiteral("Dec 23, 2024"));

  EXPECT_EQ(segmentCountText(1), QStringLiteral("(1 segment)"));
  EXPECT_EQ(segmentCountText(2), QStringLiteral("(2 segments)"));
  EXPECT_EQ(segmentCountText(0), QStringLiteral("(0 segments)"));
}

}  // namespace
}  // namespace zentu::media_detail
