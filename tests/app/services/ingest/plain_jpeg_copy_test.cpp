// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/plain_jpeg_copy.h"

#include "image_test_support.h"

#include <gtest/gtest.h>

namespace zentu {
namespace {

using testing::ImageFixtures;
using testing::decodedAsStored;

QByteArray smallJpeg(const char* name) { return ImageFixtures::bytes(QStringLiteral("small_jpegs"), QString::fromLatin1(name)); }

// The markers of every segment before the first scan.
std::vector<int> markersBeforeScan(const QByteArray& jpeg) {
  std::vector<int> markers;
  // Starts past the two-byte start marker, which carries no length field.
  qsizetype at = 2;
  // Four bytes must remain, the marker and its length, so a cut header ends the walk instead of
  // being read past. A byte other than 0xFF where a marker should stand ends it too.
  while (at + 4 <= jpeg.size() && static_cast<quint8>(jpeg[at]) == 0xFF) {
    const int marker = static_cast<quint8>(jpeg[at + 1]);
    markers.push_back(marker);
    // The scan marker itself is listed, but coded data without a length follows its header, so the
    // walk can't go on.
    if (marker == 0xDA) break;
    // The length is big-endian and counts its own two bytes but not the marker: FF E0 00 10 at 2
    // leads to 2 + 2 + 16 = 20.
    at += 2 + ((static_cast<quint8>(jpeg[at + 2]) << 8) | static_cast<quint8>(jpeg[at + 3]));
  }
  return markers;
}

struct KeptCase {
  const char* file;
};

class PlainJpegCopyKept : public ::testing::TestWithParam<KeptCase> {};

// The copy decodes to exactly the source's pixels and carries none of its metadata, whatever
// metadata the source had.
TEST_P(PlainJpegCopyKept, KeepsThePixelsAndDropsEveryMetadataSegment) {
  const QByteArray source = smallJpeg(GetParam().file);
  const std::optional<QByteArray> copy = plainJpegCopy(source);
  ASSERT_TRUE(copy.has_value());

  const QImage original = decodedAsStored(source);
  const QImage copied = decodedAsStored(*copy);
  // Two null images would compare equal below.
  ASSERT_FALSE(copied.isNull());
  // QImage equality also looks at the format, so both go to one format first.
  EXPECT_EQ(copied.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));

  EXPECT_TRUE(copy->endsWith(QByteArray("\xFF\xD9", 2)));
  EXPECT_LE(copy->size(), source.size());
  for (const int marker : markersBeforeScan(*copy)) {
    // 0xE0 (JFIF) and 0xEE (Adobe) are let through, since they tell a decoder how to read the
    // colours.
    const bool metadata = (marker >= 0xE1 && marker <= 0xED) || marker == 0xEF || marker == 0xFE;
    EXPECT_FALSE(metadata) << "segment 0x" << std::hex << marker;
  }
  // Searches all the bytes, so it also finds text behind the scan, where the marker walk doesn't
  // reach.
  for (const char* secret : {"TestMake", "private title", "private comment", "private trailer", "Exif"}) {
    EXPECT_FALSE(copy->contains(secret)) << secret;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlainJpegCopyKept,
                         ::testing::Values(KeptCase{"small_plain.jpg"}, KeptCase{"small_tagged.jpg"},
                                           KeptCase{"small_trailer.jpg"}, KeptCase{"small_o6.jpg"},
                                           KeptCase{"small_gray.jpg"}));

TEST(PlainJpegCopy, KeepsTheJfifSegmentThatTellsHowToReadTheColours) {
  const std::vector<int> markers = markersBeforeScan(*plainJpegCopy(smallJpeg("small_tagged.jpg")));
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(markers.front(), 0xE0);
}

TEST(PlainJpegCopy, GivesNoneForOtherCodingsAndBrokenBytes) {
  // The uncut file is copied in the suite above, so the cuts below are refused for what they lack.
  const QByteArray plain = smallJpeg("small_plain.jpg");
  const QByteArray cmyk = ImageFixtures::bytes(QStringLiteral("jpegs"), QStringLiteral("cmyk.jpg"));
  const QByteArray png = ImageFixtures::bytes(QStringLiteral("formats"), QStringLiteral("pic.png"));
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"progressive", smallJpeg("small_progressive.jpg")},
      {"CMYK", cmyk},
      {"cut before its end marker", plain.left(plain.size() - 2)},
      {"cut in its coded data", plain.left(plain.size() / 2)},
      {"cut in its headers", plain.left(40)},
      {"a PNG", png},
      {"empty", QByteArray()},
      {"a start marker alone", QByteArray("\xFF\xD8", 2)},
      {"an end marker without a picture", QByteArray("\xFF\xD8\xFF\xD9", 4)},
  };
  for (const auto& c : cases) EXPECT_FALSE(plainJpegCopy(c.bytes).has_value()) << c.what;
}

}  // namespace
}  // namespace zentu
