// SPDX-License-Identifier: GPL-3.0-or-later
// Timings of media ingest on a camera-sized folder: 500 photos of 12 megapixels and 10 short
// videos with audio, made by make_ingest_corpus.sh into a temporary folder (not timed).
//
// On the same files and the same cores it times
//   1. our whole indexing: a fresh file-backed library and one PipelineService run over the
//      folder to its end (hashes, metadata, thumbnails, fingerprints, video frames);
//   2. `sha256sum` over every file, through xargs on every core;
//   3. `vipsthumbnail` making the same display thumbnails (long side 400, quality 85, no
//      metadata) through xargs on every core;
// then the ratio of 1 to 2 and 3 and whether indexing takes at most 1.5 times as long as
// vipsthumbnail alone;
//   5. our indexing of the photos alone (a fresh library) against a plain `djpeg` decode of the
//      same photos through xargs on every core, and whether it takes at most 1.2 times as long;
// and first of all, 0. a folder of many small photos (640 x 480, made at run time as well): our
// indexing in files a second against the goal of 500, beside `sha256sum` over the same files.
// Last, the per-photo cost of each indexing step on a sample of each kind of photo, run one
// after the other on one thread, to show where the indexing time goes.
//
// Usage: ingest_bench [CORES [SMALL_FILES]]. CORES (default: every core the program may run on)
// pins the program and every tool it starts to that many cores; SMALL_FILES (default 20,000) is
// the size of the folder of small photos. Prints one line per figure; everything lives in a
// temporary folder that is removed at the end.

#include "app/models/media_item.h"
#include "support/await_task.h"
#include "support/checked_file_of.h"
#include "app/services/library/database_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/heic_decoder.h"
#include "app/services/ingest/metadata_service.h"
#include "app/services/ingest/pipeline_service.h"
#include "app/services/ingest/scanner_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/utils/clock.h"
#include "app/utils/large_allocations.h"
#include "bench/support/bench_library.h"
#include "bench/support/bench_timing.h"
#include "bench/support/core_pinning.h"
#include "app/services/ingest/exif_reader.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/streamed_jpeg_photo.h"
#include "app/utils/worker_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef ZENTU_INGEST_CORPUS_SCRIPT
#error "ZENTU_INGEST_CORPUS_SCRIPT must name make_ingest_corpus.sh"
#endif

namespace {

using namespace zentu;
using namespace zentu::bench;

constexpr int kPhotos = 500;
constexpr int kVideos = 10;
constexpr int kSmallFiles = 20000;
constexpr int kFilesPerToolRun = 16;  // paths per sha256sum / vipsthumbnail process
constexpr int kStageSample = 40;      // photos timed step by step
constexpr double kGoalFactor = 1.5;
constexpr double kDjpegGoalFactor = 1.2;
constexpr double kSmallFilesGoalPerSecond = 500;

void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::string format(const char* pattern, auto... values) {
  std::array<char, 512> buffer{};
  std::snprintf(buffer.data(), buffer.size(), pattern, values...);
  return buffer.data();
}

// Wall time and the CPU time of the program and of the tools it waited for.
struct Timing {
  double wallMs = 0;
  double cpuMs = 0;
};

// The CPU time of the calling thread: for the event loop's own share of a run.
double threadCpuMsNow() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double cpuMsNow() {
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

Timing timed(const std::function<void()>& action) {
  const double cpuStart = cpuMsNow();
  const auto start = std::chrono::steady_clock::now();
  action();
  Timing timing;
  timing.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  timing.cpuMs = cpuMsNow() - cpuStart;
  return timing;
}

void report(const std::string& what, const Timing& timing, qint64 files, int cores) {
  const double perSecond = timing.wallMs > 0 ? files / (timing.wallMs / 1000.0) : 0;
  const double busy = timing.wallMs > 0 ? timing.cpuMs / timing.wallMs : 0;
  line(format("%s: %.0f ms (%.1f files/s, %.1f of %d cores busy)", what.c_str(), timing.wallMs, perSecond, busy,
              cores));
}


// ---- cores

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
  return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// ---- the corpus

struct Corpus {
  QStringList photos;
  QStringList videos;
  qint64 photoBytes = 0;
  qint64 videoBytes = 0;

  QStringList all() const { return photos + videos; }
};

QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(program, arguments);
  check(process.waitForStarted(-1), "cannot start " + program.toStdString());
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  check(process.waitForFinished(-1), program.toStdString() + " did not finish");
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error(program.toStdString() + " failed (exit " + std::to_string(process.exitCode()) +
                             "): " + process.readAllStandardError().left(2000).toStdString());
  }
  return process.readAllStandardOutput();
}

