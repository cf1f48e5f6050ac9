// SPDX-License-Identifier: GPL-3.0-or-later
// The Home page's count and date texts, word for word.

#include "app/screens/home/home_texts.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zentu::home {
namespace {

// Pins the exact wording that the Home text functions produce for counts, scan results and dates.
// The headline and the scan summary are table-driven: each case struct carries the inputs and the
// expected string, a fixture takes it as its parameter, and one test body runs per row. The
// shorter texts are checked directly with literal arguments. Dates start from one fixed instant
// and an explicit time zone, so the results don't depend on the machine's own zone. The cases
// share no mutable state and can run in any order.
struct HeadlineCase {
  qint64 items;
  qint64 folders;
  // Videos are counted inside `items`, not on top of them: 12 items with 3 videos still read as
  // 12, and 1 item with 1 video is "1 video".
  qint64 videos;
  // Changes the place word from "folder" to "source", which takes its own singular and plural.
  bool photoLibrary;
  const char* expected;
};

class HeadlineTest : public ::testing::TestWithParam<HeadlineCase> {};

TEST_P(HeadlineTest, JoinsCountsWithTheirWords) {
  const HeadlineCase& c = GetParam();
  EXPECT_EQ(libraryHeadline(c.items, c.folders, c.videos, c.photoLibrary), QString::fromUtf8(c.expected));
}

// The rows cover each choice of noun: photos alone, a mix, and videos alone. Zero takes the
// plural, "0 photos".
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadlineTest,
    ::testing::Values(HeadlineCase{12, 1, 0, false, "12 photos indexed across 1 folder"},
                      HeadlineCase{12, 2, 3, false, "12 photos and videos indexed across 2 folders"},
                      HeadlineCase{40, 3, 0, true, "40 photos indexed across 3 sources"},
                      HeadlineCase{1, 1, 0, true, "1 photo indexed across 1 source"},
                      HeadlineCase{1, 1, 1, false, "1 video indexed across 1 folder"},
                      HeadlineCase{0, 1, 0, false, "0 photos indexed across 1 folder"}));

TEST(HomeTextsTest, IdleBodyFollowsFolderAndItemCountsAndARunningScan) {
  EXPECT_EQ(idleBodyText(0, 0, false), QStringLiteral("No folders to scan yet."));
  EXPECT_EQ(idleBodyText(2, 0, false), QStringLiteral("Ready to scan."));
  EXPECT_EQ(idleBodyText(2, 7, false), QStringLiteral("No new items in the most recent scan."));
  // The same counts as the "Ready to scan." case, so only the running scan can account for the
  // different text.
  EXPECT_EQ(idleBodyText(2, 0, true), QStringLiteral("Scanning your folders\u2026"));
}

TEST(HomeTextsTest, ScanLinesNameFailuresOnlyWhenThereAreAny) {
  // The scanned figure is the sum of the three counts: 10 + 2 + 0 = 12, and one failure below
  // makes it 13.
  EXPECT_EQ(scanProgressLine({10, 2, 0}), QStringLiteral("12 scanned \u00b7 10 processed \u00b7 2 skipped"));
  EXPECT_EQ(scanProgressLine({10, 2, 1}), QStringLiteral("13 scanned \u00b7 10 processed \u00b7 2 skipped \u00b7 1 failed"));
  EXPECT_EQ(videoProgressLine(3, 12), QStringLiteral("Processing video: frame 3 of 12"));
  // Checked is 118 added + 2 skipped + 0 failed = 120. The one already indexed is part of the
  // skipped, so adding it again would give 121.
  EXPECT_EQ(folderScanProgressLine({118, 2, 0, 1, 0}), QStringLiteral("Scanning: 120 checked \u00b7 118 added"));
}

struct SummaryCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  // `skipped` is a total that contains the more specific counts. The unreadable files are what
  // remains: 296 - 294 = 2 in "mixed". The sixth value, videos skipped for want of FFmpeg, is
  // taken off too: 2 - 1 = 1.
  PipelineTotals totals;
  // Also rules out the "Nothing new" wording: 306 already indexed reads "Scan cancelled: 0 added"
  // once this is set.
  bool cancelled;
  const char* expected;
};

class ScanSummaryTest : public ::testing::TestWithParam<SummaryCase> {};

// The files already indexed are told apart from the new ones that could not be read and from
// those that are no photo or video, and the parts add up to every file the scan met.
TEST_P(ScanSummaryTest, TellsEachKindOfFileApart) {
  const SummaryCase& c = GetParam();
  EXPECT_EQ(scanSummaryLine(c.totals, c.cancelled), QString::fromUtf8(c.expected));
}

