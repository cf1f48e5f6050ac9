// SPDX-License-Identifier: GPL-3.0-or-later
// What the Home page costs while the user waits: (a) the recents query at 100,000 media
// (10 folders, 3 of them private), next to the same query with the index use turned off and a
// plain count of all rows, and the page's whole read on a fresh connection (what its worker does
// while the page shows placeholders) beside the opening of that connection alone; (b) the longest
// stall of the UI thread while the recents grid scrolls through 10,000 items with thumbnails on
// the offscreen platform, next to the same scroll with thumbnails decoded while painting; (c) a
// browse filter over every item of the library of (a): the time until the first page of its rows
// is in the grid's model, until the last is, and the UI thread's longest stall meanwhile; then
// what asking again costs the UI thread (the same question, an equal list, photos only) beside
// the copy and compare, and the narrowing, that it did before.
//
// Usage: home_bench [query|scroll|rows] [--rows N | --million] (rows: (a), then (c))
// --million (or --rows) sets the library's size for (a); the library is then made in FOLDER from
// HOME_BENCH_FOLDER when set (a million rows take about a gigabyte), else in a temporary folder.
//
// Figures are printed, never checked: a slow machine must not fail a build.

#include "app/screens/home/home_library_figures.h"
#include "app/screens/home/home_page_read.h"
#include "app/widgets/photo_grid_view.h"
#include "app/screens/home/recents_model.h"
#include "app/screens/home/result_rows.h"
#include "app/screens/home/search_results_model.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/utils/worker_pool.h"
#include "app/utils/clock.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "bench/support/process_memory.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QListView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kDefaultMediaRows = 100'000;
constexpr int kMillion = 1'000'000;
constexpr int kFolders = 10;
constexpr int kPrivateFolders = 3;
constexpr qint64 kBaseTime = 1'500'000'000;
constexpr int kGridItems = 10'000;

QString folderOf(int i) { return QStringLiteral("/home/bench/Pictures/folder%1").arg(i % kFolders); }

// `rows`: the library's size, over which the capture times are scattered.
MediaItem photo(int i, int rows = kDefaultMediaRows) {
  MediaItem item;
  item.filePath = QStringLiteral("%1/IMG_%2.JPG").arg(folderOf(i)).arg(i, 6, 10, QChar(u'0'));
  item.fileHash = QString::number(i);
  item.mediaType = i % 25 == 0 ? QStringLiteral("video") : QStringLiteral("image");
  item.indexedAt = kBaseTime + 400'000'000 + i;
  // Capture times scattered over the years, one in fifty without one.
  if (i % 50 != 0) item.metadata.dateTaken = kBaseTime + static_cast<qint64>((static_cast<qint64>(i) * 7919) % rows) * 3'000;
  item.metadata.fileCreatedAt = kBaseTime + static_cast<qint64>(i) * 3'000 + 60;
  item.metadata.fileModifiedAt = item.metadata.fileCreatedAt;
  return item;
}