// Every photo and video below the folder, each list sorted.
Corpus listCorpus(const QString& folder) {
  Corpus corpus;
  QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    if (info.suffix() == QLatin1String("jpg")) {
      corpus.photos.append(info.absoluteFilePath());
      corpus.photoBytes += info.size();
    } else if (info.suffix() == QLatin1String("mp4")) {
      corpus.videos.append(info.absoluteFilePath());
      corpus.videoBytes += info.size();
    }
  }
  corpus.photos.sort();
  corpus.videos.sort();
  return corpus;
}

Corpus makeCorpus(const QString& folder) {
  const Timing generation = timed([&] {
    runTool(QStringLiteral("/bin/bash"), {QStringLiteral(ZENTU_INGEST_CORPUS_SCRIPT), folder,
                                          QString::number(kPhotos), QString::number(kVideos)});
  });
  const Corpus corpus = listCorpus(folder);
  check(corpus.photos.size() == kPhotos && corpus.videos.size() == kVideos, "the corpus is incomplete");
  line(format("corpus: %d photos 4000x3000 (%.0f MB), %d videos 1080p 3-8 s with audio (%.0f MB); made in %.0f s, "
              "not measured",
              kPhotos, corpus.photoBytes / 1e6, kVideos, corpus.videoBytes / 1e6, generation.wallMs / 1000));
  return corpus;
}

Corpus makeSmallCorpus(const QString& folder, int count) {
  const Timing generation = timed([&] {
    runTool(QStringLiteral("/bin/bash"),
            {QStringLiteral(ZENTU_INGEST_CORPUS_SCRIPT), QStringLiteral("--small"), folder, QString::number(count)});
  });
  const Corpus corpus = listCorpus(folder);
  check(corpus.photos.size() == count && corpus.videos.isEmpty(), "the folder of small photos is incomplete");
  line(format("small photos: %d of 640x480 (%.0f MB, %.0f kB each) in folders of 500; made in %.0f s, not measured",
              count, corpus.photoBytes / 1e6, corpus.photoBytes / 1e3 / count, generation.wallMs / 1000));
  return corpus;
}

// Reads every file once so that each measurement starts from the same warm page cache.
void warmPageCache(const QStringList& files) {
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  for (const QString& path : files) {
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "cannot read " + path.toStdString());
    while (file.read(chunk.data(), chunk.size()) > 0) {
    }
  }
}

QByteArray nulSeparated(const QStringList& paths) {
  QByteArray bytes;
  for (const QString& path : paths) bytes += path.toUtf8() + '\0';
  return bytes;
}

// ---- 1. our indexing

// When rows of each kind were written, in ms from the start of the run: where in the walk the
// videos came and whether the run ended on a tail of slow files.
struct Timeline {
  double firstVideo = -1;
  double lastVideo = -1;
  double lastPhoto = -1;
};

QCoro::Task<PipelineTotals> indexFolders(PipelineService& pipeline, QStringList roots, Timeline* timeline) {
  const auto start = std::chrono::steady_clock::now();
  PipelineTotals last;
  auto events = pipeline.run(std::move(roots));
  auto it = co_await events.begin();
  while (it != events.end()) {
    last = totalsOf(*it);
    if (const auto* processed = std::get_if<PipelineFileProcessed>(&*it)) {
      const double at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (processed->item.mediaType == QLatin1String("video")) {
        if (timeline->firstVideo < 0) timeline->firstVideo = at;
        timeline->lastVideo = at;
      } else {
        timeline->lastPhoto = at;
      }
    }
    co_await ++it;
  }
  co_return last;
}

