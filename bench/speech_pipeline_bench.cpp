// SPDX-License-Identifier: GPL-3.0-or-later
// What the transcription pipeline costs per video beyond the speech model itself. The tiny
// scripted models of the tests (tests/fixtures/make_whisper_models.py) run in well under a
// millisecond, so a video's time here is the pipeline's own: the ffprobe run and the start of
// ffmpeg (the extraction), ffmpeg's decoding streamed through the pipe beside the WAV read, the
// log-mel spectrogram and the decoding loop in the worker (the worker call), the hand-over of the
// result, the store's writes and the events. Each part is timed through a timing wrapper around the
// extractor and the worker; the rest of a video's time is the pipeline's bookkeeping (library
// reads, storing, events).
//
// Reference in the same run: ffmpeg alone writing the same 16 kHz mono samples of the same video
// to a file, the least any extraction through the tool can take.
//
// Videos (tests/fixtures/make_speech_videos.sh): a few spoken seconds, and 35 s of speech and
// silence (two 30 s windows). Each kind is transcribed as 8 copies in one run, after one warm-up
// run; the worker's start is timed once per run and reported apart.

#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zentu {
namespace {

constexpr int kCopies = 8;
constexpr int kReferenceRuns = 9;

double msSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

bool runTool(const QString& program, const QStringList& args) {
  QProcess tool;
  tool.start(program, args);
  if (!tool.waitForFinished(300'000) || tool.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), tool.readAllStandardError().constData());
    return false;
  }
  return true;
}

struct Timings {
  std::vector<double> extractionMs;
  std::vector<double> transcribeMs;
  std::vector<double> spawnMs;
};

class TimedExtractor final : public AudioExtractor {
 public:
  TimedExtractor(AudioExtractor& inner, Timings& timings) : _inner(inner), _timings(timings) {}
  QCoro::Task<std::unique_ptr<ExtractedAudio>> extractAudio(QString videoPath) override {
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<ExtractedAudio> audio = co_await _inner.extractAudio(videoPath);
    _timings.extractionMs.push_back(msSince(timer));
    co_return audio;
  }

 private:
  AudioExtractor& _inner;
  Timings& _timings;
};

QCoro::Task<std::vector<TranscriptSegment>> timedResult(QCoro::Task<std::vector<TranscriptSegment>> result,
                                                        std::shared_ptr<QElapsedTimer> timer, Timings* timings) {
  std::vector<TranscriptSegment> segments = co_await std::move(result);
  timings->transcribeMs.push_back(msSince(*timer));
  co_return segments;
}

class TimedTranscriber final : public WhisperTranscriber {
 public:
  TimedTranscriber(std::unique_ptr<WhisperTranscriber> inner, Timings& timings)
      : _inner(std::move(inner)), _timings(timings) {}
  TranscribeCall transcribe(std::string wavPath) override {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    TranscribeCall call = _inner->transcribe(std::move(wavPath));
    call.result = timedResult(std::move(call.result), timer, &_timings);
    return call;
  }
  QCoro::Task<void> dispose() override { return _inner->dispose(); }

 private:
  std::unique_ptr<WhisperTranscriber> _inner;
  Timings& _timings;
};

struct Row {
  double perVideoMs;
  double extractionMs;
  double transcribeMs;
  double spawnMs;
  double referenceMs;
  double probeMs;
};

Row measure(const QString& fixtures, const QString& video, WhisperTranscriptionProcess& process,
            ManualClock& clock, QtTimerSource& timers) {
  FfmpegAudioExtractor ffmpeg(FfmpegTools::standard(), FfmpegRunner());
  Timings timings;
  TimedExtractor extractor(ffmpeg, timings);
  const std::string encoder = QDir(fixtures).filePath(QStringLiteral("whisper_encoder.onnx")).toStdString();
  const std::string decoder = QDir(fixtures).filePath(QStringLiteral("whisper_decoder.onnx")).toStdString();
  QTemporaryDir copies;
  double perVideoMs = 0;
  for (int round = 0; round < 2; ++round) {  // the first is the warm-up
    timings = Timings();
    auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
    for (int i = 0; i < kCopies; ++i) {
      const QString path = copies.filePath(QStringLiteral("%1-%2-%3").arg(round).arg(i).arg(video));
      QFile::copy(QDir(fixtures).filePath(video), path);
      MediaItem item;
      item.filePath = path;
      item.fileHash = QStringLiteral("%1").arg(round * 100 + i, 64, 10, QLatin1Char('0'));
      item.mediaType = QStringLiteral("video");
      item.indexedAt = i;
      db->insertMedia(item);
    }
    TranscriptionPipelineService pipeline(
        [](const QString&, const QJsonObject&) {}, extractor, *db,
        [](MediaItem item) -> QCoro::Task<std::optional<QString>> { co_return item.filePath; },
        [&]() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> {
          QElapsedTimer timer;
          timer.start();
          std::unique_ptr<WhisperTranscriptionService> service =
              co_await WhisperTranscriptionService::spawn(encoder, decoder, process);
          timings.spawnMs.push_back(msSince(timer));
          co_return std::make_unique<TimedTranscriber>(std::move(service), timings);
        },
        {&clock, &timers, [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }});
    QElapsedTimer run;
    run.start();
    const TranscriptionRunResult result = zentu::testing::awaitTask(pipeline.run());
    const double runMs = msSince(run);
    if (result.transcribed != kCopies) std::fprintf(stderr, "only %d of %d transcribed\n", result.transcribed, kCopies);
    const double spawn = timings.spawnMs.empty() ? 0.0 : timings.spawnMs.front();
    perVideoMs = (runMs - spawn) / kCopies;
  }

  std::vector<double> reference;
  const QString raw = copies.filePath(QStringLiteral("reference.f32"));
  for (int i = 0; i < kReferenceRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-y"), QStringLiteral("-i"), QDir(fixtures).filePath(video),
                                       QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                                       QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                       QStringLiteral("-f"), QStringLiteral("f32le"), raw});
    reference.push_back(msSince(timer));
  }
  // The extractor first asks ffprobe whether there is an audio track at all.
  std::vector<double> probe;
  for (int i = 0; i < kReferenceRuns; ++i) {
    QElapsedTimer timer;
    timer.start();
    runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_type"), QDir(fixtures).filePath(video)});
    probe.push_back(msSince(timer));
  }
  // Means for the parts, so that they add up to the per-video time.
  return Row{perVideoMs, mean(timings.extractionMs), mean(timings.transcribeMs),
             timings.spawnMs.empty() ? 0.0 : timings.spawnMs.front(), median(reference), median(probe)};
}

}  // namespace
}  // namespace zentu

