// SPDX-License-Identifier: GPL-3.0-or-later
// The whole library newest first: its outline (count, dated sections, kept keys) and its rows read
// a page at a time from a key, which must be exactly the rows of one ordered read of everything.

#include "database_test_support.h"
#include "sqlite_work_counter.h"
#include "support/case_printer.h"

#include "app/models/scan_folder.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace zentu::testing {
namespace {

using zentu::testing::PrintTo;

const QTimeZone kNewYork(QByteArrayLiteral("America/New_York"));

qint64 utc(const char* text) {
  return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toSecsSinceEpoch();
}

struct Times {
  std::optional<qint64> taken;
  std::optional<qint64> created;
  std::optional<qint64> modified;
};

class TimelineStoreTest : public MemoryLibraryTest {
 protected:
  qint64 add(const QString& path, const Times& times, const QString& type = QStringLiteral("image"),
             qint64 indexedAt = 1'700'000'000) {
    MediaItem item = makeMedia(path, path, type, indexedAt);
    item.metadata.dateTaken = times.taken;
    item.metadata.fileCreatedAt = times.created;
    item.metadata.fileModifiedAt = times.modified;
    return db->insertMedia(item);
  }

  void addFolder(const QString& path, bool isPrivate) {
    ScanFolder folder;
    folder.path = path;
    folder.addedAt = 1;
    folder.isPrivate = isPrivate;
    db->insertScanFolder(folder);
  }

