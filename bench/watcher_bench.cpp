// SPDX-License-Identifier: GPL-3.0-or-later
// Timings of the folder watcher.
//
//   1. Latency: 200 photos (1600 x 1200 JPEGs) written into a watched folder at 20 per second;
//      for each, the time from the end of its last write to its row in the library (the
//      updater's progress event, written after the row and its fingerprints), median and
//      worst. Run twice: with nothing else going on, and while a full scan of another folder
//      (300 photos) indexes alongside. The goal is every row within 2.5 s of its last write:
//      the 2 s settling plus at most 0.5 s.
//   2. The cost of watching a tree of 20,000 directories: set-up time, watches held, and the
//      growth of the program's resident memory (the kernel's own memory per watch is not in it);
//      and a stop asked in the middle of the walk: how long the call takes and how far the walk
//      went, next to the whole walk's time.
//   3. The catch-up at start-up over 100,000 unchanged photos in 20,000 directories: how long it
//      takes and the longest time the event loop went without turning meanwhile (the goal: a
//      frame or so), the first time (no directory state kept: every file is read), at the next
//      start (unchanged directories passed over) and for a rescan that reads every file, next
//      to the time of the walk of the folder alone. The disk's cache is warm throughout.
//   4. A storm of 20,000 photos written into a watched folder while the cloud takes 200 ms per
//      embedding: the growth of resident memory at its peak, per photo, next to the same
//      program's memory before the storm; the time until every photo has its row, and how many
//      were left to the upload for image embeddings.
//
//   5. Single changes in a large library (changes[=items], 100,000 by default; not among the
//      default parts): the time to a deleted or a changed photo's outcome and the event loop's
//      longest slice meanwhile, next to the store's own delete of one row. The library is made
//      in a folder inside the working folder.
//
//   6. A burst (burst[=files], 10,000 by default): that many photos (480 x 360) copied into a
//      folder at once and handed to the updater as the watcher settles them, created; then all of
//      them deleted. For each, the time until every outcome and the write transactions committed
//      meanwhile, next to the store's own writing of the same rows with their fingerprints in one
//      transaction, and its deleting of them in one.
//
// Real time throughout. Usage:
// watcher_bench [tree|latency|catchup|storm[=photos]|changes[=items]|burst[=files]]... (all but
// changes without arguments). Everything lives in a temporary folder.

#include "app/platform/local_fs_watcher_host.h"
#include "app/utils/timer_source.h"
#include "bench/support/synthetic_library.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/sorted_photo_walk.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "support/sqlite_commit_counter.h"
#include "bench/support/process_memory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

using namespace zentu;

namespace {

class NoFrames final : public FrameExtractor {
 public:
  QCoro::AsyncGenerator<FrameResult> extractFrames(std::shared_ptr<const CheckedFile>, qint64) override { co_return; }
};

QByteArray photo(int n, int width = 1600, int height = 1200) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = qRgb((x * 7 + n * 13) & 255, (y * 5 + n) & 255, ((x ^ y) + n * 3) & 255);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 90);
  return bytes;
}

qint64 threadCpuMicroseconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void waitUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

