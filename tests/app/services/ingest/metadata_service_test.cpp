// SPDX-License-Identifier: GPL-3.0-or-later
// Photo metadata: how each EXIF tag becomes a field, and what real files give.

#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/video_metadata_reader.h"

#include "scan_fixtures.h"
#include "support/await_task.h"
#include "support/checked_file_of.h"
#include "support/process_zone.h"

#include <QDateTime>
#include <QTimeZone>

#include <sys/stat.h>

#include <cmath>

namespace zentu::testing {
namespace {

// Passes both numbers on as given, so tests can build zero denominators and fractions that still
// need reducing.
ExifValue ratio(qint64 n, qint64 d) { return ExifRatio{n, d}; }
ExifValue integer(qint64 v) { return v; }
// The printable text is empty unless given, so a result from such a tag has to come from its
// values.
ExifTag tag(std::vector<ExifValue> values, const char* printable = "") {
  return ExifTag{QString::fromUtf8(printable), std::move(values)};
}
// The opposite of tag(): text without values, for parsers that read the text and for checking that
// the others ignore it.
ExifTag text(const char* printable) { return ExifTag{QString::fromUtf8(printable), {}}; }

// Builds expected times in UTC, so they don't depend on the zone of the computer running the
// tests.
qint64 utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

// ---- dates

struct DateCase {
  const char* name;
  // Nullopt stands for a tag that is absent from the file, as opposed to one with unusable text.
  std::optional<QString> text;
  std::optional<qint64> expected;
};

class ExifDateTest : public ::testing::TestWithParam<DateCase> {};

// The pieces are found by position, so the separators may differ: the first 19 characters of the
// ISO form hold the same pieces as the EXIF form, and what follows is ignored. The year is checked
// twice: as written, so 0000:13:01 is refused although it would carry into year 1, and after
// carrying, so 0001:00:15 is refused because it lands in year 0.
TEST_P(ExifDateTest, IsReadAsUtcFromFixedPositions) {
  EXPECT_EQ(MetadataService::_parseExifDateTime(GetParam().text), GetParam().expected);
}

// The text needs 19 characters, and each piece must be digits alone, without blanks or a sign.
// Carrying works in both directions: month 13 of 2020 is January 2021, month 0 of 2021 is December
// 2020, day 0 of March 2021 is 28 February, and 30 February 2020 is 1 March because that year has
// a 29th.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExifDateTest,
    ::testing::Values(
        DateCase{"exif_form", QStringLiteral("2021:07:04 18:30:00"), utc(2021, 7, 4, 18, 30, 0)},
        DateCase{"iso_form_offset_ignored", QStringLiteral("2023-05-01T12:34:56+02:00"), utc(2023, 5, 1, 12, 34, 56)},
        DateCase{"fraction_ignored", QStringLiteral("2023:05:01 12:34:56.123"), utc(2023, 5, 1, 12, 34, 56)},
        DateCase{"eighteen_characters", QStringLiteral("2023:05:01 12:34:5"), std::nullopt},
        DateCase{"blanks_and_colons", QStringLiteral("    :  :     :  :  "), std::nullopt},
        DateCase{"letter_in_month", QStringLiteral("2021:0a:04 18:30:00"), std::nullopt},
        DateCase{"signed_piece", QStringLiteral("2021:+7:04 18:30:00"), std::nullopt},
        DateCase{"missing", std::nullopt, std::nullopt},
        // Unknown dates written as zeros would otherwise land in year -1.
        DateCase{"all_zero", QStringLiteral("0000:00:00 00:00:00"), std::nullopt},
        DateCase{"year_zero", QStringLiteral("0000:06:15 12:00:00"), std::nullopt},
        // Out-of-range pieces carry over like a calendar.
        DateCase{"month_thirteen", QStringLiteral("2020:13:01 00:00:00"), utc(2021, 1, 1)},
        DateCase{"month_zero", QStringLiteral("2021:00:10 00:00:00"), utc(2020, 12, 10)},
        DateCase{"day_zero", QStringLiteral("2021:03:00 00:00:00"), utc(2021, 2, 28)},
        DateCase{"leap_day_overflow", QStringLiteral("2020:02:30 00:00:00"), utc(2020, 3, 1)},
        DateCase{"hour_twenty_four", QStringLiteral("2021:12:31 24:00:00"), utc(2022, 1, 1)},
        DateCase{"second_sixty", QStringLiteral("2016:12:31 23:59:60"), utc(2017, 1, 1)},
        DateCase{"before_the_epoch", QStringLiteral("1969:12:31 23:59:59"), -1},
        DateCase{"year_one", QStringLiteral("0001:01:01 00:00:00"), -62'135'596'800}),
    [](const auto& info) { return std::string(info.param.name); });

// A date carried out of the years 1 to 9999 is missing, like year 0: before, it landed in
// year 0 or past 9999, outside what calendars and stored date texts hold.
INSTANTIATE_TEST_SUITE_P(
    YearRange, ExifDateTest,
    ::testing::Values(
        DateCase{"last_second_of_9999", QStringLiteral("9999:12:31 23:59:59"), 253'402'300'799},
        DateCase{"carried_into_10000_by_the_second", QStringLiteral("9999:12:31 23:59:60"), std::nullopt},
        DateCase{"carried_into_10000_by_the_month", QStringLiteral("9999:13:01 00:00:00"), std::nullopt},
        DateCase{"carried_far_past_9999", QStringLiteral("9999:99:99 99:99:99"), std::nullopt},
        DateCase{"carried_back_into_year_zero_by_the_month", QStringLiteral("0001:00:15 00:00:00"), std::nullopt},
        DateCase{"carried_back_into_year_zero_by_the_day", QStringLiteral("0001:01:00 00:00:00"), std::nullopt},
        DateCase{"first_month_of_year_one_by_carry", QStringLiteral("0000:13:01 00:00:00"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- positions

struct GpsCase {
  const char* name;
  // Nullopt here, as for the reference, is handed to the parser as a null pointer, meaning the tag
  // is absent.
  std::optional<ExifTag> value;
  std::optional<ExifTag> reference;
  // The reference letter that leaves the coordinate positive: N for latitudes, E for longitudes.
  char positive;
  std::optional<double> expected;
};

class GpsCoordinateTest : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsCoordinateTest, AddsDegreesMinutesAndSecondsWithTheReferenceSign) {
  const GpsCase& c = GetParam();
  const auto result = MetadataService::_parseGpsCoordinate(c.value ? &*c.value : nullptr, QChar::fromLatin1(c.positive),
                                                           c.reference ? &*c.reference : nullptr);
  // Stops the test when just one side has a value, so the dereference below never meets an empty
  // result.
  ASSERT_EQ(result.has_value(), c.expected.has_value());
  // Sixtieths have no exact binary form, so the sum is compared within a tiny tolerance.
  if (c.expected) EXPECT_NEAR(*result, *c.expected, 1e-12);
}

// 52 degrees and 30 minutes, which is 52.5; the sign in each case comes from the reference alone.
const ExifTag kLat = tag({ratio(52, 1), ratio(30, 1), ratio(0, 1)});

// The reference is compared without regard to case or surrounding blanks. An empty reference does
// not match the positive letter and gives -52.5, while an absent one gives no coordinate at all.
// All three values are required, and one zero denominator spoils the whole coordinate, even when
// it sits in the minutes.
INSTANTIATE_TEST_SUITE_P(
    Coordinates, GpsCoordinateTest,
    ::testing::Values(GpsCase{"south", kLat, text("S"), 'N', -52.5}, GpsCase{"north_lower_case", kLat, text("n"), 'N', 52.5},
                      GpsCase{"north_with_blanks", kLat, text(" N "), 'N', 52.5},
                      GpsCase{"empty_reference", kLat, text(""), 'N', -52.5},
                      GpsCase{"east", tag({ratio(13, 1), ratio(24, 1), ratio(36, 10)}), text("E"), 'E', 13.401},
                      GpsCase{"west", tag({ratio(2, 1), ratio(17, 1), ratio(42, 1)}), text("W"), 'E', -(2 + 17 / 60.0 + 42 / 3600.0)},
                      GpsCase{"integer_values", tag({integer(10), integer(30), integer(0)}), text("N"), 'N', 10.5},
                      GpsCase{"two_values", tag({ratio(52, 1), ratio(30, 1)}), text("N"), 'N', std::nullopt},
                      GpsCase{"zero_denominator", tag({ratio(52, 1), ratio(30, 0), ratio(0, 1)}), text("N"), 'N', std::nullopt},
                      GpsCase{"no_reference", kLat, std::nullopt, 'N', std::nullopt},
                      GpsCase{"no_value", std::nullopt, text("N"), 'N', std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored altitude is a plain height, and the sign comes from the reference: 120 with reference
// 1 becomes -120.
TEST(GpsAltitudeTest, ReferenceOneMeansBelowSeaLevel) {
  const ExifTag altitude = tag({ratio(120, 1)});
  const ExifTag below = tag({integer(1)}, "1");
  const ExifTag above = tag({integer(0)}, "0");
  // The wording says below sea level but there are no values. The height stays positive, which
  // shows that the text is not consulted.
  const ExifTag noValues = text("Below Sea Level");
  const ExifTag zeroDenominator = tag({ratio(120, 0)});
  EXPECT_EQ(MetadataService::_parseGpsAltitude(&below, &altitude), -120.0);
  EXPECT_EQ(MetadataService::_parseGpsAltitude(&above, &altitude), 120.0);
  // An absent reference counts as above sea level, unlike latitude and longitude, where a missing
  // reference drops the coordinate.
  EXPECT_EQ(MetadataService::_parseGpsAltitude(nullptr, &altitude), 120.0);
  EXPECT_EQ(MetadataService::_parseGpsAltitude(&noValues, &altitude), 120.0);
  // A reference cannot stand alone: without a usable height the result is none, not zero.
  EXPECT_EQ(MetadataService::_parseGpsAltitude(&below, &zeroDenominator), std::nullopt);
  EXPECT_EQ(MetadataService::_parseGpsAltitude(&below, nullptr), std::nullopt);
}

// ---- exposure, flash, numbers, text

struct ShutterCase {
  const char* name;
  std::optional<ExifTag> tag;
  std::optional<QString> expected;
};

class ShutterSpeedTest : public ::testing::TestWithParam<ShutterCase> {};

// The fraction is reduced and a denominator of 1 is dropped: 10/600 becomes 1/60, 2/1 becomes 2,
// and 3/10 stays as it is.
TEST_P(ShutterSpeedTest, IsWrittenAsAFractionOfASecond) {
  const ShutterCase& c = GetParam();
  EXPECT_EQ(MetadataService::_formatShutterSpeed(c.tag ? &*c.tag : nullptr), c.expected);
}

// A zero exposure is still a value and is written as 0, but a zero denominator gives none. The
// no_values case has perfectly readable text and still gives none, because the fraction is built
// from the values.
INSTANTIATE_TEST_SUITE_P(Exposures, ShutterSpeedTest,
                         ::testing::Values(ShutterCase{"one_sixtieth", tag({ratio(1, 60)}), QStringLiteral("1/60")},
                                           ShutterCase{"reducible", tag({ratio(10, 600)}), QStringLiteral("1/60")},
                                           ShutterCase{"whole_seconds", tag({ratio(2, 1)}), QStringLiteral("2")},
                                           ShutterCase{"not_reducible", tag({ratio(3, 10)}), QStringLiteral("3/10")},
                                           ShutterCase{"zero", tag({ratio(0, 1)}), QStringLiteral("0")},
                                           ShutterCase{"zero_denominator", tag({ratio(1, 0)}), std::nullopt},
                                           ShutterCase{"integer", tag({integer(4)}), QStringLiteral("4")},
                                           ShutterCase{"no_values", text("1/60"), std::nullopt},
                                           ShutterCase{"missing", std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lowest bit says whether the flash fired and the higher bits don't change that: 0x19 is 11001
// in binary, so it fired; 0x10 is 10000, so it did not. A ratio is turned into a whole number
// first, so 3/1 counts as 3. Text matters when there are no values, and wording that speaks of
// neither firing nor not firing gives none rather than false.
TEST(FlashTest, LowestBitFirstThenTheText) {
  const std::pair<ExifTag, std::optional<bool>> cases[] = {
      {tag({integer(0x19)}), true},                      // fired, auto mode
      {tag({integer(0x10)}), false},                     // off, did not fire
      {tag({integer(0x01)}), true},
      {tag({ratio(3, 1)}), true},
      {text("Flash did not fire, compulsory"), false},
      {text("Flash fired"), true},
      {text("No flash function"), std::nullopt},
  };
  for (const auto& [flash, expected] : cases) {
    EXPECT_EQ(MetadataService::_parseFlashFired(&flash), expected) << flash.printable.toStdString();
  }
  EXPECT_EQ(MetadataService::_parseFlashFired(nullptr), std::nullopt);
}

// 401/2 is 200.5 and gives 200; -7/2 is -3.5 and gives -3, where rounding down would give -4.
// Further values are ignored, and text is not parsed, so a tag that merely prints as 200 gives
// none.
TEST(IntFromValuesTest, TruncatesRatiosTowardZero) {
  const std::pair<ExifTag, std::optional<qint64>> cases[] = {
      {tag({ratio(401, 2)}), 200},   {tag({ratio(-7, 2)}), -3}, {tag({integer(6), integer(1)}), 6},
      {tag({ratio(5, 0)}), std::nullopt}, {text("200"), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(MetadataService::_intFromValues(&value), expected);
  EXPECT_EQ(MetadataService::_intFromValues(nullptr), std::nullopt);
}

TEST(RationalTest, FirstValueAsFloatingPoint) {
  const ExifTag fNumber = tag({ratio(28, 10), ratio(1, 1)});
  const ExifTag whole = tag({integer(50)});
  const ExifTag broken = tag({ratio(28, 0)});
  // An exact comparison works here: 28 and 10 are exact as doubles, so their quotient is the same
  // double as the literal 2.8.
  EXPECT_EQ(MetadataService::_parseRationalAsDouble(&fNumber), 2.8);
  EXPECT_EQ(MetadataService::_parseRationalAsDouble(&whole), 50.0);
  // Checked before dividing: a floating-point division by zero would otherwise give infinity
  // instead of a missing value.
  EXPECT_EQ(MetadataService::_parseRationalAsDouble(&broken), std::nullopt);
  EXPECT_EQ(MetadataService::_parseRationalAsDouble(nullptr), std::nullopt);
}

TEST(TextTagTest, TrimmedAndMissingWhenBlank) {
  // The keys carry the tag's group in front of its name, and a tag under a different group name
  // would not be found.
  const ExifTags tags = {{QStringLiteral("Image Make"), text("  TestMake  ")},
                         {QStringLiteral("Image Model"), text("   ")},
                         {QStringLiteral("EXIF LensModel"), text("RF 50mm F1.8")}};
  const PhotoMetadata m = MetadataService::_build(tags, {});
  EXPECT_EQ(m.cameraMake, QStringLiteral("TestMake"));
  // Text that is blank after trimming becomes a missing field, not an empty string, so callers
  // have one case to handle.
  EXPECT_EQ(m.cameraModel, std::nullopt);
  EXPECT_EQ(m.lensModel, QStringLiteral("RF 50mm F1.8"));
}

TEST(BuildTest, DateFallsBackToImageDateTime) {
  const auto dateOf = [](ExifTags tags) { return MetadataService::_build(tags, {}).dateTaken; };
  const ExifTag fallback = text("2020:01:02 03:04:05");
  // With both dates present and readable, the original one wins over the general image date.
  EXPECT_EQ(dateOf({{QStringLiteral("EXIF DateTimeOriginal"), text("2021:07:04 18:30:00")},
                    {QStringLiteral("Image DateTime"), fallback}}),
            utc(2021, 7, 4, 18, 30, 0));
  // The original date is present but cannot be read. The fallback therefore hangs on whether
  // parsing succeeded, not on whether the tag exists.
  EXPECT_EQ(dateOf({{QStringLiteral("EXIF DateTimeOriginal"), text("    :  :     :  :  ")},
                    {QStringLiteral("Image DateTime"), fallback}}),
            utc(2020, 1, 2, 3, 4, 5));
  EXPECT_EQ(dateOf({{QStringLiteral("Image DateTime"), fallback}}), utc(2020, 1, 2, 3, 4, 5));
  EXPECT_EQ(dateOf({}), std::nullopt);
}

// The wall clock stays the date; the offset written beside it gives the instant.
TEST(BuildTest, OffsetBesideTheDateGivesTheInstant) {
  // Returns both times together, so each check shows that the offset moves the instant and leaves
  // the wall clock alone.
  const auto timesOf = [](ExifTags tags) {
    const PhotoMetadata m = MetadataService::_build(tags, {});
    return std::pair(m.dateTaken, m.dateTakenUtc);
  };
  const auto original = [](const char* offset) {
    return ExifTags{{QStringLiteral("EXIF DateTimeOriginal"), text("2024:11:02 08:00:00")},
                    {QStringLiteral("EXIF OffsetTimeOriginal"), text(offset)}};
  };
  // The offset is subtracted from the wall clock: 08:00 at +09:00 is 23:00 UTC on the day before.
  EXPECT_EQ(timesOf(original("+09:00")), std::pair(std::optional(utc(2024, 11, 2, 8)), std::optional(utc(2024, 11, 1, 23))));
  // A negative offset moves the instant later, and its minutes count too: 08:00 plus 4:30 is 12:30
  // UTC.
  EXPECT_EQ(timesOf(original("-04:30")),
            std::pair(std::optional(utc(2024, 11, 2, 8)), std::optional(utc(2024, 11, 2, 12, 30))));
  // The hour of an offset needs two digits. An unreadable offset costs the instant only; the date
  // itself stays.
  EXPECT_EQ(timesOf(original("+9:00")), std::pair(std::optional(utc(2024, 11, 2, 8)), std::optional<qint64>()));
  EXPECT_EQ(timesOf(original("   ")), std::pair(std::optional(utc(2024, 11, 2, 8)), std::optional<qint64>()));
  // Image DateTime goes with its own offset, not the original's.
  EXPECT_EQ(timesOf({{QStringLiteral("Image DateTime"), text("2024:11:02 08:00:00")},
                     {QStringLiteral("EXIF OffsetTimeOriginal"), text("+09:00")},
                     {QStringLiteral("EXIF OffsetTime"), text("+01:00")}}),
            std::pair(std::optional(utc(2024, 11, 2, 8)), std::optional(utc(2024, 11, 2, 7))));
}

// The search covers the whole path, so a dot in a directory name counts when the file name has
// none: /pics/a.b/file gives b/file. The result is in lower case, and a path without a dot gives
// the same empty text as one that ends in a dot.
TEST(ExtensionOfTest, IsTheTailAfterTheLastDotOfThePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/pics/IMG_1.JPG", "jpg"}, {"/pics/clip.MP4", "mp4"}, {"/pics/a.b/file", "b/file"},
      {"/pics/file.", ""},        {"/pics/file", ""},        {"/pics/.hidden", "hidden"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(MetadataService::_extensionOf(QString::fromLatin1(path)), QString::fromLatin1(expected)) << path;
  }
}

// ---- whole files

class MetadataExtractTest : public ::testing::Test {
 protected:
  // Built without a video reader, so the tests on this fixture stay with files that are not
  // handled as videos.
  MetadataService service;
  PhotoMetadata extract(const QString& path) { return awaitTask(service.extract(checkedFileOf(path))); }
};

TEST_F(MetadataExtractTest, FullExifInTheSouth) {
  REQUIRE_SCAN_FIXTURES();
  const QString path = fixturePath(QStringLiteral("full_south.jpg"));
  const PhotoMetadata m = extract(path);

  EXPECT_EQ(m.dateTaken, utc(2021, 7, 4, 18, 30, 0));
  EXPECT_EQ(m.dateTakenUtc, std::nullopt);  // no offset written: the instant is not known
  // Stops here if one is missing, because the lines below dereference all three.
  ASSERT_TRUE(m.latitude && m.longitude && m.altitude);
  EXPECT_NEAR(*m.latitude, -52.5, 1e-9);
  EXPECT_NEAR(*m.longitude, 13.4, 1e-9);
  EXPECT_EQ(*m.altitude, -120.0);
  EXPECT_EQ(m.cameraMake, QStringLiteral("TestMake"));
  EXPECT_EQ(m.cameraModel, QStringLiteral("TestMake TM-1"));
  EXPECT_EQ(m.lensModel, QStringLiteral("Lens 50mm"));
  EXPECT_EQ(m.focalLength, 50.0);
  EXPECT_EQ(m.aperture, 2.8);
  EXPECT_EQ(m.iso, 200);
  EXPECT_EQ(m.shutterSpeed, QStringLiteral("1/60"));
  EXPECT_EQ(m.flashFired, true);
  // The code is reported as stored; nothing in the metadata is turned to match it.
  EXPECT_EQ(m.orientation, 6);

  const QFileInfo info(path);
  EXPECT_EQ(m.fileSize, info.size());
  // The service keeps whole seconds, so the milliseconds are cut off in the same way before
  // comparing.
  EXPECT_EQ(m.fileModifiedAt, info.lastModified().toMSecsSinceEpoch() / 1000);
  // Not every file system records a birth time. Where there is none, the time of the last status
  // change is expected in its place.
  const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.metadataChangeTime();
  EXPECT_EQ(m.fileCreatedAt, created.toMSecsSinceEpoch() / 1000);
  EXPECT_EQ(m.fileExtension, QStringLiteral("jpg"));
  // What only the thumbnail step knows stays open.
  EXPECT_EQ(m.originalWidth, std::nullopt);
  EXPECT_EQ(m.originalHeight, std::nullopt);
  EXPECT_EQ(m.aspectRatio, std::nullopt);
  EXPECT_EQ(m.blurScore, std::nullopt);
  EXPECT_EQ(m.dominantColors, std::nullopt);
  EXPECT_EQ(m.durationMs, std::nullopt);
}

TEST_F(MetadataExtractTest, FullExifInTheNorthWest) {
  REQUIRE_SCAN_FIXTURES();
  const PhotoMetadata m = extract(fixturePath(QStringLiteral("full_north.jpg")));
  // The wall clock stays on the last day of 2019 although the instant on the next line already
  // lies in 2020. Storing the instant as the date would move the photo to another year.
  EXPECT_EQ(m.dateTaken, utc(2019, 12, 31, 23, 59, 59));
  EXPECT_EQ(m.dateTakenUtc, utc(2020, 1, 1, 4, 59, 59));  // its OffsetTimeOriginal is -05:00
  ASSERT_TRUE(m.latitude && m.longitude && m.altitude);
  EXPECT_NEAR(*m.latitude, 48.8577, 1e-9);
  // West of Greenwich is negative, as in the coordinate tests above.
  EXPECT_NEAR(*m.longitude, -2.295, 1e-9);
  EXPECT_EQ(*m.altitude, 35.0);
  EXPECT_EQ(m.cameraMake, QStringLiteral("Canon"));
  EXPECT_EQ(m.lensModel, std::nullopt);
  EXPECT_EQ(m.aperture, 4.0);
  EXPECT_EQ(m.iso, 400);
  EXPECT_EQ(m.shutterSpeed, QStringLiteral("3/10"));
  EXPECT_EQ(m.flashFired, false);
  EXPECT_EQ(m.orientation, 1);
  EXPECT_EQ(m.focalLength, 24.0);
}

TEST_F(MetadataExtractTest, OrientationOfEachCode) {
  REQUIRE_SCAN_FIXTURES();
  // These are all the orientation codes that EXIF defines, each with a file of its own.
  for (int code = 1; code <= 8; ++code) {
    EXPECT_EQ(extract(fixturePath(QStringLiteral("orient_%1.jpg").arg(code))).orientation, code);
  }
}

struct FileCase {
  const char* name;
  const char* file;
  std::optional<qint64> dateTaken;
  // Tells whether a camera make is expected at all; its text is not compared in these cases.
  bool hasCamera;
  // Expected in lower case, whatever the file name uses: photo.JPEG gives jpeg.
  const char* extension;
};

// WithParamInterface adds the parameter without a second testing::Test base. TestWithParam would
// bring one, since MetadataExtractTest already derives from it.
class MetadataFileTest : public MetadataExtractTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(MetadataFileTest, GivesWhatTheFileHolds) {
  REQUIRE_SCAN_FIXTURES();
  const FileCase& c = GetParam();
  const QString path = fixturePath(QString::fromLatin1(c.file));
  const PhotoMetadata m = extract(path);
  EXPECT_EQ(m.dateTaken, c.dateTaken);
  EXPECT_EQ(m.cameraMake.has_value(), c.hasCamera);
  EXPECT_EQ(m.fileExtension, QString::fromLatin1(c.extension));
  // Size and times come from the file's status, so they are expected even where the content holds
  // nothing readable.
  EXPECT_EQ(m.fileSize, QFileInfo(path).size());
  EXPECT_TRUE(m.fileModifiedAt.has_value());
}

// Damaged files must give a result, not an error. One cut inside its EXIF loses date and camera,
// while one cut inside its pixels keeps both, since the metadata does not need the picture data.
// An empty file and a text file named .jpg still get their extension and file fields.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MetadataFileTest,
    ::testing::Values(FileCase{"photo_heic", "photo.heic", utc(2021, 7, 4, 18, 30, 0), true, "heic"},
                      FileCase{"zero_date_jpg", "zero_date.jpg", utc(2020, 1, 2, 3, 4, 5), false, "jpg"},
                      FileCase{"blank_date_jpg", "blank_date.jpg", utc(2020, 1, 2, 3, 4, 5), false, "jpg"},
                      FileCase{"no_exif_jpg", "no_exif.jpg", std::nullopt, false, "jpg"},
                      FileCase{"plain_png", "plain.png", std::nullopt, false, "png"},
                      FileCase{"plain_webp", "plain.webp", std::nullopt, false, "webp"},
                      FileCase{"plain_bmp", "plain.bmp", std::nullopt, false, "bmp"},
                      FileCase{"plain_tif", "plain.tif", std::nullopt, false, "tif"},
                      FileCase{"photo_JPEG", "photo.JPEG", utc(2019, 12, 31, 23, 59, 59), true, "jpeg"},
                      FileCase{"cut_in_exif_jpg", "cut_in_exif.jpg", std::nullopt, false, "jpg"},
                      FileCase{"cut_in_pixels_jpg", "cut_in_pixels.jpg", utc(2021, 7, 4, 18, 30, 0), true, "jpg"},
                      FileCase{"empty_jpg", "empty.jpg", std::nullopt, false, "jpg"},
                      FileCase{"text_named_jpg", "text_named.jpg", std::nullopt, false, "jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tags capture kinds read, wherever the file keeps them; none where it has none.
TEST_F(MetadataExtractTest, ReadsTheSoftwareTagAndTheUserComment) {
  REQUIRE_SCAN_FIXTURES();
  struct Expected {
    const char* file;
    // Each is expected separately: a file may carry one of them without the other, and an absent
    // one must be nullopt, not empty text.
    std::optional<QString> software, userComment;
  };
  // The same two fields must be filled from PNG and from JPEG files. The last two files have
  // neither, and full_south.jpg shows that a photo rich in other tags does not fill them by
  // accident.
  for (const Expected& e : {Expected{"shot_gnome.png", QStringLiteral("gnome-screenshot"), std::nullopt},
                            Expected{"shot_macos.png", std::nullopt, QStringLiteral("Screenshot")},
                            Expected{"shot_iphone.png", std::nullopt, QStringLiteral("Screenshot")},
                            Expected{"shot_ksnip.jpg", QStringLiteral("ksnip 1.10.0"), std::nullopt},
                            Expected{"plain.png", std::nullopt, std::nullopt},
                            Expected{"full_south.jpg", std::nullopt, std::nullopt}}) {
    const PhotoMetadata m = extract(fixturePath(QString::fromLatin1(e.file)));
    EXPECT_EQ(m.software, e.software) << e.file;
    EXPECT_EQ(m.userComment, e.userComment) << e.file;
  }
}

TEST_F(MetadataExtractTest, SpecialFilesGiveOnlyWhatTheNameAndStatusSay) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
  // Asserted first, because without the pipe the checks below would be about a missing file.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);

  // A FIFO is not read (it would wait for a writer); its status is still read.
  const PhotoMetadata pipe = extract(fifo);
  EXPECT_EQ(pipe.dateTaken, std::nullopt);
  EXPECT_EQ(pipe.fileExtension, QStringLiteral("jpg"));
  // Asking for a file's status does not open it, so this works on a pipe that nobody writes to.
  EXPECT_TRUE(pipe.fileModifiedAt.has_value());
}

// A video reader that answers what the test gives it, or fails.
class FakeVideoReader final : public VideoMetadataReader {
 public:
  // Empty by default, which is how the reader says that it found nothing, as opposed to failing.
  std::optional<VideoMetadataResult> answer;
  // Wins over the answer: when it is set, the exception leaves before the answer is looked at.
  bool fail = false;
  // Keeps the path of each request in order, so a test can check both the file and the number of
  // calls.
  std::vector<QString> asked;
  // The co_return makes this a coroutine, so the exception is stored in the task and comes out
  // where the task is awaited, not at the call itself.
  QCoro::Task<std::optional<VideoMetadataResult>> read(std::shared_ptr<const CheckedFile> video) override {
    asked.push_back(video->path());
    if (fail) throw std::runtime_error("probe crashed");
    co_return answer;
  }
};

// Fills the instant and the position but no local time. That combination makes the video wait for
// the zone of its position.
VideoMetadataResult fullProbe() {
  VideoMetadataResult r;
  r.durationMs = 12'346;
  r.displayWidth = 1080;
  r.displayHeight = 1920;
  // Seconds since the epoch, in UTC, the same unit as the utc() helper returns.
  r.creationTime = 1'559'383'200;
  r.latitude = 48.8577;
  r.longitude = 2.295;
  r.altitude = 35.0;
  r.make = QStringLiteral("Apple");
  r.model = QStringLiteral("iPhone 12");
  return r;
}

struct VideoCase {
  const char* name;
  std::optional<VideoMetadataResult> answer;
  // The probe_fails case also carries a full answer, so a field that slipped through in spite of
  // the failure would show up in the comparison.
  bool fail;
};

class VideoMetadataTest : public ::testing::TestWithParam<VideoCase> {};

// The expected record is built field by field and compared as a whole, so a field that should have
// stayed empty fails the test as well.
TEST_P(VideoMetadataTest, TakesTheProbeFieldsBesideTheFileFields) {
  const VideoCase& c = GetParam();
  QTemporaryDir dir;
  // A JPEG named .MP4: the name decides the branch, so no EXIF is read from it.
  const QString clip = dir.filePath(QStringLiteral("clip.MP4"));
  const QByteArray content("\xFF\xD8\xFF\xE0 not read as a photo");
  writeBytes(clip, content);
  FakeVideoReader reader;
  reader.answer = c.answer;
  reader.fail = c.fail;
  // With UTC as the computer's zone, the wall clock equals the instant, which lets the expected
  // date below be the probe's creation time unchanged.
  MetadataService service(&reader, 0, QTimeZone::utc());

  const PhotoMetadata m = awaitTask(service.extract(checkedFileOf(clip)));
  // Exactly one request, for exactly this path: a second probe of the same clip would fail here.
  EXPECT_EQ(reader.asked, std::vector<QString>{clip});

  PhotoMetadata expected;
  const bool answered = c.answer && !c.fail;
  // Without an answer, or after a failure, the record keeps only what the file itself tells. The
  // exception must not reach the caller of extract.
  if (answered) {
    expected.dateTaken = c.answer->creationTime;
    expected.dateTakenUtc = c.answer->creationTime;
    // Waiting needs a time and both coordinates. The full case has them all; the size-only cases
    // have no time and so must not wait.
    expected.dateTakenZonePending = c.answer->creationTime && c.answer->latitude && c.answer->longitude;
    expected.latitude = c.answer->latitude;
    expected.longitude = c.answer->longitude;
    expected.altitude = c.answer->altitude;
    expected.cameraMake = c.answer->make;
    expected.cameraModel = c.answer->model;
    expected.originalWidth = c.answer->displayWidth;
    expected.originalHeight = c.answer->displayHeight;
    expected.durationMs = c.answer->durationMs;
  }
  // The ratio is width over height, here 0.5625. With a height of zero or none there is nothing to
  // divide by, so the field stays empty although the width is kept.
  if (answered && c.answer->displayHeight == 1920) expected.aspectRatio = 1080.0 / 1920.0;
  expected.fileExtension = QStringLiteral("mp4");
  // The size is that of the file on disk, not something the probe reports.
  expected.fileSize = content.size();
  ASSERT_TRUE(m.fileModifiedAt.has_value());
  // The times depend on when the test runs, so they are copied from the result; for the
  // modification time, its presence was checked just above.
  expected.fileModifiedAt = m.fileModifiedAt;
  expected.fileCreatedAt = m.fileCreatedAt;
  EXPECT_EQ(m, expected);
}

// Leaves the other fields empty, so a comparison shows that a size alone brings no date, position
// or camera with it.
VideoMetadataResult sizeOnly(std::optional<qint64> width, std::optional<qint64> height) {
  VideoMetadataResult r;
  r.displayWidth = width;
  r.displayHeight = height;
  return r;
}

// A height of 0 is still stored as 0; just the aspect ratio is left out. That keeps a reported
// zero apart from the width_only case, where the height is missing.
INSTANTIATE_TEST_SUITE_P(Probes, VideoMetadataTest,
                         ::testing::Values(VideoCase{"full", fullProbe(), false},
                                           VideoCase{"no_answer", std::nullopt, false},
                                           VideoCase{"probe_fails", fullProbe(), true},
                                           VideoCase{"zero_height_has_no_aspect", sizeOnly(640, 0), false},
                                           VideoCase{"width_only", sizeOnly(640, std::nullopt), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the clock a video is dated on

struct VideoClockCase {
  const char* name;
  const char* computerZone;  // TZ of the process
  // What the reader answers; the clip itself holds no video, so the times can come from nowhere
  // else.
  VideoMetadataResult probe;
  std::optional<qint64> dateTaken;  // the wall clock stored
  std::optional<qint64> dateTakenUtc;
  bool pending;  // waits for its position's zone
};

// The instant is in UTC, while local is the wall clock of the place, written as if it were UTC.
// The gap between the two is the offset: 23:00 against 08:00 the next day means nine hours.
VideoMetadataResult probeOf(std::optional<qint64> instant, std::optional<qint64> local, bool positioned) {
  VideoMetadataResult r;
  r.creationTime = instant;
  r.localTime = local;
  if (positioned) {
    // The same point in each positioned case. It lies in Tokyo, so a test run under another zone
    // can show which clock was used.
    r.latitude = 35.6895;
    r.longitude = 139.69171;
  }
  return r;
}

class VideoClockTest : public ::testing::TestWithParam<VideoClockCase> {};

// A local time from the probe is taken first. Failing that, the instant is shown on the computer's
// clock, and it is marked as pending only if there is a position whose zone could replace that
// clock later. The instant itself is stored unchanged in each case.
TEST_P(VideoClockTest, DatesTheVideoOnTheClockOfWhereItWasShot) {
  const VideoClockCase& c = GetParam();
  // Set before the service is made, and kept in scope until the end of the test, so that building
  // and extracting see the same zone.
  const ProcessZone zone(c.computerZone);
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("clip.mov"));
  writeBytes(clip, "not read");
  FakeVideoReader reader;
  reader.answer = c.probe;
  // No zone is passed here, unlike in the test above, so the service falls back on the zone of the
  // process.
  const MetadataService service(&reader);
  const PhotoMetadata m = awaitTask(service.extract(checkedFileOf(clip)));
  EXPECT_EQ(m.dateTaken, c.dateTaken);
  EXPECT_EQ(m.dateTakenUtc, c.dateTakenUtc);
  EXPECT_EQ(m.dateTakenZonePending, c.pending);
}

// New York is four hours behind UTC in July and five in January: 03:30 becomes 23:30 the evening
// before, and so does 04:30. One fixed offset could not satisfy both cases. Tokyo is nine hours
// ahead, so 15:30 becomes 00:30 the next day. The waiting case shows 16:30, Berlin's clock, and
// not the 00:30 of its position. A position without a time leaves nothing to wait for, so it is
// not pending.
INSTANTIATE_TEST_SUITE_P(
    Probes, VideoClockTest,
    ::testing::Values(
        // 08:00 in Tokyo, written with its offset: the day is the 2nd wherever the computer is.
        VideoClockCase{"quicktime_local_date", "America/New_York",
                       probeOf(utc(2024, 11, 1, 23), utc(2024, 11, 2, 8), true), utc(2024, 11, 2, 8),
                       utc(2024, 11, 1, 23), false},
        // Only the instant, and no position: the computer's clock, summer and winter time alike.
        VideoClockCase{"computer_zone_summer", "America/New_York", probeOf(utc(2024, 7, 1, 3, 30), std::nullopt, false),
                       utc(2024, 6, 30, 23, 30), utc(2024, 7, 1, 3, 30), false},
        VideoClockCase{"computer_zone_winter", "America/New_York", probeOf(utc(2024, 1, 1, 4, 30), std::nullopt, false),
                       utc(2023, 12, 31, 23, 30), utc(2024, 1, 1, 4, 30), false},
        VideoClockCase{"computer_zone_east", "Asia/Tokyo", probeOf(utc(2024, 3, 4, 15, 30), std::nullopt, false),
                       utc(2024, 3, 5, 0, 30), utc(2024, 3, 4, 15, 30), false},
        // With a position, the computer's clock holds until the place's zone is known.
        VideoClockCase{"position_waits_for_its_zone", "Europe/Berlin",
                       probeOf(utc(2024, 3, 4, 15, 30), std::nullopt, true), utc(2024, 3, 4, 16, 30),
                       utc(2024, 3, 4, 15, 30), true},
        VideoClockCase{"no_time_at_all", "Asia/Tokyo", probeOf(std::nullopt, std::nullopt, true), std::nullopt,
                       std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentu::testing