int main(int argc, char** argv) {
  using namespace zentu;
  QCoreApplication app(argc, argv);
  QTemporaryDir fixtures;
  if (!runTool(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ZENTU_SOURCE_DIR "/tests/fixtures/make_whisper_models.py"), fixtures.path(),
                QStringLiteral("--tokens"), QStringLiteral("50364,299,50414,50414,268,50464")}) ||
      !runTool(QStringLiteral(ZENTU_SOURCE_DIR "/tests/fixtures/make_speech_videos.sh"), {fixtures.path()})) {
    return 1;
  }
  LiveWorkerCounts counts;
  QtTimerSource timers;
  ManualClock clock(1'700'000'000'000);
  WorkerEnvironment environment;
  environment.liveCounts = &counts;
  environment.timers = &timers;
  WhisperTranscriptionProcess process(environment, BundledAssetLocations{"/nonexistent/bin/zentu", ZENTU_SOURCE_DIR});

  std::printf("transcription pipeline per video, tiny models, %d videos per run (ms; parts: means, references: "
              "medians of %d)\n",
              kCopies, kReferenceRuns);
  std::printf("%-12s %10s %12s %12s %10s %13s %13s %13s\n", "video", "per video", "extraction", "worker call",
              "the rest", "worker start", "ffmpeg alone", "ffprobe alone");
  for (const char* video : {"spoken.mp4", "long.mp4"}) {
    const Row row = measure(fixtures.path(), QString::fromLatin1(video), process, clock, timers);
    std::printf("%-12s %10.1f %12.1f %12.1f %10.1f %13.1f %13.1f %13.1f\n", video, row.perVideoMs, row.extractionMs,
                row.transcribeMs, row.perVideoMs - row.extractionMs - row.transcribeMs, row.spawnMs, row.referenceMs,
                row.probeMs);
  }
  std::printf("per video: the run's time less the worker's start, over its videos; extraction: the probe and\n"
              "ffmpeg's start; worker call: from the request to the segments (ffmpeg's decoding streamed to the WAV\n"
              "read, log-mel, decoding loop, tiny model); the rest: library reads, storing, events.\n");
  return 0;
}