void latency(bool withScan) {
  QTemporaryDir dir;
  SystemClock clock;
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  ThumbnailService thumbnails(dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  const QString watched = dir.filePath(QStringLiteral("watched"));
  const QString scanned = dir.filePath(QStringLiteral("scanned"));
  QDir().mkpath(watched);

  std::vector<QByteArray> photos;
  for (int n = 0; n < 200; ++n) photos.push_back(photo(n));
  if (withScan) {
    QDir().mkpath(scanned);
    for (int n = 0; n < 300; ++n) {
      QFile file(scanned + QStringLiteral("/%1.jpg").arg(n));
      file.open(QIODevice::WriteOnly);
      file.write(photo(1000 + n, 2000, 1500));
    }
  }

  LocalFsWatcherHost host;
  PlatformFsEventTransport transport(host);
  SettleTimerSource timers;
  WatcherService watcher(transport, timers);
  WatcherIndexUpdater updater(
      [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
        co_return EmbedResponse{{std::vector<float>(768, 0.1f)}, QStringLiteral("bench")};
      },
      *db, thumbnails, clock, timers);
  QObject::connect(&watcher, &WatcherService::settled, &updater,
                   [&updater](const WatcherEvent& event) { updater.enqueue(event); });
  std::map<QString, qint64> lastWrite, rowAt;
  QElapsedTimer since;
  since.start();
  QObject::connect(&updater, &WatcherIndexUpdater::indexed, [&](const WatcherIndexEvent& event) {
    if (std::holds_alternative<WatcherIndexProgress>(event)) rowAt[pathOf(event)] = since.elapsed();
  });
  bool started = false;
  auto start = [&]() -> QCoro::Task<void> {
    co_await watcher.start({watched});
    started = true;
  };
  auto starting = start();
  waitUntil([&] { return started; }, 30'000);

  MetadataService metadata;
  NoFrames frames;
  PipelineService pipeline(*db, thumbnails, metadata, frames, clock);
  bool scanDone = !withScan;
  qint64 scanMs = 0;
  auto scan = [&]() -> QCoro::Task<void> {
    QElapsedTimer timer;
    timer.start();
    auto events = pipeline.run({scanned});
    auto it = co_await events.begin();
    while (it != events.end()) co_await ++it;
    scanMs = timer.elapsed();
    scanDone = true;
  };
  std::optional<QCoro::Task<void>> scanning;
  if (withScan) scanning.emplace(scan());

  int next = 0;
  QTimer writer;
  writer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&writer, &QTimer::timeout, [&] {
    const QString path = watched + QStringLiteral("/%1.jpg").arg(next);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(photos[static_cast<size_t>(next)]);
    file.close();
    lastWrite[path] = since.elapsed();
    if (++next == 200) writer.stop();
  });
  writer.start(50);
  waitUntil([&] { return rowAt.size() == 200 && scanDone; }, 120'000);
  // A row comes before its embedding: the updater ends its work before it and the library go.
  waitUntil([&] { return updater.isIdle(); }, 120'000);

  std::vector<qint64> latencies;
  for (const auto& [path, written] : lastWrite) {
    if (const auto row = rowAt.find(path); row != rowAt.end()) latencies.push_back(row->second - written);
  }
  std::sort(latencies.begin(), latencies.end());
  const qint64 within = std::count_if(latencies.begin(), latencies.end(), [](qint64 ms) { return ms <= 2500; });
  std::printf("latency %s: %zu of 200 rows; median %lld ms, worst %lld ms; within 2.5 s: %lld%s\n",
              withScan ? "beside a full scan of 300 photos" : "alone", latencies.size(),
              latencies.empty() ? -1LL : static_cast<long long>(latencies[latencies.size() / 2]),
              latencies.empty() ? -1LL : static_cast<long long>(latencies.back()), static_cast<long long>(within),
              withScan ? qPrintable(QStringLiteral(" (the scan took %1 ms)").arg(scanMs)) : "");
}

void treeCost() {
  QTemporaryDir dir;
  const QString root = dir.filePath(QStringLiteral("tree"));
  for (int a = 0; a < 200; ++a) {
    for (int b = 0; b < 99; ++b) QDir().mkpath(root + QStringLiteral("/%1/%2").arg(a).arg(b));
  }
  // 200 + 19,800 directories below the root.
  InotifyFolderWatcher watcher([] {});
  const qint64 before = bench::statusKiB("VmRSS:");
  QElapsedTimer timer;
  timer.start();
  watcher.startWatching({root.toStdString()});
  const qint64 setUpMs = timer.elapsed();
  const qint64 after = bench::statusKiB("VmRSS:");
  std::printf("tree of 20,000 directories: set-up %lld ms, %d watches, resident memory +%lld KiB\n",
              static_cast<long long>(setUpMs), watcher.watchCount(), static_cast<long long>(after - before));
  timer.restart();
  watcher.stopWatching();
  std::printf("tree of 20,000 directories: stop %lld ms\n", static_cast<long long>(timer.elapsed()));

  // A stop from another thread once a tenth of the tree is walked.
  std::atomic<int> walked{0};
  std::atomic<bool> stopAsked{false};
  InotifyFolderWatcher::Options options;
  options.afterFolderWatched = [&] {
    if (++walked == 2000) stopAsked = true;
  };
  InotifyFolderWatcher interrupted([] {}, options);
  std::thread starter([&] { interrupted.startWatching({root.toStdString()}); });
  while (!stopAsked) std::this_thread::yield();
  timer.restart();
  interrupted.stopWatching();
  const qint64 stopMs = timer.elapsed();
  starter.join();
  std::printf("tree of 20,000 directories: a stop during the walk took %lld ms, the walk ended after %d folders "
              "(the whole walk: %lld ms)\n",
              static_cast<long long>(stopMs), walked.load(), static_cast<long long>(setUpMs));
}

// Rows as indexing would leave them for files of a few bytes, so that a catch-up has only to
// compare.
void catchUp() {
  constexpr int kTops = 200;
  constexpr int kPerTop = 100;
  constexpr int kPerDirectory = 5;
  constexpr int kDirectories = kTops * kPerTop;
  constexpr int kPhotos = kDirectories * kPerDirectory;
  QTemporaryDir dir;
  SystemClock clock;
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  ThumbnailService thumbnails(dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  const QString root = dir.filePath(QStringLiteral("photos"));
  ScanFolder folder;
  folder.path = root;
  db->insertScanFolder(folder);
  db->runInTransaction([&] {
    for (int d = 0; d < kDirectories; ++d) {
      const QString directory = root + QStringLiteral("/%1/%2").arg(d / kPerTop).arg(d % kPerTop);
      QDir().mkpath(directory);
      for (int f = 0; f < kPerDirectory; ++f) {
        const int i = d * kPerDirectory + f;
        const QString path = directory + QStringLiteral("/%1.jpg").arg(i);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(i));
        file.close();
        const QFileInfo info(path);
        MediaItem item;
        item.filePath = path;
        item.fileHash = QString::number(i).rightJustified(64, u'0');
        item.mediaType = QStringLiteral("image");
        item.metadata.fileSize = info.size();
        item.metadata.fileModifiedAt = info.lastModified().toSecsSinceEpoch();
        db->insertMedia(item);
      }
    }
  });
  // As at a start: the journal of the last session written into the library file.
  db->rawSelect(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  QElapsedTimer timer;
  timer.start();
  SortedPhotoWalk walk(root);
  size_t walkedPhotos = 0;
  while (!walk.atEnd()) walkedPhotos += walk.next(1024).size();
  const qint64 walkMs = timer.elapsed();

  QtTimerSource timers;
  WatcherIndexUpdater updater([](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> { co_return EmbedResponse{}; },
                              *db, thumbnails, clock, timers);
  int changes = 0;
  QObject::connect(&updater, &WatcherIndexUpdater::indexed, [&](const WatcherIndexEvent&) { ++changes; });
  struct Run {
    qint64 ms = 0;
    double longestCpuMs = 0;
    qint64 longestMs = 0;
    int changes = 0;
  };
  // Measured at each turn of the event loop by a call posted anew each time, as a repaint is.
  // The stall in wall time counts the waits of a busy machine too; the slice in this thread's
  // processor time is the work done without letting the loop turn.
  const auto measure = [&](const std::function<QCoro::Task<void>()>& work) {
    changes = 0;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCpu = threadCpuMicroseconds();
    qint64 longestCpu = 0;
    bool ticking = true;
    QObject context;
    std::function<void()> tick = [&] {
      longest = std::max(longest, timer.elapsed() - last);
      last = timer.elapsed();
      longestCpu = std::max(longestCpu, threadCpuMicroseconds() - lastCpu);
      lastCpu = threadCpuMicroseconds();
      if (ticking) QMetaObject::invokeMethod(&context, tick, Qt::QueuedConnection);
    };
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
      co_await work();
      done = true;
    };
    timer.restart();
    tick();
    auto running = run();
    waitUntil([&] { return done; }, 600'000);
    ticking = false;
    // The last posted tick runs here, while its context and captures still live.
    QCoreApplication::processEvents();
    return Run{timer.elapsed(), longestCpu / 1000.0, longest, changes};
  };
  const auto keptStates = [&] {
    return db->rawSelect(QStringLiteral("SELECT COUNT(*) AS c FROM directory_states"))
        .front()
        .integer(QStringLiteral("c"));
  };
  const Run first = measure([&] { return updater.catchUp({root}); });
  const qint64 kept = keptStates().value_or(0);
  const Run skipping = measure([&] { return updater.catchUp({root}); });
  const Run whole = measure([&] { return updater.apply(WatcherEvent{root, WatcherEventKind::rescan}); });
  const auto line = [&](const char* what, const Run& run) {
    std::printf("  %-58s %6lld ms; event loop held at most %5.1f ms of processor time (%lld ms wall); %d changes\n",
                what, static_cast<long long>(run.ms), run.longestCpuMs, static_cast<long long>(run.longestMs),
                run.changes);
  };
  std::printf("catch-up over %d directories, %d unchanged photos (the walk of the folder alone: %zu photos in %lld "
              "ms):\n",
              kDirectories + kTops, kPhotos, walkedPhotos, static_cast<long long>(walkMs));
  line("first, no directory state kept (every file read)", first);
  std::printf("  %lld directory states kept by it\n", static_cast<long long>(kept));
  line("at the next start, unchanged directories passed over", skipping);
  line("a rescan of the folder (every file read)", whole);
}

// A small picture made distinct by bytes after its end, which decoders pass over.
QByteArray stormPhoto(const QByteArray& base, int n) { return base + QByteArray::number(n).rightJustified(8, '0'); }

void storm(int kPhotos) {
  QTemporaryDir dir;
  SystemClock clock;
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  ThumbnailService thumbnails(dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  const QString watched = dir.filePath(QStringLiteral("watched"));
  QDir().mkpath(watched);
  const QByteArray base = photo(7, 480, 360);

  LocalFsWatcherHost host;
  PlatformFsEventTransport transport(host);
  SettleTimerSource timers;
  WatcherService watcher(transport, timers);
  WatcherIndexUpdater updater(
      [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(200));  // a slow cloud
        co_return EmbedResponse{{std::vector<float>(768, 0.1f)}, QStringLiteral("bench")};
      },
      *db, thumbnails, clock, timers);
  QObject::connect(&watcher, &WatcherService::settled, &updater,
                   [&updater](const WatcherEvent& event) { updater.enqueue(event); });
  int deferred = 0;
  QObject::connect(&updater, &WatcherIndexUpdater::indexed, [&](const WatcherIndexEvent& event) {
    if (const auto* skipped = std::get_if<WatcherIndexSkipped>(&event)) {
      if (skipped->reason == WatcherIndexUpdater::kEmbeddingDeferred) ++deferred;
    }
  });
  bool started = false;
  auto start = [&]() -> QCoro::Task<void> {
    co_await watcher.start({watched});
    started = true;
  };
  auto starting = start();
  waitUntil([&] { return started; }, 30'000);

  const qint64 before = bench::statusKiB("VmRSS:");
  // Memory against the photos still without their row, sampled as the storm goes.
  qint64 peak = before;
  qint64 waitingAtPeak = 0;
  qint64 mostWaiting = 0;
  qint64 growthAtMostWaiting = 0;
  const auto sample = [&] {
    const qint64 resident = bench::statusKiB("VmRSS:");
    const qint64 waiting = kPhotos - db->countMedia();
    if (resident > peak) {
      peak = resident;
      waitingAtPeak = waiting;
    }
    if (waiting >= mostWaiting) {
      mostWaiting = waiting;
      growthAtMostWaiting = resident - before;
    }
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, sample);
  sampler.start(100);
  QElapsedTimer timer;
  timer.start();
  // Written as fast as the disk takes them, the event loop turning in between.
  for (int n = 0; n < kPhotos; ++n) {
    QFile file(watched + QStringLiteral("/%1.jpg").arg(n));
    file.open(QIODevice::WriteOnly);
    file.write(stormPhoto(base, n));
    file.close();
    if (n % 100 == 0) QCoreApplication::processEvents();
  }
  const qint64 writtenMs = timer.elapsed();
  sample();
  waitUntil([&] { return db->countMedia() == kPhotos && updater.isIdle() && watcher.pendingCount() == 0; }, 3'600'000);
  const qint64 doneMs = timer.elapsed();
  sample();
  const qint64 after = bench::statusKiB("VmRSS:");
  std::printf("storm of %d photos with 200 ms per embedding: resident memory %lld KiB before; +%lld KiB with %lld "
              "photos waiting for their row (%.2f KiB per waiting photo), +%lld KiB at the peak with %lld waiting, "
              "+%lld KiB at the end with none waiting and every row stored; written in %lld ms, every row after "
              "%lld ms; %d left to the upload for their embedding\n",
              kPhotos, static_cast<long long>(before), static_cast<long long>(growthAtMostWaiting),
              static_cast<long long>(mostWaiting), mostWaiting ? double(growthAtMostWaiting) / mostWaiting : 0.0,
              static_cast<long long>(peak - before), static_cast<long long>(waitingAtPeak),
              static_cast<long long>(after - before), static_cast<long long>(writtenMs),
              static_cast<long long>(doneMs), deferred);
}


// One change at a time in a library of `items` items: the event loop's longest slice and the
// time to the outcome, for a photo deleted and for a photo changed (its row deleted and written
// anew, its fingerprints and vector stored), next to the store's own delete of one row.
void changesInALargeLibrary(int items) {
  constexpr int kChanges = 20;
  // In the working folder, which holds the library (a million items take gigabytes).
  QTemporaryDir dir(QDir::current().filePath(QStringLiteral("watcher_bench-XXXXXX")));
  bench::synthetic_library::Layout layout;
  layout.photos = dir.filePath(QStringLiteral("photos"));
  layout.shared = dir.filePath(QStringLiteral("shared"));
  layout.dataRoot = dir.filePath(QStringLiteral("data"));
  layout.items = items;
  bench::synthetic_library::make(layout, [](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
  });
  SystemClock clock;
  auto db = DatabaseService::_openAtSync(AppFolders(layout.dataRoot).databasePath(), clock);
  ThumbnailService thumbnails(dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  QtTimerSource timers;
  WatcherIndexUpdater updater(
      [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
        co_return EmbedResponse{{std::vector<float>(768, 0.1f)}, QStringLiteral("bench")};
      },
      *db, thumbnails, clock, timers);
  // The newest items have files of their own.
  std::vector<MediaItem> rows;
  for (const SqlRow& row : db->rawSelect(QStringLiteral("SELECT id FROM media ORDER BY id DESC LIMIT ?"),
                                         {SqlValue(qint64(3 * kChanges))})) {
    if (auto item = db->getMediaById(*row.integer(QStringLiteral("id")))) rows.push_back(std::move(*item));
  }

  const auto measure = [&](const char* what, int from, const std::function<WatcherEventKind(const QString&)>& change) {
    std::vector<qint64> totals;
    qint64 longestSlice = 0;
    for (int i = from; i < from + kChanges; ++i) {
      const QString path = rows[static_cast<size_t>(i)].filePath;
      const WatcherEventKind kind = change(path);
      QElapsedTimer timer;
      timer.start();
      bool done = false;
      auto applying = [&]() -> QCoro::Task<void> {
        co_await updater.apply(WatcherEvent{path, kind});
        done = true;
      }();
      qint64 last = threadCpuMicroseconds();
      while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const qint64 now = threadCpuMicroseconds();
        longestSlice = std::max(longestSlice, now - last);
        last = now;
      }
      totals.push_back(timer.elapsed());
    }
    std::sort(totals.begin(), totals.end());
    std::printf("%d items, %s: outcome median %lld ms, worst %lld ms; longest event-loop slice %.1f ms\n", items, what,
                static_cast<long long>(totals[totals.size() / 2]), static_cast<long long>(totals.back()),
                longestSlice / 1000.0);
    std::fflush(stdout);
  };
  measure("a photo deleted", 0, [](const QString& path) {
    QFile::remove(path);
    return WatcherEventKind::deleted;
  });
  measure("a photo changed", kChanges, [](const QString& path) {
    QFile::remove(path);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(photo(static_cast<int>(qHash(path) % 1000), 640, 480));
    return WatcherEventKind::modified;
  });
  std::vector<qint64> deletes;
  for (int i = 2 * kChanges; i < 3 * kChanges; ++i) {
    QElapsedTimer timer;
    timer.start();
    db->deleteMedia(*rows[static_cast<size_t>(i)].id);
    deletes.push_back(timer.elapsed());
  }
  std::sort(deletes.begin(), deletes.end());
  std::printf("%d items, the store's delete of one row: median %lld ms, worst %lld ms\n", items,
              static_cast<long long>(deletes[deletes.size() / 2]), static_cast<long long>(deletes.back()));
}

// Rows as the updater writes them, without the work that leads to them: the store's own cost.
void storeReference(const std::vector<QString>& paths, qint64* insertMs, qint64* deleteMs) {
  QTemporaryDir dir;
  SystemClock clock;
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  std::vector<MediaRowToInsert> rows;
  for (size_t i = 0; i < paths.size(); ++i) {
    MediaRowToInsert row;
    row.item.filePath = paths[i];
    row.item.fileHash = QString::number(i).rightJustified(64, u'0');
    row.item.mediaType = QStringLiteral("image");
    row.fingerprint.phash = qint64(i) * 2654435761;
    rows.push_back(std::move(row));
  }
  QElapsedTimer timer;
  timer.start();
  const std::vector<MediaInsertOutcome> outcomes = db->insertMediaBatchWithFingerprints(rows);
  *insertMs = timer.elapsed();
  timer.restart();
  db->runInTransaction([&] {
    for (const MediaInsertOutcome& outcome : outcomes) {
      if (outcome.id) db->deleteMedia(*outcome.id);
    }
  });
  *deleteMs = timer.elapsed();
}

void burst(int files) {
  QTemporaryDir dir;
  SystemClock clock;
  auto db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("library.db")), clock);
  ThumbnailService thumbnails(dir.filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  const QString folder = dir.filePath(QStringLiteral("copied"));
  QDir().mkpath(folder);
  ScanFolder scanFolder;
  scanFolder.path = folder;
  db->insertScanFolder(scanFolder);
  const QByteArray base = photo(11, 480, 360);
  std::vector<QString> paths;
  for (int n = 0; n < files; ++n) {
    paths.push_back(folder + QStringLiteral("/%1.jpg").arg(n, 6, 10, QLatin1Char('0')));
    QFile file(paths.back());
    file.open(QIODevice::WriteOnly);
    file.write(stormPhoto(base, n));
  }
  QtTimerSource timers;
  WatcherIndexUpdater updater(
      [](std::vector<QByteArray>) -> QCoro::Task<EmbedResponse> {
        co_return EmbedResponse{{std::vector<float>(768, 0.1f)}, QStringLiteral("bench")};
      },
      *db, thumbnails, clock, timers);
  const auto run = [&](WatcherEventKind kind, const std::function<bool()>& done) {
    const zentu::testing::SqliteCommitCounter commits;
    QElapsedTimer timer;
    timer.start();
    // As the watcher hands them on when their settling ends: all in one turn of the loop.
    for (const QString& path : paths) updater.enqueue(WatcherEvent{path, kind});
    waitUntil([&] { return updater.isIdle() && done(); }, 3'600'000);
    return std::pair{timer.elapsed(), commits.commits()};
  };
  const auto [createdMs, createdCommits] = run(WatcherEventKind::created, [&] { return db->countMedia() == files; });
  const qint64 rows = db->countMedia();
  for (const QString& path : paths) QFile::remove(path);
  const auto [deletedMs, deletedCommits] = run(WatcherEventKind::deleted, [&] { return db->countMedia() == 0; });
  qint64 insertMs = 0;
  qint64 deleteMs = 0;
  storeReference(paths, &insertMs, &deleteMs);
  std::printf("burst of %d photos copied in: every row after %lld ms (%lld rows), %lld transactions committed; "
              "all deleted: every outcome after %lld ms, %lld transactions (the store alone: the rows with their "
              "fingerprints in one transaction %lld ms, deleted in one %lld ms)\n",
              files, static_cast<long long>(createdMs), static_cast<long long>(rows),
              static_cast<long long>(createdCommits), static_cast<long long>(deletedMs),
              static_cast<long long>(deletedCommits), static_cast<long long>(insertMs),
              static_cast<long long>(deleteMs));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QStringList parts = application.arguments().mid(1);
  if (parts.isEmpty()) parts = {QStringLiteral("tree"), QStringLiteral("latency"), QStringLiteral("catchup"),
                                QStringLiteral("storm")};
  for (const QString& part : parts) {
    if (part == QLatin1String("tree")) treeCost();
    if (part == QLatin1String("latency")) {
      latency(false);
      latency(true);
    }
    if (part == QLatin1String("catchup")) catchUp();
    // "storm" or "storm=<photos>".
    if (part.section(u'=', 0, 0) == QLatin1String("storm")) storm(part.contains(u'=') ? part.section(u'=', 1).toInt() : 20'000);
    // "changes" or "changes=<items>": never in the default set (it makes a large library).
    if (part.section(u'=', 0, 0) == QLatin1String("burst")) {
      burst(part.contains(u'=') ? part.section(u'=', 1).toInt() : 10'000);
    }
    if (part.section(u'=', 0, 0) == QLatin1String("changes")) {
      changesInALargeLibrary(part.contains(u'=') ? part.section(u'=', 1).toInt() : 100'000);
    }
  }
  return 0;
}
