// SPDX-License-Identifier: GPL-3.0-or-later
// The EXIF reader: tag names by directory, value kinds, and silence on bad input.

#include "app/services/ingest/exif_reader.h"

#include "app/services/ingest/scan_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace zentu::testing {
namespace {


// Returning ExifValue lets ratios and integers stand together in the value lists below.
ExifValue exifRatio(qint64 n, qint64 d) { return ExifRatio{n, d}; }
// The parameter type turns a literal such as 6 into a qint64 before the variant is built, so the
// integer alternative is chosen without doubt.
ExifValue exifInteger(qint64 v) { return v; }

TEST(ExifReaderTest, NamesTagsByDirectoryAndKeepsValueKinds) {
  REQUIRE_SCAN_FIXTURES();
  const ExifTags tags = readExifFile(fixturePath(QStringLiteral("full_south.jpg")));

  // One tag and what it must hold. An empty value list is compared too: the size check below then
  // demands that the tag carries no values, as is the case for text tags. Only a null printable
  // form skips its check.
  struct Expected {
    const char* name;
    const char* printable;  // null: not compared
    std::vector<ExifValue> values;
  };
  // The spaces around TestMake are deliberate: the printable form must come back untrimmed. Tags
  // such as FNumber leave the printable form out and are checked by their ratio alone.
  const Expected expected[] = {
      {"Image Make", "  TestMake  ", {}},
      {"Image Model", "TestMake TM-1", {}},
      {"Image Orientation", "6", {exifInteger(6)}},
      {"Image DateTime", "2022:01:01 00:00:00", {}},
      {"EXIF DateTimeOriginal", "2021:07:04 18:30:00", {}},
      {"EXIF LensModel", "Lens 50mm", {}},
      {"EXIF ExposureTime", "1/60", {exifRatio(1, 60)}},
      {"EXIF FNumber", nullptr, {exifRatio(28, 10)}},
      {"EXIF FocalLength", nullptr, {exifRatio(50, 1)}},
      {"EXIF ISOSpeedRatings", "200", {exifInteger(200)}},
      {"EXIF Flash", "25", {exifInteger(25)}},
      {"GPS GPSLatitudeRef", "S", {}},
      {"GPS GPSLatitude", nullptr, {exifRatio(52, 1), exifRatio(30, 1), exifRatio(0, 1)}},
      {"GPS GPSLongitudeRef", "E", {}},
      {"GPS GPSAltitudeRef", "1", {exifInteger(1)}},
      {"GPS GPSAltitude", nullptr, {exifRatio(120, 1)}},
  };
  for (const Expected& e : expected) {
    const auto it = tags.constFind(QString::fromLatin1(e.name));
    // Fatal, because the iterator is dereferenced in the lines that follow.
    ASSERT_NE(it, tags.constEnd()) << e.name;
    if (e.printable) EXPECT_EQ(it->printable, QString::fromLatin1(e.printable)) << e.name;
    // exiftool may write a ratio with another denominator; compare values as fractions.
    ASSERT_EQ(it->values.size(), e.values.size()) << e.name;
    for (size_t i = 0; i < e.values.size(); ++i) {
      // The index tells which alternative the variant holds, so an integer 50 does not pass for
      // the ratio 50/1. It also makes the std::get below certain to succeed.
      ASSERT_EQ(it->values[i].index(), e.values[i].index()) << e.name;
      if (const auto* want = std::get_if<ExifRatio>(&e.values[i])) {
        const ExifRatio got = std::get<ExifRatio>(it->values[i]);
        // Cross-multiplied, so no division or rounding comes in. For 28/10 read as 14/5, both
        // sides are 14 * 10 = 28 * 5 = 140. An expected 0/1 accepts a zero numerator over another
        // denominator.
        EXPECT_EQ(got.numerator * want->denominator, want->numerator * got.denominator) << e.name;
      } else {
        EXPECT_EQ(it->values[i], e.values[i]) << e.name;
      }
    }
  }
  // Undefined-kind tags carry no values.
  ASSERT_TRUE(tags.contains(QStringLiteral("EXIF ExifVersion")));
  // The tag must be present and yet hold no values, which is why its presence is asserted first:
  // value() on a missing key would give an empty entry as well.
  EXPECT_TRUE(tags.value(QStringLiteral("EXIF ExifVersion")).values.empty());
}

TEST(ExifReaderTest, ReadsFilesAndBytesOfEveryPhotoFormatAlike) {
  REQUIRE_SCAN_FIXTURES();
  for (const char* name : {"full_south.jpg", "photo.heic", "plain.png", "plain.tif", "plain.webp", "shot_gnome.png",
                           "shot_macos.png", "shot_iphone.png"}) {
    const QString path = fixturePath(QString::fromLatin1(name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares the whole tag maps from both entry points. Two empty maps would match as well, so
    // the checks after the loop pin down real tags of the HEIC file.
    EXPECT_EQ(readExifFile(path), readExifBytes(file.readAll())) << name;
  }
  // HEIC keeps the EXIF block of the photo it was made from.
  const ExifTags heic = readExifFile(fixturePath(QStringLiteral("photo.heic")));
  EXPECT_EQ(heic.value(QStringLiteral("EXIF DateTimeOriginal")).printable, QStringLiteral("2021:07:04 18:30:00"));
  EXPECT_EQ(heic.value(QStringLiteral("Image Orientation")).values, std::vector<ExifValue>{exifInteger(6)});
}

// Where screenshot tools leave their mark: a PNG text, XMP, and EXIF of PNG and JPEG files.
TEST(ExifReaderTest, ReadsTheTagsThatScreenshotToolsWrite) {
  REQUIRE_SCAN_FIXTURES();
  struct Expected {
    const char* file;
    const char* tag;
    const char* printable;
  };
  for (const Expected& e : {Expected{"shot_gnome.png", "PNG Software", "gnome-screenshot"},
                            Expected{"shot_macos.png", "XMP UserComment", "Screenshot"},
                            Expected{"shot_iphone.png", "EXIF UserComment", "Screenshot"},
                            Expected{"shot_ksnip.jpg", "Image Software", "ksnip 1.10.0"}}) {
    const ExifTags tags = readExifFile(fixturePath(QString::fromLatin1(e.file)));
    // value() returns a default entry when the tag is missing, so a lost tag shows up as a text
    // mismatch with the file's name and the loop goes on to the next file.
    EXPECT_EQ(tags.value(QString::fromLatin1(e.tag)).printable, QString::fromLatin1(e.printable)) << e.file;
  }
  // The counterpart to the first case: a PNG without that text must not get an empty tag of the
  // same name.
  EXPECT_FALSE(readExifFile(fixturePath(QStringLiteral("plain.png"))).contains(QStringLiteral("PNG Software")));
}

TEST(ExifReaderTest, BadInputGivesNoTags) {
  REQUIRE_SCAN_FIXTURES();
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
  // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait for a
  // writer without end, so the reader has to turn the path down or open it without blocking.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  // Besides damaged and mislabelled files, the list holds a path that does not exist, a directory
  // and the pipe. They share one outcome, an empty map and no exception.
  for (const QString& path : {fixturePath(QStringLiteral("no_exif.jpg")), fixturePath(QStringLiteral("empty.jpg")),
                              fixturePath(QStringLiteral("tiny.jpg")), fixturePath(QStringLiteral("text_named.jpg")),
                              fixturePath(QStringLiteral("riff11.webp")), dir.filePath(QStringLiteral("missing.jpg")),
                              dir.path(), fifo}) {
    EXPECT_TRUE(readExifFile(path).isEmpty()) << path.toStdString();
  }
  EXPECT_TRUE(readExifBytes({}).isEmpty());
  // 5000 bytes of 0xFF get past any check for empty input, so here it is the content that has to
  // be rejected.
  EXPECT_TRUE(readExifBytes(QByteArray(5000, '\xFF')).isEmpty());
}

TEST(ExifReaderTest, TruncatedFilesNeverFail) {
  REQUIRE_SCAN_FIXTURES();
  QFile file(fixturePath(QStringLiteral("full_south.jpg")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  // Every cut through the EXIF block parses to some subset of the tags, or to none.
  const ExifTags full = readExifBytes(whole);
  // Cuts at 0, 7, 14 and so on up to 896 when the file is long enough. The minimum keeps the
  // length within the file, which first() requires.
  for (qsizetype length = 0; length < std::min<qsizetype>(whole.size(), 900); length += 7) {
    const ExifTags part = readExifBytes(whole.first(length));
    for (auto it = part.constBegin(); it != part.constEnd(); ++it) {
      // Only the names are compared. A cut may lose tags, but it must not make up one that the
      // whole file does not have.
      EXPECT_TRUE(full.contains(it.key())) << length << ' ' << it.key().toStdString();
    }
  }
}

// Photo, GPSInfo and Iop are renamed to EXIF, GPS and Interoperability, while Image and Thumbnail
// keep their names. Group and tag are joined by one space, the form of the keys looked up in the
// tests above.
TEST(ExifTagNameTest, RenamesExiv2Groups) {
  EXPECT_EQ(exifTagName(QStringLiteral("Image"), QStringLiteral("Make")), QStringLiteral("Image Make"));
  EXPECT_EQ(exifTagName(QStringLiteral("Photo"), QStringLiteral("DateTimeOriginal")), QStringLiteral("EXIF DateTimeOriginal"));
  EXPECT_EQ(exifTagName(QStringLiteral("GPSInfo"), QStringLiteral("GPSLatitude")), QStringLiteral("GPS GPSLatitude"));
  EXPECT_EQ(exifTagName(QStringLiteral("Iop"), QStringLiteral("InteroperabilityIndex")),
            QStringLiteral("Interoperability InteroperabilityIndex"));
  EXPECT_EQ(exifTagName(QStringLiteral("Thumbnail"), QStringLiteral("Compression")), QStringLiteral("Thumbnail Compression"));
}

}  // namespace
}  // namespace zentu::testing