void benchRecentsQuery(const QString& folder, int rows) {
  const SystemClock clock;
  const QString path = folder + QStringLiteral("/library.db");
  auto db = DatabaseService::_openAtSync(path, clock);
  for (int f = 0; f < kFolders; ++f) {
    ScanFolder scanFolder;
    scanFolder.path = folderOf(f);
    scanFolder.addedAt = kBaseTime + f;
    scanFolder.isPrivate = f >= kFolders - kPrivateFolders;
    db->insertScanFolder(scanFolder);
  }
  const double fill = elapsedMs([&] {
    for (int start = 0; start < rows; start += 2'000) {
      db->runInTransaction([&] {
        for (int i = start; i < std::min(rows, start + 2'000); ++i) db->insertMedia(photo(i, rows));
      });
    }
  });
  std::printf("setup: %d media rows: %.0f ms\n", rows, fill);

  // The same query as the store's, with the planner kept off every index of the media table.
  const QString unindexed =
      QStringLiteral("SELECT m.* FROM media m NOT INDEXED WHERE %1NOT EXISTS (SELECT 1 FROM scan_folders sf WHERE "
                     "sf.is_private = 1 AND %2) AND m.hidden_from_recents = 0 ORDER BY COALESCE(m.date_taken, "
                     "m.file_created_at, m.file_modified_at) DESC, m.indexed_at DESC, m.id DESC LIMIT 50")
          .arg(QString(), folderClause(QStringLiteral("m.file_path"), QStringLiteral("sf.path")));

  const double publicPart = meanMs(20, [&] { check(db->getRecentMediaByPrivacy(50, std::nullopt, false).size() == 50, "50 public"); });
  const double photosOnly = meanMs(20, [&] {
    check(db->getRecentMediaByPrivacy(50, QStringLiteral("image"), false).size() == 50, "50 photos");
  });
  const double privatePart = meanMs(20, [&] { check(db->getRecentMediaByPrivacy(50, std::nullopt, true).size() == 50, "50 private"); });
  const double reference = meanMs(5, [&] { check(db->rawSelect(unindexed).size() == 50, "50 unindexed"); });
  const double count = meanMs(5, [&] { db->countMedia(); });
  // What the page's worker does: open its own connection and read the page, the first read of that
  // connection (its page cache empty; the file's pages may be in the system's cache).
  auto pageRead = [&](const home::PageQuestion& asked) {
    return medianMs(9, [&] {
      const std::unique_ptr<DatabaseService> own =
          DatabaseService::openExistingAtSync(path, clock, DatabaseService::Access::readOnly);
      // The recently added are the timeline's (timeline_bench): the page reads its folders and counts.
      check(home::readHomePage(*own, asked).shownPartHasItems, "a page of a library with items");
    });
  };
  const double pagePublic = pageRead({LibraryPart::publicPart, QStringLiteral("ingested"), std::nullopt});
  const double pagePrivate = pageRead({LibraryPart::privatePart, QStringLiteral("ingested"), std::nullopt});
  const double figures = medianMs(3, [&] {
    const std::unique_ptr<DatabaseService> own =
        DatabaseService::openExistingAtSync(path, clock, DatabaseService::Access::readOnly);
    check(home::readLibraryFigures(*own, LibraryPart::publicPart, DatabaseService::kSearchModelId, false).shown.items > 0,
          "figures read");
  });
  const double openOnly = medianMs(9, [&] {
    const std::unique_ptr<DatabaseService> own =
        DatabaseService::openExistingAtSync(path, clock, DatabaseService::Access::readOnly);
  });
  std::printf("(a) recents query at %d media (goal under 5 ms):\n", rows);
  std::printf("    public part, limit 50:                %7.2f ms\n", publicPart);
  std::printf("    public part, photos only, limit 50:   %7.2f ms\n", photosOnly);
  std::printf("    private part, limit 50:               %7.2f ms\n", privatePart);
  std::printf("    reference, same query without index:  %7.2f ms\n", reference);
  std::printf("    reference, COUNT(*) of all rows:      %7.2f ms\n", count);
  std::printf("  the page's read on a worker, fresh connection (median of 9; off the UI thread):\n");
  std::printf("    public part:                          %7.2f ms\n", pagePublic);
  std::printf("    private part:                         %7.2f ms\n", pagePrivate);
  std::printf("    reference, opening the connection:    %7.2f ms\n", openOnly);
  std::printf("  the figures' read on a worker (pending count, insights, video ids, stale index; median of 3):\n");
  std::printf("    public part:                          %7.2f ms\n", figures);
  const auto plan = db->rawSelect(QStringLiteral("EXPLAIN QUERY PLAN SELECT m.* FROM media m WHERE m.hidden_from_recents = 0 "
                                                 "ORDER BY COALESCE(m.date_taken, m.file_created_at, m.file_modified_at) "
                                                 "DESC, m.indexed_at DESC, m.id DESC LIMIT 50"));
  for (const auto& row : plan) {
    std::printf("    plan: %s\n", row.text(QStringLiteral("detail")).value_or(QString()).toUtf8().constData());
  }
  std::fflush(stdout);
}

// ---- (c) a filter's rows

// What the results section does with the rows as they land: each page is added to the grid's
// model, while a timer at every turn of the event loop measures the UI thread's longest stall.
void benchFilterRows(const QString& folder, int rows) {
  const SystemClock clock;
  const std::unique_ptr<DatabaseService> db = DatabaseService::openExistingAtSync(
      folder + QStringLiteral("/library.db"), clock, DatabaseService::Access::readOnly);
  std::vector<SearchResult> list;
  list.reserve(static_cast<size_t>(rows));
  for (int i = 1; i <= rows; ++i) list.push_back(SearchResult{.mediaId = i, .score = 0.0});
  const SharedResults results = shareResults(std::move(list));
  ThumbnailCache cache;
  SearchResultsModel model(cache);
  ResultRows read(*db);
  model.showRows(read.rows());
  const double residentBefore = residentMiB();
  QElapsedTimer since;
  double firstPageMs = -1;
  QEventLoop loop;
  QObject::connect(&read, &ResultRows::changed, [&] {
    const std::vector<RankedResult>& all = read.rows();
    model.showAppended();
    if (firstPageMs < 0 && !all.empty()) firstPageMs = since.nsecsElapsed() / 1e6;
    if (!read.reading()) loop.quit();
  });
  qint64 last = 0;
  qint64 worst = 0;
  QTimer tick;
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = since.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  since.start();
  tick.start();
  const double askMs = elapsedMs([&] { read.ask(ResultRowsQuestion{.results = {.base = results}}); });
  last = since.nsecsElapsed();
  loop.exec();
  const double allMs = since.nsecsElapsed() / 1e6;
  tick.stop();
  const double stallMs = worst / 1e6;
  check(model.rowCount() == rows, "every row in the model");
  const double residentAll = residentMiB();
  // Reference: the copy of the rows the grid's model used to keep beside the reader's.
  const std::vector<RankedResult> copy = read.rows();
  const double residentCopy = residentMiB();
  // The page asks again at each change of its roads: the same question is told by its shared
  // results; an equal list made anew (a filter read again) is compared on a worker.
  const double againMs = medianMs(5, [&] { read.ask(ResultRowsQuestion{.results = {.base = results}}); });
  const SharedResults equal = shareResults(*results);
  const quint64 generation = read.generation();
  const double equalMs = elapsedMs([&] { read.ask(ResultRowsQuestion{.results = {.base = equal}}); });
  QElapsedTimer settled;
  settled.start();
  while (workerPool()->activeThreadCount() > 0 || settled.elapsed() < 50) QCoreApplication::processEvents();
  check(read.generation() == generation, "an equal list keeps the rows shown");
  // Photos only: the results narrowed to the library's photos, on a worker.
  QSet<qint64> videos;
  for (int i = 1; i <= rows; i += 25) videos.insert(i);
  const DisplayedResults photosOnly{.base = results, .videoIds = std::make_shared<const QSet<qint64>>(std::move(videos))};
  const double narrowedMs = elapsedMs([&] { read.ask(ResultRowsQuestion{.results = photosOnly}); });
  const double narrowReferenceMs = medianMs(3, [&] { check(!photosOnly.narrowed().empty(), "photos"); });
  // Reference: what each ask cost before, a copy of the results and a compare result by result.
  const double copyCompareMs = medianMs(5, [&] {
    const std::vector<SearchResult> copy = *results;
    check(copy == *equal, "equal lists");
  });
  std::printf("(c) a browse filter of %d items, its rows read on a worker (goal: no UI stall over 50 ms):\n", rows);
  std::printf("    first page (%zu rows) in the grid's model: %9.1f ms\n", ResultRows::kFirstPage, firstPageMs);
  std::printf("    every row in the grid's model:            %9.1f ms\n", allMs);
  std::printf("    the ask itself, on the UI thread:         %9.2f ms\n", askMs);
  std::printf("    UI thread's longest stall meanwhile:      %9.2f ms\n", stallMs);
  std::printf("    memory of the rows, read and in the model:  %7.0f MiB (resident %0.f MiB)\n", residentAll - residentBefore, residentAll);
  std::printf("    reference, a second copy of the rows:       %7.0f MiB\n", residentCopy - residentAll);
  std::printf("    the same question asked again:            %9.2f ms\n", againMs);
  std::printf("    an equal list asked (compared on a worker): %7.2f ms\n", equalMs);
  std::printf("    reference, a copy and a compare of the results on the UI thread: %.2f ms\n", copyCompareMs);
  std::printf("    photos only asked (narrowed on a worker):  %9.2f ms\n", narrowedMs);
  std::printf("    reference, the narrowing on the UI thread: %9.2f ms\n", narrowReferenceMs);
  std::fflush(stdout);
}

// ---- (b) scrolling

// The figure the grid must keep under a frame: a list in icon mode whose delegate reads each
// thumbnail file while painting, as a reference for what the cache saves.
class DecodeInPaintDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kSide = PhotoGridView::kTargetTile;
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kSide, kSide}; }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QImage image = decodeThumbnail(index.data(RecentsModel::ThumbnailPathRole).toString(), option.rect.size());
    p->drawImage(option.rect.topLeft(), image);
  }
};

