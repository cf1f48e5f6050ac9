// The Home page's count and date texts, word for word.

#include "app/screens/home/home_texts.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zentu::home {
namespace {

struct HeadlineCase {
  qint64 items;
  qint64 folders;
  qint64 videos;
  bool photoLibrary;
  const char* expected;
};

class HeadlineTest : public ::testing::TestWithParam<HeadlineCase> {};

TEST_P(HeadlineTest, JoinsCountsWithTheirWords) {
  const HeadlineCase& c = GetParam();
  EXPECT_EQ(libraryHeadline(c.items, c.folders, c.videos, c.photoLibrary), QString::fromUtf8(c.expected));
}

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
  EXPECT_EQ(idleBodyText(2, 0, true), QStringLiteral("Scanning your folders\u2026"));
}

TEST(HomeTextsTest, ScanLinesNameFailuresOnlyWhenThereAreAny) {
  EXPECT_EQ(scanProgressLine({10, 2, 0}), QStringLiteral("12 scanned \u00b7 10 processed \u00b7 2 skipped"));
  EXPECT_EQ(scanProgressLine({10, 2, 1}), QStringLiteral("13 scanned \u00b7 10 processed \u00b7 2 skipped \u00b7 1 failed"));
  EXPECT_EQ(scanSummaryLine({10, 2, 0}, false), QStringLiteral("Scan complete: 10 processed, 2 skipped"));
  EXPECT_EQ(scanSummaryLine({3, 0, 2}, true), QStringLiteral("Scan cancelled: 3 processed, 0 skipped, 2 failed"));
  // A finished scan that only met files already indexed changed nothing, and says so; a
  // cancelled or failing one keeps its counts.
  EXPECT_EQ(scanSummaryLine({0, 306, 0}, false), QStringLiteral("Nothing new: 306 already indexed"));
  EXPECT_EQ(scanSummaryLine({0, 306, 0}, true), QStringLiteral("Scan cancelled: 0 processed, 306 skipped"));
  EXPECT_EQ(scanSummaryLine({0, 306, 1}, false), QStringLiteral("Scan complete: 0 processed, 306 skipped, 1 failed"));
  EXPECT_EQ(scanSummaryLine({1, 306, 0}, false), QStringLiteral("Scan complete: 1 processed, 306 skipped"));
  EXPECT_EQ(videoProgressLine(3, 12), QStringLiteral("Processing video: frame 3 of 12"));
}

// 2024-01-05 15:07:00 UTC.
constexpr qint64 kJan5 = 1'704'467'220;

TEST(HomeTextsTest, RecentDateUsesTheFirstKnownTimeInEnglishTwelveHourForm) {
  const QTimeZone utc = QTimeZone::utc();
  PhotoMetadata taken;
  taken.dateTaken = kJan5;
  taken.fileCreatedAt = kJan5 + 86'400;
  EXPECT_EQ(formatRecentDate(taken, utc), QStringLiteral("Jan 5, 2024 3:07 PM"));

  PhotoMetadata modifiedOnly;
  modifiedOnly.fileModifiedAt = kJan5 - 15 * 3600;  // 00:07
  EXPECT_EQ(formatRecentDate(modifiedOnly, utc), QStringLiteral("Jan 5, 2024 12:07 AM"));

  PhotoMetadata createdOnly;
  createdOnly.fileCreatedAt = kJan5;
  EXPECT_EQ(formatRecentDate(createdOnly, QTimeZone(QByteArrayLiteral("Asia/Tokyo"))),
            QStringLiteral("Jan 6, 2024 12:07 AM"));

  EXPECT_EQ(formatRecentDate(PhotoMetadata{}, utc), std::nullopt);

  // The capture time is a wall-clock reading: the computer's zone does not move it.
  EXPECT_EQ(formatRecentDate(taken, QTimeZone(QByteArrayLiteral("Asia/Tokyo"))), QStringLiteral("Jan 5, 2024 3:07 PM"));
}

TEST(HomeTextsTest, ListTitleAndSubtitle) {
  MediaItem library;
  library.filePath = QStringLiteral("photokit://asset/42");
  EXPECT_EQ(recentListTitle(library), QStringLiteral("Apple Photos"));

  MediaItem undated;
  undated.filePath = QStringLiteral("/home/u/Pictures/2023/IMG_1.jpg");
  EXPECT_EQ(recentListTitle(undated), QStringLiteral("IMG_1.jpg"));
  EXPECT_EQ(recentListSubtitle(undated, QTimeZone::utc()), QStringLiteral("/home/u/Pictures/2023"));

  MediaItem dated = undated;
  dated.metadata.dateTaken = kJan5;
  EXPECT_EQ(recentListSubtitle(dated, QTimeZone::utc()), QStringLiteral("Jan 5, 2024 3:07 PM"));
}

}  // namespace
}  // namespace zentu::home