qint64 countOf(DatabaseService& db, const QString& sql) {
  const std::vector<SqlRow> rows = db.rawSelect(sql);
  check(rows.size() == 1, "a count gave no row");
  return rows.front().integer(QStringLiteral("n")).value_or(-1);
}

// Indexes `roots` (which hold exactly the corpus' files) into a fresh library.
Timing benchIndexing(const QString& what, const QStringList& roots, const QString& libraryFolder, const Corpus& corpus,
                     const Clock& clock, int cores) {
  check(QDir().mkpath(libraryFolder), "cannot make the library folder");
  auto db = DatabaseService::_openAtSync(QDir(libraryFolder).filePath(QStringLiteral("library.db")), clock);
  const ThumbnailService thumbnails(QDir(libraryFolder).filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(),
                                    clock);
  const MetadataService metadata;
  const std::unique_ptr<FrameExtractor> frames = defaultFrameExtractor();
  PipelineService pipeline(*db, thumbnails, metadata, *frames, clock);

  PipelineTotals totals;
  Timeline timeline;
  const double loopStart = threadCpuMsNow();
  const Timing timing = timed([&] { totals = zentu::testing::awaitTask(indexFolders(pipeline, roots, &timeline)); });
  const double loopMs = threadCpuMsNow() - loopStart;
  const qint64 files = corpus.photos.size() + corpus.videos.size();
  report(QStringLiteral("%1 (fresh library, one pipeline run, %2 files)").arg(what).arg(files).toStdString(), timing,
         files, cores);
  // The thread the pipeline runs on is the program's UI thread: its share must stay small.
  line(format("   event loop thread: %.0f ms of CPU (%.0f%% of the run, %.3f ms a file)", loopMs,
              timing.wallMs > 0 ? 100.0 * loopMs / timing.wallMs : 0.0, files > 0 ? loopMs / files : 0.0));
  if (!corpus.videos.isEmpty()) {
    line(format("   rows written: videos from %.0f ms to %.0f ms, last photo at %.0f ms", timeline.firstVideo,
                timeline.lastVideo, timeline.lastPhoto));
  }

  // The figure counts only when the run did the whole work.
  check(totals.processed == files && totals.failed == 0 && totals.skipped == 0,
        format("the run indexed %lld, skipped %lld, failed %lld of %lld files", static_cast<long long>(totals.processed),
               static_cast<long long>(totals.skipped), static_cast<long long>(totals.failed),
               static_cast<long long>(files)));
  check(countOf(*db, QStringLiteral("SELECT COUNT(*) AS n FROM media WHERE phash IS NOT NULL")) == files,
        "a row has no perceptual hash");
  check(countOf(*db, QStringLiteral("SELECT COUNT(*) AS n FROM media WHERE media_type = 'video' AND duration_ms > 0")) ==
            corpus.videos.size(),
        "a video row has no duration");
  check(QDir(thumbnails.folder()).entryList({QStringLiteral("*_frames")}, QDir::Dirs).size() == corpus.videos.size(),
        "a video has no frame thumbnails");
  return timing;
}

// ---- 2. and 3. the reference tools

Timing benchSha256sum(const QString& what, const Corpus& corpus, int cores) {
  const QStringList files = corpus.all();
  QByteArray output;
  const Timing timing = timed([&] {
    output = runTool(QStringLiteral("xargs"),
                     {QStringLiteral("-0"), QStringLiteral("-P"), QString::number(cores), QStringLiteral("-n"),
                      QString::number(kFilesPerToolRun), QStringLiteral("sha256sum"), QStringLiteral("--")},
                     nulSeparated(files));
  });
  check(output.count('\n') == files.size(), "sha256sum did not hash every file");
  report(QStringLiteral("%1 sha256sum over the same %2 files (xargs -P %3)").arg(what).arg(files.size()).arg(cores).toStdString(),
         timing, files.size(), cores);
  return timing;
}