// {processed, skipped, failed, alreadyIndexed, notMedia}: the skipped that are neither already
// indexed nor other content could not be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanSummaryTest,
    ::testing::Values(
        SummaryCase{"newOnly", {10, 0, 0, 0, 0}, false, "Scan complete: 10 added"},
        SummaryCase{"alreadyOnly", {0, 306, 0, 306, 0}, false, "Nothing new: 306 already indexed"},
        SummaryCase{"mixed", {12, 296, 0, 294, 0}, false,
                    "Scan complete: 12 added \u00b7 294 already indexed \u00b7 2 could not be read"},
        SummaryCase{"unreadableOnly", {0, 2, 0, 0, 0}, false, "Scan complete: 0 added \u00b7 2 could not be read"},
        SummaryCase{"unreadableBesideIndexed", {0, 307, 0, 306, 0}, false,
                    "Scan complete: 0 added \u00b7 306 already indexed \u00b7 1 could not be read"},
        SummaryCase{"otherContent", {1, 1, 0, 0, 1}, false, "Scan complete: 1 added \u00b7 1 not a photo or video"},
        SummaryCase{"failed", {0, 306, 1, 306, 0}, false,
                    "Scan complete: 0 added \u00b7 306 already indexed \u00b7 1 failed"},
        SummaryCase{"cancelled", {3, 0, 2, 0, 0}, true, "Scan cancelled: 3 added \u00b7 2 failed"},
        SummaryCase{"cancelledAmongIndexed", {0, 306, 0, 306, 0}, true,
                    "Scan cancelled: 0 added \u00b7 306 already indexed"},
        SummaryCase{"nothingMet", {0, 0, 0, 0, 0}, false, "Scan complete: no photos or videos found"},
        // Videos without FFmpeg: said once, with what to install, and not as unreadable.
        SummaryCase{"videosWithoutTools", {4, 9, 0, 0, 0, 9}, false,
                    "Scan complete: 4 added \u00b7 9 videos skipped: videos need FFmpeg (install the ffmpeg package)"},
        SummaryCase{"oneVideoWithoutToolsBesideUnreadable", {0, 2, 0, 0, 0, 1}, false,
                    "Scan complete: 0 added \u00b7 1 could not be read \u00b7 1 video skipped: videos need FFmpeg "
                    "(install the ffmpeg package)"}),
    [](const auto& info) { return std::string(info.param.name); });

// 2024-01-05 15:07:00 UTC.
constexpr qint64 kJan5 = 1'704'467'220;

TEST(HomeTextsTest, RecentDateUsesTheFirstKnownTimeInEnglishTwelveHourForm) {
  const QTimeZone utc = QTimeZone::utc();
  PhotoMetadata taken;
  taken.dateTaken = kJan5;
  // A day later than the capture time, so choosing the wrong field would show Jan 6.
  taken.fileCreatedAt = kJan5 + 86'400;
  EXPECT_EQ(formatRecentDate(taken, utc), QStringLiteral("Jan 5, 2024 3:07 PM"));

  PhotoMetadata modifiedOnly;
  // Fifteen hours before 15:07 is 00:07 on the same day, which checks that midnight's hour is
  // written as 12 AM, not 0.
  modifiedOnly.fileModifiedAt = kJan5 - 15 * 3600;  // 00:07
  EXPECT_EQ(formatRecentDate(modifiedOnly, utc), QStringLiteral("Jan 5, 2024 12:07 AM"));

  PhotoMetadata createdOnly;
  createdOnly.fileCreatedAt = kJan5;
  // A file time is an instant, so the zone does move it: 15:07 UTC plus nine hours is 00:07 the
  // next day in Tokyo.
  EXPECT_EQ(formatRecentDate(createdOnly, QTimeZone(QByteArrayLiteral("Asia/Tokyo"))),
            QStringLiteral("Jan 6, 2024 12:07 AM"));

  // With no time known there is no text at all, rather than a date made from zero.
  EXPECT_EQ(formatRecentDate(PhotoMetadata{}, utc), std::nullopt);

  // The capture time is a wall-clock reading: the computer's zone does not move it.
  EXPECT_EQ(formatRecentDate(taken, QTimeZone(QByteArrayLiteral("Asia/Tokyo"))), QStringLiteral("Jan 5, 2024 3:07 PM"));
}

TEST(HomeTextsTest, ListTitleAndSubtitle) {
  MediaItem library;
  // A photo library item has no file name to show, so its title is the library's name.
  library.filePath = QStringLiteral("photokit://asset/42");
  EXPECT_EQ(recentListTitle(library), QStringLiteral("Apple Photos"));

  MediaItem undated;
  undated.filePath = QStringLiteral("/home/u/Pictures/2023/IMG_1.jpg");
  EXPECT_EQ(recentListTitle(undated), QStringLiteral("IMG_1.jpg"));
  // Without a date the subtitle falls back to the containing folder, leaving out the file name
  // already used as the title.
  EXPECT_EQ(recentListSubtitle(undated, QTimeZone::utc()), QStringLiteral("/home/u/Pictures/2023"));

  // Copying the undated item keeps its path, so the added date alone changes the subtitle.
  MediaItem dated = undated;
  dated.metadata.dateTaken = kJan5;
  EXPECT_EQ(recentListSubtitle(dated, QTimeZone::utc()), QStringLiteral("Jan 5, 2024 3:07 PM"));
}

}  // namespace
}  // namespace zentu::home
