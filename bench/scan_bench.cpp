// SPDX-License-Identifier: GPL-3.0-or-later
// A first scan of many small photos through the real ingest path (a fresh file-backed library and
// one PipelineService run: walk, SHA-256, metadata, decode, thumbnail, fingerprints, rows), next
// to a plain libjpeg decode loop over the same files in the same process and run, on the same
// cores. Prints the files a second and the CPU a file of each, and their ratio: what a file
// costs beyond decoding it.
//
// Usage: scan_bench [FILES [CORES]]. FILES (default 10,000) small photos, the whole-program
// bench's own (bench_photos.h), are written to a temporary folder first (not timed). CORES
// (default: every core the program may run on) pins the program and its workers to that many
// cores. Prints, asserts nothing.

#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/large_allocations.h"
#include "app/utils/worker_pool.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_photos.h"
#include "bench/support/bench_timing.h"
#include "bench/support/core_pinning.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <jpeglib.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kDefaultFiles = 10'000;
constexpr double kGoalFilesPerSecond = 1000;
constexpr double kGoalCpuFactor = 5;

// The CPU time of the whole process (every thread), in ms.
double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

struct Timing {
  double wallMs = 0;
  double cpuMs = 0;
};

template <typename Action>
Timing timed(Action&& action) {
  const double cpuStart = processCpuMs();
  const auto start = std::chrono::steady_clock::now();
  action();
  return Timing{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                processCpuMs() - cpuStart};
}

void report(const char* what, const Timing& timing, int files) {
  std::printf("%-40s %8.0f ms  %8.0f files/s  %.3f ms of CPU a file  (%.1f cores busy)\n", what, timing.wallMs,
              files / (timing.wallMs / 1000.0), timing.cpuMs / files, timing.cpuMs / timing.wallMs);
  std::fflush(stdout);
}


// ---- the reference: read each file and decode it with libjpeg, nothing else

struct JpegErrors {
  jpeg_error_mgr library;
  std::jmp_buf jump;
};

void onJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Decodes the whole picture to RGB rows, as a thumbnail's source is decoded; false on an error.
bool decodeJpeg(const QByteArray& bytes, std::vector<unsigned char>& row) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.library);
  errors.library.error_exit = onJpegError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  row.resize(static_cast<std::size_t>(info.output_width) * 4);
  JSAMPROW rows[1] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

Timing decodeLoop(const QStringList& files, int threads) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  const Timing timing = timed([&] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        std::vector<unsigned char> row;
        for (int i = next++; i < files.size(); i = next++) {
          QFile file(files[i]);
          if (!file.open(QIODevice::ReadOnly) || !decodeJpeg(file.readAll(), row)) ++failed;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  });
  check(failed.load() == 0, "the decode loop failed on a photo");
  return timing;
}

// ---- ours

QCoro::Task<PipelineTotals> scanToEnd(PipelineService& pipeline, QStringList roots) {
  PipelineTotals last;
  auto events = pipeline.run(std::move(roots));
  auto it = co_await events.begin();
  while (it != events.end()) {
    last = totalsOf(*it);
    co_await ++it;
  }
  co_return last;
}

Timing firstScan(const QString& photos, const QString& libraryFolder, int files, double* loopCpuMs) {
  const SystemClock clock;
  check(QDir().mkpath(libraryFolder), "cannot make the library folder");
  auto db = DatabaseService::_openAtSync(QDir(libraryFolder).filePath(QStringLiteral("library.db")), clock);
  const ThumbnailService thumbnails(QDir(libraryFolder).filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(),
                                    clock);
  const MetadataService metadata;
  const std::unique_ptr<FrameExtractor> frames = defaultFrameExtractor();
  PipelineService pipeline(*db, thumbnails, metadata, *frames, clock);
  PipelineTotals totals;
  const double loopStart = threadCpuMs();
  const Timing timing = timed([&] { totals = zentu::testing::awaitTask(scanToEnd(pipeline, {photos})); });
  *loopCpuMs = threadCpuMs() - loopStart;
  check(totals.processed == files && totals.skipped == 0 && totals.failed == 0,
        "the scan did not index every photo: " + std::to_string(totals.processed) + " of " + std::to_string(files));
  return timing;
}

std::optional<int> numberArgument(int argc, char** argv, int index) {
  if (argc <= index) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(argv[index], &end, 10);
  if (end == argv[index] || *end != '\0' || value <= 0 || value > 10'000'000) {
    throw std::runtime_error("usage: scan_bench [FILES [CORES]]");
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingFailures([&] {
    returnLargeAllocationsToTheSystem();  // as the program does at its start
    const int files = numberArgument(argc, argv, 1).value_or(kDefaultFiles);
    const int cores = pinToCores(numberArgument(argc, argv, 2));
    QCoreApplication application(argc, argv);
    workerPool()->setMaxThreadCount(cores);

    QTemporaryDir dir;
    check(dir.isValid(), "cannot make a temporary folder");
    const QString photos = dir.filePath(QStringLiteral("photos"));
    writeSmallPhotos(photos, files);
    QStringList paths;
    for (int i = 0; i < files; ++i) paths << smallPhotoPath(photos, i);
    decodeLoop(paths, cores);  // untimed: brings every file into the page cache
    QFile sample(paths.front());
    check(sample.open(QIODevice::ReadOnly), "cannot read a photo");
    std::printf("%d small photos of %lld bytes on %d cores (load %s)\n", files, static_cast<long long>(sample.size()),
                cores, qPrintable(QString::fromLatin1([] {
                  QFile load(QStringLiteral("/proc/loadavg"));
                  return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("unknown");
                }())));

    const Timing decode = decodeLoop(paths, cores);
    report("libjpeg decode loop (read + decode)", decode, files);
    double loopCpuMs = 0;
    const Timing scan = firstScan(photos, dir.filePath(QStringLiteral("library")), files, &loopCpuMs);
    report("first scan (fresh library)", scan, files);
    std::printf("   of which the event loop's thread: %.3f ms of CPU a file\n", loopCpuMs / files);
    const Timing decodeAgain = decodeLoop(paths, cores);
    report("libjpeg decode loop, again", decodeAgain, files);

    const double decodeCpu = std::min(decode.cpuMs, decodeAgain.cpuMs) / files;
    const double scanCpu = scan.cpuMs / files;
    const double perSecond = files / (scan.wallMs / 1000.0);
    std::printf("CPU a file, scan / decode: %.1fx (goal at most %.0fx: %s)\n", scanCpu / decodeCpu, kGoalCpuFactor,
                scanCpu <= kGoalCpuFactor * decodeCpu ? "met" : "missed");
    std::printf("files a second: %.0f (goal at least %.0f on 8 cores: %s)\n", perSecond, kGoalFilesPerSecond,
                perSecond >= kGoalFilesPerSecond ? "met" : "missed");
  });
}