Timing benchVipsthumbnail(const Corpus& corpus, const QString& outFolder, int cores) {
  check(QDir().mkpath(outFolder), "cannot make the vipsthumbnail folder");
  // "-s N" fits the picture into N x N: the long side becomes N, as for our display thumbnail,
  // after the EXIF orientation is applied (vipsthumbnail turns pictures upright by default).
  const QString output = QDir(outFolder).filePath(QStringLiteral("%s.jpg[Q=%1,strip]"))
                             .arg(ThumbnailService::kDisplayQuality);
  const Timing timing = timed([&] {
    runTool(QStringLiteral("xargs"),
            {QStringLiteral("-0"), QStringLiteral("-P"), QString::number(cores), QStringLiteral("-n"),
             QString::number(kFilesPerToolRun), QStringLiteral("vipsthumbnail"), QStringLiteral("-s"),
             QString::number(ThumbnailService::kDisplayLongSide), QStringLiteral("-o"), output, QStringLiteral("--")},
            nulSeparated(corpus.photos));
  });
  check(QDir(outFolder).entryList(QDir::Files).size() == corpus.photos.size(), "vipsthumbnail missed a photo");
  report(QStringLiteral("3. vipsthumbnail -s %1, Q=%2 over the same %3 photos (xargs -P %4)")
             .arg(ThumbnailService::kDisplayLongSide)
             .arg(ThumbnailService::kDisplayQuality)
             .arg(corpus.photos.size())
             .arg(cores)
             .toStdString(),
         timing, corpus.photos.size(), cores);
  return timing;
}

// A plain decode of every photo to PPM, one djpeg process a photo, through xargs on every core.
Timing benchDjpeg(const QString& what, const Corpus& corpus, int cores) {
  const Timing timing = timed([&] {
    runTool(QStringLiteral("xargs"),
            {QStringLiteral("-0"), QStringLiteral("-P"), QString::number(cores), QStringLiteral("-n"), QStringLiteral("1"),
             QStringLiteral("djpeg"), QStringLiteral("-outfile"), QStringLiteral("/dev/null")},
            nulSeparated(corpus.photos));
  });
  report(QStringLiteral("%1 djpeg over the same %2 photos (xargs -P %3, one process a photo)")
             .arg(what)
             .arg(corpus.photos.size())
             .arg(cores)
             .toStdString(),
         timing, corpus.photos.size(), cores);
  return timing;
}

// ---- where the indexing time goes

