// SPDX-License-Identifier: GPL-3.0-or-later
// What transcribing a long video costs in memory and temporary disk: one video of each length
// (a tone, made with ffmpeg's lavfi source) goes through the whole transcription pipeline (the
// audio extractor streaming the track through its pipe, the speech worker on the tiny scripted
// models of the tests) in a child process of its own, which prints its wall time, its peak
// resident memory above what it held before the run (VmHWM reset through /proc/self/clear_refs)
// and the most its temporary folder held at any look (every 50 ms).
//
// Reference in the same run: the shortest video. Memory and disk that stay flat from it to the
// longest are bounded by a window; the last column says what the audio's samples alone take,
// which is what holding them whole would cost.
//
// Usage: speech_long_audio_bench [MINUTES...]   (default: 10 60 120)

#include "app/services/inference/transcription_pipeline_service.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "bench/support/process_memory.h"

#include "support/await_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zentu {
namespace {

using bench::resetPeak;
using bench::statusKiB;

bool runTool(const QString& program, const QStringList& args) {
  QProcess tool;
  tool.start(program, args);
  if (!tool.waitForFinished(1'800'000) || tool.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), tool.readAllStandardError().constData());
    return false;
  }
  return true;
}

qint64 bytesBelow(const QString& folder) {
  qint64 total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) total += QFileInfo(it.next()).size();
  return total;
}

// The child: one video, one line "seconds<TAB>peak KiB above the start<TAB>most temporary bytes<TAB>segments".
int transcribeOne(const QString& video, const QString& models) {
  ManualClock clock;
  QtTimerSource timers;
  LiveWorkerCounts counts;
  WorkerEnvironment environment;
  environment.liveCounts = &counts;
  environment.timers = &timers;
  WhisperTranscriptionProcess process(environment, BundledAssetLocations{"/nonexistent/bin/zentu", ZENTU_SOURCE_DIR});
  QTemporaryDir temporary;
  FfmpegAudioExtractor extractor(FfmpegTools::standard(), FfmpegRunner(), temporary.path());
  auto db = DatabaseService::_openAtSync(QStringLiteral(":memory:"), clock);
  MediaItem item;
  item.filePath = video;
  item.fileHash = QStringLiteral("long");
  item.mediaType = QStringLiteral("video");
  item.indexedAt = 1;
  const qint64 id = db->insertMedia(item);
  auto pipeline = TranscriptionPipelineService::production(
      [](const QString&, const QJsonObject&) {}, extractor, *db, QDir(models).filePath(QStringLiteral("whisper_decoder.onnx")),
      QDir(models).filePath(QStringLiteral("whisper_encoder.onnx")),
      [](MediaItem media) -> QCoro::Task<std::optional<QString>> { co_return media.filePath; }, process,
      {&clock, &timers, [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }});

  qint64 mostTemporary = 0;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] { mostTemporary = std::max(mostTemporary, bytesBelow(temporary.path())); });
  look.start(50);
  const bool reset = resetPeak();
  const qint64 before = statusKiB(reset ? "VmHWM:" : "VmRSS:");
  QElapsedTimer wall;
  wall.start();
  const TranscriptionRunResult result = zentu::testing::awaitTask(pipeline->run());
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
  const qint64 peak = statusKiB("VmHWM:");
  if (result.transcribed != 1) std::fprintf(stderr, "the video was not transcribed\n");
  std::printf("%.1f\t%lld\t%lld\t%zu\n", seconds, static_cast<long long>(peak - before),
              static_cast<long long>(mostTemporary), db->getTranscriptForMedia(id).size());
  return 0;
}

}  // namespace
}  // namespace zentu

int main(int argc, char** argv) {
  using namespace zentu;
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.value(0) == QStringLiteral("--video")) return transcribeOne(arguments.value(1), arguments.value(3));

  std::vector<int> minutes;
  for (const QString& argument : arguments) minutes.push_back(argument.toInt());
  if (minutes.empty()) minutes = {10, 60, 120};
  QTemporaryDir work;
  if (!runTool(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ZENTU_SOURCE_DIR "/tests/fixtures/make_whisper_models.py"), work.path(),
                QStringLiteral("--tokens"), QStringLiteral("50364,299,50414,50414,268,50464")})) {
    return 1;
  }
  std::printf("transcription of one long video, tiny models, each in a child process\n");
  std::printf("%8s %10s %16s %18s %18s\n", "minutes", "seconds", "peak MiB above", "most temporary MiB",
              "samples alone MiB");
  for (const int length : minutes) {
    const QString video = work.filePath(QStringLiteral("tone_%1.mkv").arg(length));
    if (!runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:sample_rate=16000:duration=%1").arg(length * 60),
                                            QStringLiteral("-c:a"), QStringLiteral("flac"), video})) {
      return 1;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(app.applicationFilePath(), {QStringLiteral("--video"), video, QStringLiteral("--models"), work.path()});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\n').last().split('\t');
    QFile::remove(video);
    if (child.exitStatus() != QProcess::NormalExit || fields.size() < 4) {
      std::printf("%8d failed\n", length);
      continue;
    }
    const double samplesMiB = static_cast<double>(length) * 60 * 16'000 * 4 / (1024.0 * 1024.0);
    std::printf("%8d %10s %16.1f %18.2f %18.1f\n", length, fields[0].constData(), fields[1].toDouble() / 1024.0,
                fields[2].toDouble() / (1024.0 * 1024.0), samplesMiB);
  }
  std::printf("peak MiB above: the child's resident peak during the run above what it held before; most temporary:\n"
              "the largest its temporary folder was at any look; samples alone: 16 kHz float samples of the whole\n"
              "audio, what holding it (or writing it out) whole would take.\n");
  return 0;
}
