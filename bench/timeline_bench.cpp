// SPDX-License-Identifier: GPL-3.0-or-later
// What Home's whole-library timeline costs at a million items (10 folders, 3 of them private;
// capture times over about three years, one item in fifty with none): the outline's pass (count,
// sections and kept keys) of the public part, of its photos alone and of the private part, and a
// page of 200 rows from the middle read from the nearest kept key; each next to a reference
// measured in the same run: a COUNT(*) of the part's rows in the same index and of every row, and
// the same middle page read by OFFSET.
//
// Usage: timeline_bench [--rows N] [--library FILE]   (1,000,000 rows by default)
// The library is made in TIMELINE_BENCH_FOLDER when set (a million rows take about a gigabyte and
// a few minutes to write), else in a temporary folder; with --library it is FILE, written only
// when missing and kept, so that a second run measures at once.
//
// Figures are printed, never checked: a slow machine must not fail a build.

#include "app/models/scan_folder.h"
#include "app/models/timeline_outline.h"
#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kMillion = 1'000'000;
constexpr int kFolders = 10;
constexpr int kPrivateFolders = 3;
constexpr qint64 kBaseTime = 1'500'000'000;
constexpr qint64 kPageRows = 200;

QString folderOf(int i) { return QStringLiteral("/home/bench/Pictures/folder%1").arg(i % kFolders); }

MediaItem item(int i) {
  MediaItem media;
  media.filePath = QStringLiteral("%1/IMG_%2.JPG").arg(folderOf(i)).arg(i, 7, 10, QChar(u'0'));
  media.fileHash = QString::number(i);
  media.mediaType = i % 25 == 0 ? QStringLiteral("video") : QStringLiteral("image");
  media.indexedAt = kBaseTime + 400'000'000 + i;
  // Capture times scattered over about three years (a wall clock), the file's times an instant.
  if (i % 50 != 0) media.metadata.dateTaken = kBaseTime + static_cast<qint64>(i) * 7919 % 100'000'000;
  media.metadata.fileCreatedAt = kBaseTime + static_cast<qint64>(i) * 97 + 60;
  media.metadata.fileModifiedAt = media.metadata.fileCreatedAt;
  return media;
}

