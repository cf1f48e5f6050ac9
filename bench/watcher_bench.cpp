// Timings of the folder watcher.
//
//   1. Latency: 200 photos (1600 x 1200 JPEGs) written into a watched folder at 20 per second;
//      for each, the time from the end of its last write to its row in the library (the
//      updater's progress event, written after the row and its fingerprints), median and
//      worst. Run twice: with nothing else going on, and while a full scan of another folder
//      (300 photos) indexes alongside. The goal is every row within 2.5 s of its last write:
//      the 2 s settling plus at most 0.5 s.
//   2. The cost of watching a tree of 10,000 directories: set-up time, watches held, and the
//      growth of the program's resident memory (the kernel's own memory per watch is not in it).
//
// Real time throughout. Usage: watcher_bench. Everything lives in a temporary folder.

#include "app/platform/local_fs_watcher_host.h"
#include "app/utils/timer_source.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/platform_fs_event_transport.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/ingest/watcher_index_updater.h"
#include "app/services/ingest/watcher_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

using namespace zentu;

namespace {

class NoFrames final : public FrameExtractor {
 public:
  QCoro::AsyncGenerator<FrameResult> extractFrames(QString, qint64) override { co_return; }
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

qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
  }
  return 0;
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
      *db, thumbnails, clock);
  QObject::connect(&watcher, &WatcherService::settled, &updater,
                   [&updater](const WatcherEvent& event) { (void)updater.apply(event); });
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
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 99; ++b) QDir().mkpath(root + QStringLiteral("/%1/%2").arg(a).arg(b));
  }
  // 100 + 9,900 directories below the root.
  InotifyFolderWatcher watcher([] {});
  const qint64 before = residentKiB();
  QElapsedTimer timer;
  timer.start();
  watcher.startWatching({root.toStdString()});
  const qint64 setUpMs = timer.elapsed();
  const qint64 after = residentKiB();
  std::printf("tree of 10,000 directories: set-up %lld ms, %d watches, resident memory +%lld KiB\n",
              static_cast<long long>(setUpMs), watcher.watchCount(), static_cast<long long>(after - before));
  timer.restart();
  watcher.stopWatching();
  std::printf("tree of 10,000 directories: stop %lld ms\n", static_cast<long long>(timer.elapsed()));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  treeCost();
  latency(false);
  latency(true);
  return 0;
}