struct ScrollFigures {
  double worstGapMs = 0;
  double meanGapMs = 0;
  int gapsOverFrame = 0;
  double worstFrameMs = 0;  // the longest scroll-and-paint of one frame
  int frames = 0;
  double seconds = 0;
};

// Scrolls the view from top to `fraction` of its range in steps of `step` pixels, one step per
// 16 ms, and measures the longest time between two turns of the event loop.
ScrollFigures scrollThrough(QAbstractScrollArea& view, int step, double fraction) {
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(0);
  // The view lays out its items and paints its first screen before the measure starts.
  view.viewport()->repaint();
  QApplication::processEvents();
  const int end = static_cast<int>(bar->maximum() * fraction);
  ScrollFigures figures;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 worst = 0;
  qint64 turns = 0;
  QTimer tick;
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    if (now - last > 16'000'000) ++figures.gapsOverFrame;
    last = now;
    ++turns;
  });
  QTimer frame;
  frame.setTimerType(Qt::PreciseTimer);
  frame.setInterval(16);
  QEventLoop loop;
  QObject::connect(&frame, &QTimer::timeout, [&] {
    ++figures.frames;
    const qint64 started = clock.nsecsElapsed();
    bar->setValue(std::min(end, bar->value() + step));
    view.viewport()->repaint();  // paint now, as a display would for this frame
    figures.worstFrameMs = std::max(figures.worstFrameMs, (clock.nsecsElapsed() - started) / 1e6);
    if (bar->value() >= end) loop.quit();
  });
  tick.start();
  frame.start();
  loop.exec();
  figures.seconds = clock.elapsed() / 1000.0;
  figures.worstGapMs = worst / 1e6;
  figures.meanGapMs = turns > 0 ? clock.nsecsElapsed() / 1e6 / static_cast<double>(turns) : 0;
  return figures;
}

