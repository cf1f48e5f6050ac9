// SPDX-License-Identifier: GPL-3.0-or-later
// The peak memory of a scan of a folder of very large pictures, whatever the number of cores:
// 16 PNG pictures of 12,000 x 12,000 (144 megapixels), made at run time by make_large_pictures.py
// (not timed). Each figure comes from a child process of its own (its peak resident memory,
// VmHWM):
//   reference  one such picture through the thumbnail step alone, on one thread;
//   scan N     one PipelineService run over the folder into a fresh library, with N worker
//              threads and the files in flight that N cores give (two per core);
// and the goal: every scan under 1.5 GB. With --unbounded the scans run once more with a pixel
// budget too large to bound anything, as the scan was before it had one (several GB: mind the
// machine's memory).
//
// Usage: scan_memory_bench [--unbounded] [THREADS...]   (default threads: 2 8 16)

#include "app/services/ingest/checked_file.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/pixel_budget.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/large_allocations.h"
#include "app/utils/worker_pool.h"
#include "bench/support/bench_timing.h"
#include "bench/support/process_memory.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#ifndef ZENTU_LARGE_PICTURES_SCRIPT
#error "ZENTU_LARGE_PICTURES_SCRIPT must name make_large_pictures.py"
#endif

namespace {

using namespace zentu;
using zentu::bench::check;
using zentu::bench::statusKiB;

constexpr int kPictures = 16;
constexpr int kSide = 12'000;
constexpr double kGoalMiB = 1536;

// The child's answer: its peak memory, the memory it had before the work, and the work's time.
void answer(qint64 elapsedMs, qint64 beforeKiB) {
  std::printf("peak_kib=%lld before_kib=%lld ms=%lld\n", static_cast<long long>(statusKiB("VmHWM:")),
              static_cast<long long>(beforeKiB), static_cast<long long>(elapsedMs));
}

int referenceChild(const QString& picture, const QString& work) {
  SystemClock clock;
  const qint64 before = statusKiB("VmHWM:");
  const ThumbnailService thumbnails(QDir(work).filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock);
  QElapsedTimer timer;
  timer.start();
  const std::shared_ptr<const CheckedFile> file = CheckedFile::open(picture);
  check(file != nullptr, "the picture could not be opened");
  const auto result = thumbnails._processFileNow(*file, QString(64, u'a'));
  check(result.has_value() && result->width == kSide, "the picture was not processed");
  answer(timer.elapsed(), before);
  return 0;
}

QCoro::Task<PipelineTotals> scanToEnd(PipelineService& pipeline, QString folder) {
  PipelineTotals last;
  auto events = pipeline.run(QStringList{folder});
  auto it = co_await events.begin();
  while (it != events.end()) {
    last = totalsOf(*it);
    co_await ++it;
  }
  co_return last;
}

int scanChild(const QString& folder, const QString& work, int threads, bool bounded) {
  SystemClock clock;
  workerPool()->setMaxThreadCount(threads);
  const qint64 before = statusKiB("VmHWM:");
  auto db = DatabaseService::_openAtSync(QDir(work).filePath(QStringLiteral("library.db")), clock);
  auto budget = std::make_shared<PixelBudget>(bounded ? PixelBudget::kDefaultPixels
                                                      : std::numeric_limits<qint64>::max() / 2);
  const ThumbnailService thumbnails(QDir(work).filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(), clock,
                                    budget);
  const MetadataService metadata;
  const std::unique_ptr<FrameExtractor> frames = defaultFrameExtractor();
  PipelineService::Options options;
  options.filesInFlight = 2 * threads;
  PipelineService pipeline(*db, thumbnails, metadata, *frames, clock, options);
  QElapsedTimer timer;
  timer.start();
  const PipelineTotals totals = zentu::testing::awaitTask(scanToEnd(pipeline, folder));
  check(totals.processed == kPictures, "not every picture was indexed: " + std::to_string(totals.processed));
  answer(timer.elapsed(), before);
  return 0;
}

struct Figures {
  double peakMiB = 0;
  double beforeMiB = 0;
  double seconds = 0;
};

Figures runChild(const QStringList& arguments) {
  QTemporaryDir work;
  check(work.isValid(), "cannot make a work folder");
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} << arguments << work.path());
  check(child.waitForFinished(-1), "the child did not finish");
  check(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, "the child failed");
  Figures figures;
  for (const QByteArray& field : child.readAllStandardOutput().trimmed().split(' ')) {
    const QList<QByteArray> pair = field.split('=');
    if (pair.size() != 2) continue;
    if (pair[0] == "peak_kib") figures.peakMiB = pair[1].toDouble() / 1024;
    if (pair[0] == "before_kib") figures.beforeMiB = pair[1].toDouble() / 1024;
    if (pair[0] == "ms") figures.seconds = pair[1].toDouble() / 1000;
  }
  check(figures.peakMiB > 0, "the child gave no figure");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QStringList arguments = application.arguments().mid(1);
  try {
    if (arguments.value(0) == QLatin1String("--child")) {
      // As the application does at start.
      returnLargeAllocationsToTheSystem();
      // --child reference PICTURE WORK | --child scan FOLDER THREADS bounded|unbounded WORK
      if (arguments.value(1) == QLatin1String("reference")) return referenceChild(arguments.value(2), arguments.value(3));
      return scanChild(arguments.value(2), arguments.value(5), arguments.value(3).toInt(),
                       arguments.value(4) == QLatin1String("bounded"));
    }

    const bool unbounded = arguments.removeAll(QStringLiteral("--unbounded")) > 0;
    QList<int> threadCounts;
    for (const QString& argument : arguments) threadCounts << argument.toInt();
    if (threadCounts.isEmpty()) threadCounts = {2, 8, 16};

    QTemporaryDir corpus;
    check(corpus.isValid(), "cannot make the picture folder");
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(QStringLiteral("python3"), {QStringLiteral(ZENTU_LARGE_PICTURES_SCRIPT), corpus.path(),
                                             QString::number(kPictures), QString::number(kSide), QString::number(kSide)});
    check(maker.waitForFinished(-1) && maker.exitCode() == 0, "make_large_pictures.py failed");
    const QString first = QDir(corpus.path()).filePath(QStringLiteral("large_00.png"));
    std::printf("%d PNG pictures of %d x %d (%.0f megapixels, %.0f MB each)\n", kPictures, kSide, kSide,
                double(kSide) * kSide / 1e6, double(QFile(first).size()) / 1e6);

    const Figures reference = runChild({QStringLiteral("reference"), first});
    std::printf("reference: one picture alone: peak %.0f MiB (%.0f MiB before the work), %.1f s\n", reference.peakMiB,
                reference.beforeMiB, reference.seconds);
    bool allUnderGoal = true;
    for (const int threads : threadCounts) {
      const Figures scan = runChild({QStringLiteral("scan"), corpus.path(), QString::number(threads),
                                     QStringLiteral("bounded")});
      allUnderGoal = allUnderGoal && scan.peakMiB < kGoalMiB;
      std::printf("scan, %2d threads, %2d files in flight: peak %.0f MiB (%.2f x the reference), %.1f s\n", threads,
                  2 * threads, scan.peakMiB, scan.peakMiB / reference.peakMiB, scan.seconds);
      if (unbounded) {
        const Figures old = runChild({QStringLiteral("scan"), corpus.path(), QString::number(threads),
                                      QStringLiteral("unbounded")});
        std::printf("  without a bound:                    peak %.0f MiB (%.2f x the reference), %.1f s\n",
                    old.peakMiB, old.peakMiB / reference.peakMiB, old.seconds);
      }
    }
    std::printf("goal: every scan under %.0f MiB whatever the threads: %s\n", kGoalMiB, allUnderGoal ? "met" : "NOT met");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "scan_memory_bench: %s\n", error.what());
    return 1;
  }
}