// The per-photo cost of each step the pipeline takes for a photo, in its order, on one thread.
void benchStages(const char* kind, const Corpus& corpus, const QString& scratchFolder, const Clock& clock) {
  check(QDir().mkpath(scratchFolder), "cannot make the scratch folder");
  auto db = DatabaseService::_openAtSync(QDir(scratchFolder).filePath(QStringLiteral("stages.db")), clock);
  const ThumbnailService thumbnails(QDir(scratchFolder).filePath(QStringLiteral("thumbnails")), defaultHeicDecoder(),
                                    clock);

  struct Stage {
    const char* name;
    double ms = 0;
  };
  std::vector<Stage> stages{{"scan: status, format, SHA-256"},
                            {"EXIF and file metadata"},
                            {"read the file"},
                            {"decode by rows: measures and preview (streamed)"},
                            {"display thumbnail 400 (bicubic + encode + write)"},
                            {"insert the row"},
                            {"fingerprints (thumbnail pHash + store)"}};
  const auto step = [&stages](std::size_t index, const auto& action) {
    const auto start = std::chrono::steady_clock::now();
    auto value = action();
    stages[index].ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return value;
  };

  const int sample = std::min<int>(kStageSample, static_cast<int>(corpus.photos.size()));
  for (int i = 0; i < sample; ++i) {
    const QString path = corpus.photos[i];
    const ScanFileOutcome scanned = step(0, [&] { return ScannerService::_inspectFileSync(path); });
    check(std::holds_alternative<ScannedFile>(scanned), "the scanner refused a photo");
    const ScannedFile& file = std::get<ScannedFile>(scanned);
    const PhotoMetadata metadata = step(1, [&] {
      return MetadataService::_build(readExifFile(file.opened->openablePath()),
                                     MetadataService::_readFileSystemFields(*file.opened));
    });
    const QByteArray bytes = step(2, [&] {
      QFile source(path);
      check(source.open(QIODevice::ReadOnly), "cannot read " + path.toStdString());
      return source.readAll();
    });
    const StreamedJpegResult streamed = step(3, [&] {
      return readJpegPhotoStreamed(bytes, declaredOrientation(bytes), 2 * ThumbnailService::kDisplayLongSide,
                                   2 * ThumbnailService::kUploadSide, kMaxDecodePixels);
    });
    check(streamed.photo.has_value(), "a photo did not decode by rows");
    const StreamedJpegPhoto& photo = *streamed.photo;

    ThumbnailResult result;
    result.displayPath = step(4, [&] { return thumbnails._writeDisplayThumbnail(photo.preview, file.fileHash); });
    result.width = photo.width;
    result.height = photo.height;
    result.aspectRatio = static_cast<double>(photo.width) / photo.height;
    result.blurScore = photo.blurScore;
    result.dominantColors = photo.dominantColorsJson;

    MediaItem item;
    item.filePath = file.readPath;
    item.fileHash = file.fileHash;
    item.mediaType = file.mediaType;
    item.thumbnailPath = result.displayPath;
    item.indexedAt = clock.nowSeconds();
    item.metadata = PipelineService::_combineMetadata(metadata, file, result);
    const qint64 id = step(5, [&] { return db->insertMedia(item); });
    step(6, [&] {
      zentu::testing::awaitTask(applyMediaFingerprint(*db, id, item.metadata.cameraMake, item.metadata.cameraModel,
                                     item.metadata.dateTaken, item.thumbnailPath));
      return true;
    });
  }

  double total = 0;
  for (const Stage& stage : stages) total += stage.ms;
  line(format("where the time of a %s goes (%d photos, steps one after another on one thread): %.1f ms per photo",
              kind, sample, total / sample));
  for (const Stage& stage : stages) {
    line(format("  %-50s %7.1f ms per photo (%4.1f%%)", stage.name, stage.ms / sample,
                total > 0 ? 100.0 * stage.ms / total : 0.0));
  }
}

// Per video: the probe, then the frame extraction through the tool processes.
void benchVideoStages(const Corpus& corpus) {
  const MetadataService metadata;
  const std::unique_ptr<FrameExtractor> frames = defaultFrameExtractor();
  double probeMs = 0;
  double framesMs = 0;
  int frameCount = 0;
  for (const QString& path : corpus.videos) {
    const std::shared_ptr<const CheckedFile> video = zentu::testing::checkedFileOf(path);
    PhotoMetadata probed;
    probeMs += timed([&] { probed = zentu::testing::awaitTask(metadata.extract(video)); }).wallMs;
    check(probed.durationMs.value_or(0) > 0, "a video has no duration");
    const auto extractAll = [&]() -> QCoro::Task<int> {
      int count = 0;
      auto sequence = frames->extractFrames(video, *probed.durationMs);
      auto it = co_await sequence.begin();
      while (it != sequence.end()) {
        ++count;
        co_await ++it;
      }
      co_return count;
    };
    framesMs += timed([&] { frameCount += zentu::testing::awaitTask(extractAll()); }).wallMs;
  }
  const double videos = static_cast<double>(corpus.videos.size());
  line(format("where a video's time goes (%d videos): ffprobe %.0f ms, frame extraction %.0f ms (%d frames) per video",
              static_cast<int>(videos), probeMs / videos, framesMs / videos, frameCount));
}