void benchScrolling(const QString& folder) {
  // 1,000 small JPEG thumbnails, each used by ten items in turn, so every screenful differs.
  std::vector<QString> files;
  const double made = elapsedMs([&] {
    for (int i = 0; i < 1'000; ++i) {
      QImage image(256, 320, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
      QPainter p(&image);
      p.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
      p.end();
      const QString path = folder + QStringLiteral("/thumb_%1.jpg").arg(i);
      check(image.save(path, "JPG", 80), "thumbnail written");
      files.push_back(path);
    }
  });
  std::printf("setup: 1,000 thumbnails of 256 x 320: %.0f ms\n", made);
  std::vector<MediaItem> items;
  items.reserve(kGridItems);
  for (int i = 0; i < kGridItems; ++i) {
    MediaItem item = photo(i);
    item.id = i + 1;
    item.thumbnailPath = files[static_cast<size_t>(i) % files.size()];
    items.push_back(item);
  }

  auto run = [&](bool decodeInPaint, double fraction) {
    ThumbnailCache cache;
    RecentsModel model(cache);
    std::unique_ptr<QAbstractItemView> shown;
    if (decodeInPaint) {
      auto* list = new QListView;
      list->setViewMode(QListView::IconMode);
      list->setUniformItemSizes(true);
      list->setResizeMode(QListView::Adjust);
      list->setGridSize(QSize(DecodeInPaintDelegate::kSide + PhotoGridView::kGap, DecodeInPaintDelegate::kSide + PhotoGridView::kGap));
      list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
      list->setItemDelegate(new DecodeInPaintDelegate(list));
      shown.reset(list);
    } else {
      shown = std::make_unique<PhotoGridView>(cache);
    }
    QAbstractItemView& view = *shown;
    view.setModel(&model);
    view.resize(1100, 800);
    view.show();
    QApplication::processEvents();
    model.setItems(items);
    QApplication::processEvents();
    const ScrollFigures figures = scrollThrough(view, 240, fraction);
    return std::make_pair(figures, cache.decodesStarted());
  };

  const auto [ours, decodes] = run(false, 1.0);
  const auto [reference, unused] = run(true, 0.1);
  std::printf("(b) scrolling the recents grid through %d items, 240 px per 16 ms frame, offscreen (goal: no stall over 16 ms):\n",
              kGridItems);
  std::printf("    thumbnails decoded off the UI thread: worst stall %6.2f ms, %d over 16 ms, mean loop turn %.3f ms, %d frames in %.1f s, %d decodes, longest frame %.2f ms\n",
              ours.worstGapMs, ours.gapsOverFrame, ours.meanGapMs, ours.frames, ours.seconds, decodes, ours.worstFrameMs);
  std::printf("    reference, decoded while painting:    worst stall %6.2f ms, %d over 16 ms, mean loop turn %.3f ms, %d frames (first tenth), longest frame %.2f ms\n",
              reference.worstGapMs, reference.gapsOverFrame, reference.meanGapMs, reference.frames, reference.worstFrameMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  return runReportingFailures([&] {
    QString only;
    int rows = kDefaultMediaRows;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--million") == 0) {
        rows = kMillion;
      } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
        rows = std::max(2'000, std::atoi(argv[++i]));
      } else {
        only = QString::fromLocal8Bit(argv[i]);
      }
    }
    QTemporaryDir dir(qEnvironmentVariableIsEmpty("HOME_BENCH_FOLDER")
                          ? QDir::tempPath() + QStringLiteral("/home_bench-XXXXXX")
                          : qEnvironmentVariable("HOME_BENCH_FOLDER") + QStringLiteral("/home_bench-XXXXXX"));
    check(dir.isValid(), "temporary folder");
    // (c) reads the library (a) makes.
    if (only != QStringLiteral("scroll")) benchRecentsQuery(dir.path(), rows);
    if (only.isEmpty() || only == QStringLiteral("rows")) benchFilterRows(dir.path(), rows);
    if (only.isEmpty() || only == QStringLiteral("scroll")) benchScrolling(dir.path());
  });
}