  static std::vector<qint64> ids(const std::vector<MediaItem>& items) {
    std::vector<qint64> out;
    for (const MediaItem& item : items) out.push_back(*item.id);
    return out;
  }
};

TEST_F(TimelineStoreTest, DaysAreTheZonesForFileTimesAcrossMidnightAndItsSummerTimeAndAsWrittenForCaptures) {
  // New York moves to summer time (UTC-4 from UTC-5) at 2 am on 10 March 2024.
  const qint64 afterMidnightInSummer = add(QStringLiteral("/a"), {.created = utc("2024-03-11T04:30:00Z")});  // 00:30 EDT
  // A capture at 2 am as its camera read; the same seconds as an instant are 22:00 on the 10th.
  const qint64 capture = add(QStringLiteral("/b"), {.taken = utc("2024-03-11T02:00:00Z"), .created = 1});
  const qint64 afternoon = add(QStringLiteral("/c"), {.modified = utc("2024-03-10T20:00:00Z")});
  const qint64 afterMidnightInWinter = add(QStringLiteral("/d"), {.created = utc("2024-03-10T05:30:00Z")});  // 00:30 EST
  const qint64 beforeMidnight = add(QStringLiteral("/e"), {.created = utc("2024-03-10T04:30:00Z")});  // 23:30 EST
  const qint64 undated = add(QStringLiteral("/f"), {});

  const TimelineOutline outline = db->readTimelineOutline({LibraryPart::wholeLibrary, std::nullopt}, kNewYork);

  EXPECT_EQ(outline.count, 6);
  EXPECT_EQ(outline.span, TimelineSpan::day);
  const std::vector<TimelineSection> expected{{QDate(2024, 3, 11), 0, 2},
                                              {QDate(2024, 3, 10), 2, 2},
                                              {QDate(2024, 3, 9), 4, 1},
                                              {QDate(), 5, 1}};
  EXPECT_EQ(outline.sections, expected);
  EXPECT_EQ(ids(db->readTimelineRows({LibraryPart::wholeLibrary, std::nullopt}, {}, 10)),
            (std::vector<qint64>{afterMidnightInSummer, capture, afternoon, afterMidnightInWinter, beforeMidnight,
                                 undated}));
}

// Berlin is an hour ahead of UTC: a file made at 23:10 UTC on 29 February is dated 1 March there,
// while it comes after a photo captured at 23:30 on the 29th as its camera read. The day does not
// come back below the photo, nor the 29th below it.
TEST_F(TimelineStoreTest, ARowOnALaterDayThanTheRowAboveJoinsItsSection) {
  const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
  const qint64 newer = add(QStringLiteral("/n"), {.taken = utc("2024-03-02T12:00:00Z")});
  const qint64 lateCapture = add(QStringLiteral("/a"), {.taken = utc("2024-02-29T23:30:00Z")});
  const qint64 file = add(QStringLiteral("/b"), {.created = utc("2024-02-29T23:10:00Z")});
  const qint64 eveningCapture = add(QStringLiteral("/c"), {.taken = utc("2024-02-29T20:00:00Z")});
  const TimelineQuestion everything{LibraryPart::wholeLibrary, std::nullopt};
  ASSERT_EQ(ids(db->readTimelineRows(everything, {}, 10)), (std::vector<qint64>{newer, lateCapture, file, eveningCapture}));
  const std::vector<TimelineSection> expected{{QDate(2024, 3, 2), 0, 1}, {QDate(2024, 2, 29), 1, 3}};
  EXPECT_EQ(db->readTimelineOutline(everything, berlin).sections, expected);
}

TEST_F(TimelineStoreTest, ALibrarySpreadOverMoreThanThreeHundredDaysIsInMonths) {
  struct Case {
    int days;
    TimelineSpan span;
    size_t sections;
  };
  // One item a day from 1 January 2023, and two undated items.
  for (const Case c : {Case{300, TimelineSpan::day, 301}, Case{301, TimelineSpan::month, 11}}) {
    db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    db->runInTransaction([&] {
      for (int day = 0; day < c.days; ++day) {
        add(QStringLiteral("/p%1").arg(day), {.taken = utc("2023-01-01T12:00:00Z") + day * 86'400});
      }
      add(QStringLiteral("/u1"), {});
      add(QStringLiteral("/u2"), {});
    });
    const TimelineOutline outline = db->readTimelineOutline({LibraryPart::wholeLibrary, std::nullopt}, kNewYork);
    EXPECT_EQ(outline.count, c.days + 2);
    EXPECT_EQ(outline.span, c.span) << c.days;
    ASSERT_EQ(outline.sections.size(), c.sections) << c.days;
    EXPECT_EQ(outline.sections.back(), (TimelineSection{QDate(), c.days, 2}));
    if (c.span == TimelineSpan::month) {
      // 301 days from 1 January end on 28 October: the newest month holds 28 items.
      EXPECT_EQ(outline.sections.front(), (TimelineSection{QDate(2023, 10, 1), 0, 28}));
      EXPECT_EQ(outline.sections[1], (TimelineSection{QDate(2023, 9, 1), 28, 30}));
    }
  }
}

// Two folders, one private; in each, dated items with many equal times and indexing times (the
// order's later keys decide), undated ones past a kept key, both types, and hidden ones.
class TimelinePagesTest : public TimelineStoreTest {
 protected:
  void SetUp() override {
    addFolder(QStringLiteral("/pub"), false);
    addFolder(QStringLiteral("/priv"), true);
    db->runInTransaction([&] {
      for (const QString& folder : {QStringLiteral("/pub"), QStringLiteral("/priv")}) {
        for (int i = 0; i < 2'700; ++i) {
          const QString path = QStringLiteral("%1/%2").arg(folder).arg(i);
          const QString type = i % 2 == 0 ? QStringLiteral("video") : QStringLiteral("image");
          const qint64 indexedAt = 1'700'000'000 + i % 3;
          const std::optional<qint64> time =
              i < 1'400 ? std::optional<qint64>(1'600'000'000 + (i % 300) * 3'600) : std::nullopt;
          const Times times = i / 2 % 2 == 0 ? Times{.taken = time} : Times{.created = time, .modified = time};
          const qint64 id = add(path, times, type, indexedAt);
          if (i % 50 == 3) db->hideFromRecents(id);
        }
      }
    });
  }

  // The reference: one ordered read of everything, by the recents' own query.
  std::vector<qint64> everything(const TimelineQuestion& q) {
    return ids(db->getRecentMediaByPrivacy(1'000'000, q.mediaType, q.part == LibraryPart::privatePart));
  }
};

struct PartCase {
  const char* name;
  TimelineQuestion question;
};

class TimelinePagesOfEachPartTest : public TimelinePagesTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(TimelinePagesOfEachPartTest, PagesReadAfterTheLastKeyAreTheWholeOrderedRead) {
  const TimelineQuestion& q = GetParam().question;
  const std::vector<qint64> expected = everything(q);
  const TimelineOutline outline = db->readTimelineOutline(q, kNewYork);
  ASSERT_EQ(outline.count, static_cast<qint64>(expected.size()));
  // Past a kept key among the dated items or the undated ones.
  ASSERT_GT(outline.count, kTimelineMarkEvery);

  std::vector<MediaItem> read;
  TimelineStart start;
  for (;;) {
    std::vector<MediaItem> page = db->readTimelineRows(q, start, 97);
    if (page.empty()) break;
    const MediaItem& last = page.back();
    const PhotoMetadata& m = last.metadata;
    start = {TimelineKey{m.dateTaken ? m.dateTaken : m.fileCreatedAt ? m.fileCreatedAt : m.fileModifiedAt,
                         last.indexedAt, *last.id},
             0};
    read.insert(read.end(), page.begin(), page.end());
  }
  EXPECT_EQ(ids(read), expected);
  const QString other = q.part == LibraryPart::privatePart ? QStringLiteral("/pub/") : QStringLiteral("/priv/");
  EXPECT_TRUE(std::none_of(read.begin(), read.end(), [&](const MediaItem& item) { return item.filePath.startsWith(other); }));
  if (q.mediaType) {
    EXPECT_TRUE(std::all_of(read.begin(), read.end(), [&](const MediaItem& item) { return item.mediaType == *q.mediaType; }));
  }
  qint64 sectioned = 0;
  for (const TimelineSection& section : outline.sections) {
    EXPECT_EQ(section.firstRow, sectioned);
    sectioned += section.rowCount;
  }
  EXPECT_EQ(sectioned, outline.count);
}

TEST_P(TimelinePagesOfEachPartTest, ARowAtAnyPositionIsReadFromTheNearestKeptKey) {
  const TimelineQuestion& q = GetParam().question;
  const std::vector<qint64> expected = everything(q);
  const TimelineOutline outline = db->readTimelineOutline(q, kNewYork);
  ASSERT_EQ(outline.marks.size(), static_cast<size_t>(outline.count / kTimelineMarkEvery));
  const auto count = static_cast<qint64>(expected.size());
  for (const qint64 position : {qint64{0}, qint64{1}, kTimelineMarkEvery - 1, kTimelineMarkEvery, kTimelineMarkEvery + 1,
                                count / 2, 2 * kTimelineMarkEvery + 7, count - 3}) {
    if (position >= count) continue;
    const TimelineStart start = timelineStartAt(outline.marks, position);
    EXPECT_LT(start.skip, kTimelineMarkEvery);
    const std::vector<qint64> page = ids(db->readTimelineRows(q, start, 5));
    const auto from = expected.begin() + position;
    EXPECT_EQ(page, std::vector<qint64>(from, std::min(from + 5, expected.end()))) << position;
  }
  // Past the end: nothing.
  EXPECT_TRUE(db->readTimelineRows(q, timelineStartAt(outline.marks, count), 5).empty());
}

INSTANTIATE_TEST_SUITE_P(
    PartsAndTypes, TimelinePagesOfEachPartTest,
    ::testing::Values(PartCase{"publicAll", {LibraryPart::publicPart, std::nullopt}},
                      PartCase{"publicPhotos", {LibraryPart::publicPart, QStringLiteral("image")}},
                      PartCase{"publicVideos", {LibraryPart::publicPart, QStringLiteral("video")}},
                      PartCase{"privateAll", {LibraryPart::privatePart, std::nullopt}},
                      PartCase{"privatePhotos", {LibraryPart::privatePart, QStringLiteral("image")}},
                      PartCase{"privateVideos", {LibraryPart::privatePart, QStringLiteral("video")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every statement the outline and the reads run is served by the order's index, in its order:
// none sorts the part's rows.
TEST(TimelinePlansTest, NoReadSortsTheRows) {
  ManualClock clock;
  SqliteStatementRecorder recorder;
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  ScanFolder folder;
  folder.path = QStringLiteral("/priv");
  folder.isPrivate = true;
  db->insertScanFolder(folder);
  MediaItem item = makeMedia(QStringLiteral("/priv/a"));
  item.metadata.dateTaken = 1'600'000'000;
  db->insertMedia(item);
  for (const TimelineQuestion& q : {TimelineQuestion{LibraryPart::publicPart, std::nullopt},
                                    TimelineQuestion{LibraryPart::privatePart, QStringLiteral("video")}}) {
    db->readTimelineOutline(q, QTimeZone::utc());
    db->readTimelineRows(q, {}, 10);
    db->readTimelineRows(q, {TimelineKey{1'600'000'000, 1, 1}, 3}, 10);
    db->readTimelineRows(q, {TimelineKey{std::nullopt, 1, 1}, 0}, 10);
  }
  int checked = 0;
  for (const SqliteStatementRecorder::Statement& statement : recorder.all()) {
    const QString sql = QString::fromStdString(statement.sql);
    if (!sql.contains(QStringLiteral("hidden_from_recents = 0 AND")) || !sql.contains(QStringLiteral("ORDER BY"))) continue;
    ++checked;
    QStringList details;
    for (const SqlRow& row : db->rawSelect(QStringLiteral("EXPLAIN QUERY PLAN ") + sql)) {
      details << row.text(QStringLiteral("detail")).value_or(QString());
    }
    const QString plan = details.join(QStringLiteral(" | "));
    EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << sql.toStdString() << "\n" << plan.toStdString();
    EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX idx_media_recent_order"))) << plan.toStdString();
  }
  EXPECT_GE(checked, 8);
}

}  // namespace
}  // namespace zentu::testing