// The positive number given as argument `index`, if any.
std::optional<int> numberArgument(int argc, char** argv, int index, long most) {
  if (argc <= index) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(argv[index], &end, 10);
  if (end == argv[index] || *end != '\0' || value <= 0 || value > most) {
    throw std::runtime_error("usage: ingest_bench [CORES [SMALL_FILES]]");
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  return runReportingFailures([&] {
    // The program's own allocator settings, made at its start.
    returnLargeAllocationsToTheSystem();
    const int cores = pinToCores(numberArgument(argc, argv, 1, CPU_SETSIZE));
    const int smallFiles = numberArgument(argc, argv, 2, 10'000'000).value_or(kSmallFiles);
    QCoreApplication application(argc, argv);
    workerPool()->setMaxThreadCount(cores);
    line(format("machine: %d cores used, load average %s before the run", cores, loadAverage().toUtf8().constData()));

    QTemporaryDir dir;
    check(dir.isValid(), "temporary folder");
    // Many small files first: the fixed cost of each file.
    const QString smallFolder = dir.filePath(QStringLiteral("small"));
    const Corpus small = makeSmallCorpus(smallFolder, smallFiles);
    warmPageCache(small.photos);
    const SystemClock clock;
    const Timing oursSmall = benchIndexing(QStringLiteral("0. our indexing of the small photos"), {smallFolder},
                                           dir.filePath(QStringLiteral("library_small")), small, clock, cores);
    benchSha256sum(QStringLiteral("0."), small, cores);
    const double smallPerSecond = small.photos.size() / (oursSmall.wallMs / 1000.0);
    line(format("0. goal \"indexing at least %.0f small files a second\": %s (%.0f files/s)", kSmallFilesGoalPerSecond,
                smallPerSecond >= kSmallFilesGoalPerSecond ? "met" : "missed", smallPerSecond));

    const QString corpusFolder = dir.filePath(QStringLiteral("corpus"));
    const Corpus corpus = makeCorpus(corpusFolder);
    warmPageCache(corpus.all());

    const Timing ours = benchIndexing(QStringLiteral("1. our indexing"), {corpusFolder},
                                      dir.filePath(QStringLiteral("library")), corpus, clock, cores);
    const Timing sha = benchSha256sum(QStringLiteral("2."), corpus, cores);
    const Timing vips = benchVipsthumbnail(corpus, dir.filePath(QStringLiteral("vips")), cores);

    line(format("4. indexing / sha256sum: %.1f x", ours.wallMs / sha.wallMs));
    line(format("4. indexing / vipsthumbnail: %.1f x", ours.wallMs / vips.wallMs));
    const bool met = ours.wallMs <= kGoalFactor * vips.wallMs;
    line(format("4. goal \"indexing time within %.1f times that of vipsthumbnail alone\": %s (%.0f ms against at most "
                "%.0f ms)",
                kGoalFactor, met ? "met" : "missed", ours.wallMs, kGoalFactor * vips.wallMs));

    // The photos alone, against a plain decode of the same photos.
    Corpus photosOnly = corpus;
    photosOnly.videos.clear();
    QStringList photoFolders;
    for (const QString& photo : corpus.photos) {
      const QString folder = QFileInfo(photo).absolutePath();
      if (!photoFolders.contains(folder)) photoFolders << folder;
    }
    const Timing oursPhotos = benchIndexing(QStringLiteral("5. our indexing of the photos alone"), photoFolders,
                                            dir.filePath(QStringLiteral("library_photos")), photosOnly, clock, cores);
    const Timing djpeg = benchDjpeg(QStringLiteral("5."), corpus, cores);
    const double djpegRatio = oursPhotos.wallMs / djpeg.wallMs;
    line(format("5. goal \"indexing 12 MP photos within %.1f times a plain djpeg decode\": %s (%.2f x)", kDjpegGoalFactor,
                djpegRatio <= kDjpegGoalFactor ? "met" : "missed", djpegRatio));

    benchStages("12 MP photo", corpus, dir.filePath(QStringLiteral("stages")), clock);
    benchStages("small photo", small, dir.filePath(QStringLiteral("stages_small")), clock);
    benchVideoStages(corpus);
  });
}
