// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Gives the library's videos their transcripts. A run takes up to 8 videos that have none yet,
// newest first; for each it streams the first audio track as 16 kHz mono WAV through a pipe while
// the speech worker transcribes it under a stall timer, and stores the segments, where
// full-text search, the detail panel and cloud sync find them. A drain repeats runs while they
// make progress. The speech worker lives only inside a run: started at the first video with
// audio, replaced after a failure or a stall, disposed at the run's end. A video whose try fails
// in a way that stores nothing waits before its next try and is given up after a few, so that the
// newest videos that keep failing never hold back the older ones.

#include "app/models/media_item.h"
#include "app/utils/timer_source.h"
#include "app/services/inference/model_load_state.h"
#include "app/services/inference/whisper_transcription_service.h"
#include "app/services/ingest/ffmpeg_runner.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"

#include <QJsonObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace zentu {

struct TranscriptionPipelineEvent {
  enum class Kind { Started, VideoStarted, VideoProgress, VideoCompleted, VideoSkipped, BatchCompleted };
  Kind kind = Kind::Started;
  qint64 mediaId = 0;  // VideoCompleted only

  bool operator==(const TranscriptionPipelineEvent&) const = default;
};

struct TranscriptionRunResult {
  int skipped = 0;
  int transcribed = 0;
  bool operator==(const TranscriptionRunResult&) const = default;
};

struct TranscriptionDrainResult {
  qint64 remaining = 0;
  int skipped = 0;
  int transcribed = 0;
  bool operator==(const TranscriptionDrainResult&) const = default;
};

class TranscriptionPipelineService : public QObject {
  Q_OBJECT
 public:
  using MediaPathResolver = std::function<QCoro::Task<std::optional<QString>>(MediaItem)>;
  using TranscriberFactory = std::function<QCoro::Task<std::unique_ptr<WhisperTranscriber>>()>;
  // AnalyticsService::track, or a test's recorder.
  using Track = std::function<void(const QString& event, const QJsonObject& properties)>;

  struct Environment {
    const Clock* clock = nullptr;
    TimerSource* timers = nullptr;
    std::function<void(const QString&)> writeErrorLine;  // standard error unless given
  };

  static constexpr int kBatchSize = 8;
  static constexpr qint64 kShutdownTimeoutMs = 10'000;
  // The waits after a video's first, second and third failed try (1 h, 6 h, 24 h); its fourth
  // failure gives it up.
  static constexpr std::array<qint64, 3> kRetryDelaysMs{3'600'000, 21'600'000, 86'400'000};

  TranscriptionPipelineService(Track track, AudioExtractor& audio, DatabaseService& database,
                               MediaPathResolver resolvePath, TranscriberFactory transcribers, Environment environment,
                               QObject* parent = nullptr);

  // The transcriber factory starts the speech worker on the two model files.
  static std::unique_ptr<TranscriptionPipelineService> production(Track track, AudioExtractor& audio,
                                                                  DatabaseService& database, QString decoderPath,
                                                                  QString encoderPath, MediaPathResolver resolvePath,
                                                                  WhisperTranscriptionProcess& process,
                                                                  Environment environment);

  QCoro::Task<TranscriptionRunResult> run();
  QCoro::Task<TranscriptionDrainResult> drain();
  QCoro::Task<void> shutdown(qint64 timeoutMs = kShutdownTimeoutMs);
  void dispose();

  bool isRunning() const { return _running; }
  // Whether the speech worker failed to start at its last try, for the screens.
  const ModelLoadState& modelLoad() const { return _modelLoad; }

  // The longest wait for the next sign of life from the worker: max(300 s, 3 s per whole second
  // of the video + 180 s); an unknown length counts as 0.
  static qint64 defaultTranscribeTimeout(std::optional<qint64> durationMs);

 Q_SIGNALS:
  // Sent only while the pipeline is not disposed.
  void pipelineEvent(const zentu::TranscriptionPipelineEvent& event);

 private:
  enum class VideoOutcome { Transcribed, Skipped, EndRun };
  QCoro::Task<VideoOutcome> transcribeVideo(qint64 mediaId);
  void send(TranscriptionPipelineEvent::Kind kind, qint64 mediaId = 0);
  QCoro::Task<void> disposeTranscriber();
  // Counts a failed try of the video: a later try, or none after the last.
  void rememberFailure(qint64 mediaId);
  // A video without audio to transcribe: an empty transcript marks it done.
  void noAudio(qint64 mediaId);
  void writeError(const QString& line) const;

  Track _track;
  AudioExtractor& _audio;
  DatabaseService& _database;
  MediaPathResolver _resolvePath;
  TranscriberFactory _transcribers;
  Environment _environment;
  ModelLoadState _modelLoad;

  bool _open = true;
  bool _stopping = false;
  bool _running = false;
  // Completed at the end of the current run; a new one for every run.
  std::shared_ptr<ReplyPort<bool>> _runDone;
  std::shared_ptr<ReplySendPort<bool>> _runDoneSender;
  std::unique_ptr<WhisperTranscriber> _transcriber;
};

}  // namespace zentu

Q_DECLARE_METATYPE(zentu::TranscriptionPipelineEvent)