void fill(DatabaseService& db, int rows) {
  for (int f = 0; f < kFolders; ++f) {
    ScanFolder folder;
    folder.path = folderOf(f);
    folder.addedAt = kBaseTime + f;
    folder.isPrivate = f >= kFolders - kPrivateFolders;
    db.insertScanFolder(folder);
  }
  const double ms = elapsedMs([&] { inBatches(db, rows, 5'000, [&](int i) { db.insertMedia(item(i)); }); });
  reportSetup(std::to_string(rows) + " media rows", ms);
}

// A middle page of `question` from its nearest kept key, and the same by OFFSET.
struct MiddlePage {
  double keyed = 0;
  double offset = 0;
};

MiddlePage middlePage(DatabaseService& db, const TimelineQuestion& question, const TimelineOutline& outline,
                      const QString& partRows) {
  const qint64 middle = outline.count / 2;
  std::vector<MediaItem> page;
  MiddlePage times;
  times.keyed = medianMs(21, [&] {
    page = db.readTimelineRows(question, timelineStartAt(outline.marks, middle), kPageRows);
  });
  check(page.size() == static_cast<size_t>(kPageRows), "a page of 200");
  std::vector<SqlRow> byOffset;
  times.offset = medianMs(5, [&] {
    byOffset = db.rawSelect(QStringLiteral("SELECT m.id") + partRows +
                                QStringLiteral(" ORDER BY COALESCE(m.date_taken, m.file_created_at, m.file_modified_at) "
                                               "DESC, m.indexed_at DESC, m.id DESC LIMIT ? OFFSET ?"),
                            {kPageRows, middle});
  });
  check(byOffset.size() == page.size() && *byOffset.front().integer(QStringLiteral("id")) == *page.front().id,
        "the same middle page by OFFSET");
  return times;
}

QString partRowsOf(LibraryPart part) {
  return QStringLiteral(" FROM media m WHERE m.hidden_from_recents = 0 AND %1")
      .arg(mediaIdInPart(QStringLiteral("+m.id"), part));
}

void benchTimeline(const QString& path, int rows) {
  const SystemClock clock;
  const bool made = QFileInfo::exists(path);
  auto db = DatabaseService::_openAtSync(path, clock);
  if (!made) fill(*db, rows);
  const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
  const TimelineQuestion publicAll{LibraryPart::publicPart, std::nullopt};
  const TimelineQuestion publicPhotos{LibraryPart::publicPart, QStringLiteral("image")};
  const TimelineQuestion privateAll{LibraryPart::privatePart, std::nullopt};

  TimelineOutline outline;
  const double outlinePublic = medianMs(3, [&] { outline = db->readTimelineOutline(publicAll, zone); });
  const double outlinePhotos = medianMs(3, [&] { check(db->readTimelineOutline(publicPhotos, zone).count > 0, "photos"); });
  const double outlinePrivate = medianMs(3, [&] { check(db->readTimelineOutline(privateAll, zone).count > 0, "private"); });
  qint64 counted = 0;
  const double countPublic = medianMs(3, [&] {
    counted = *db->rawSelect(QStringLiteral("SELECT COUNT(*) AS c") + partRowsOf(LibraryPart::publicPart))
                   .front()
                   .integer(QStringLiteral("c"));
  });
  check(counted == outline.count, "the outline's count is the part's");
  const double countAll = medianMs(3, [&] {
    db->rawSelect(QStringLiteral("SELECT COUNT(*) AS c FROM media m WHERE m.hidden_from_recents = 0"));
  });
  const MiddlePage publicPage = middlePage(*db, publicAll, outline, partRowsOf(LibraryPart::publicPart));
  const MiddlePage privatePage = middlePage(*db, privateAll, db->readTimelineOutline(privateAll, zone),
                                            partRowsOf(LibraryPart::privatePart));
  const qint64 middle = outline.count / 2;

  std::printf("timeline of the public part at %d media (%lld items, %zu %s sections, %zu kept keys):\n", rows,
              static_cast<long long>(outline.count), outline.sections.size(),
              outline.span == TimelineSpan::month ? "month" : "day", outline.marks.size());
  std::printf("  outline (count, sections, keys), median of 3:\n");
  std::printf("    public part:                          %8.1f ms\n", outlinePublic);
  std::printf("    public part, photos only:             %8.1f ms\n", outlinePhotos);
  std::printf("    private part:                         %8.1f ms\n", outlinePrivate);
  std::printf("    reference, COUNT(*) of the public part: %6.1f ms\n", countPublic);
  std::printf("    reference, COUNT(*) of every row:     %8.1f ms\n", countAll);
  std::printf("  a page of %lld rows from the middle (public: row %lld), median:\n", static_cast<long long>(kPageRows),
              static_cast<long long>(middle));
  std::printf("    public part, from the nearest kept key: %6.2f ms\n", publicPage.keyed);
  std::printf("    reference, by OFFSET:                 %8.2f ms\n", publicPage.offset);
  std::printf("    private part, from the nearest kept key: %5.2f ms\n", privatePage.keyed);
  std::printf("    reference, by OFFSET:                 %8.2f ms\n", privatePage.offset);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  return runReportingFailures([&] {
    int rows = kMillion;
    QString library;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rows = std::max(2'000, std::atoi(argv[++i]));
      if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) library = QString::fromLocal8Bit(argv[++i]);
    }
    if (!library.isEmpty()) {
      benchTimeline(library, rows);
      return;
    }
    const QString base = qEnvironmentVariableIsEmpty("TIMELINE_BENCH_FOLDER") ? QDir::tempPath()
                                                                               : qEnvironmentVariable("TIMELINE_BENCH_FOLDER");
    QTemporaryDir dir(base + QStringLiteral("/timeline_bench-XXXXXX"));
    check(dir.isValid(), "temporary folder");
    benchTimeline(dir.filePath(QStringLiteral("library.db")), rows);
  });
}
