// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/transcription_pipeline_service.h"

#include <QPointer>

#include <cstdio>
#include <exception>
#include <utility>
#include <variant>

namespace zentu {

namespace {

// What ends the wait for one video's transcript.
struct Stalled {};
// Kept apart from the exception_ptr ending: this one costs a single video a try, while an
// exception_ptr is rethrown and ends the run.
struct Failed {
  std::string message;  // the inference exception's text
};
using Ending = std::variant<std::vector<TranscriptSegment>, Stalled, Failed, std::exception_ptr>;

// Turns the worker's answer into one message on the port where the stall timer also reports, so
// the caller waits in one place for whichever comes first. It is started without being awaited, so
// every exception has to be caught here and sent on; the parameters are taken by value to live as
// long as the coroutine.
QCoro::Task<void> forwardResult(QCoro::Task<std::vector<TranscriptSegment>> result, ReplySendPort<Ending> to) {
  try {
    std::vector<TranscriptSegment> segments = co_await std::move(result);
    to.send(Ending{std::move(segments)});
  } catch (const WhisperTranscriptionInferenceException& error) {
    to.send(Ending{Failed{error.what()}});
  } catch (...) {
    to.send(Ending{std::current_exception()});
  }
}

QString limitText(qint64 ms) { return QString::fromStdString(formatWorkerDuration(ms)); }

const QString kSpeechModel = QStringLiteral("speech");

}  // namespace

TranscriptionPipelineService::TranscriptionPipelineService(Track track, AudioExtractor& audio,
                                                           DatabaseService& database, MediaPathResolver resolvePath,
                                                           TranscriberFactory transcribers, Environment environment,
                                                           QObject* parent)
    : QObject(parent),
      _track(std::move(track)),
      _audio(audio),
      _database(database),
      _resolvePath(std::move(resolvePath)),
      _transcribers(std::move(transcribers)),
      _environment(std::move(environment)) {
  // Qt needs the type registered to carry the event through a queued connection, to a receiver on
  // another thread.
  qRegisterMetaType<TranscriptionPipelineEvent>();
}

std::unique_ptr<TranscriptionPipelineService> TranscriptionPipelineService::production(
    Track track, AudioExtractor& audio, DatabaseService& database, QString decoderPath, QString encoderPath,
    MediaPathResolver resolvePath, WhisperTranscriptionProcess& process, Environment environment) {
  // The factory runs later, and again after each worker that was given up, so it owns copies of
  // the paths; `process` is held by reference and must outlive the service.
  TranscriberFactory factory = [&process, encoder = encoderPath.toStdString(),
                                decoder = decoderPath.toStdString()]() -> QCoro::Task<std::unique_ptr<WhisperTranscriber>> {
    std::unique_ptr<WhisperTranscriptionService> service =
        co_await WhisperTranscriptionService::spawn(encoder, decoder, process);
    co_return std::unique_ptr<WhisperTranscriber>(std::move(service));
  };
  return std::make_unique<TranscriptionPipelineService>(std::move(track), audio, database, std::move(resolvePath),
                                                        std::move(factory), std::move(environment));
}

// Three seconds of waiting per second of video plus three minutes, and never under five minutes. A
// 60 s video gets 60 * 3,000 + 180,000 = 360,000 ms; up to 40 s, or with no known duration, the
// floor of 300,000 ms holds. Part seconds are dropped.
qint64 TranscriptionPipelineService::defaultTranscribeTimeout(std::optional<qint64> durationMs) {
  const qint64 seconds = durationMs ? *durationMs / 1000 : 0;
  return std::max<qint64>(300'000, seconds * 3'000 + 180'000);
}

// Nothing is emitted once dispose() has closed the service, even if a run is still winding down.
void TranscriptionPipelineService::send(TranscriptionPipelineEvent::Kind kind, qint64 mediaId) {
  if (_open) Q_EMIT pipelineEvent(TranscriptionPipelineEvent{kind, mediaId});
}

void TranscriptionPipelineService::writeError(const QString& line) const {
  if (_environment.writeErrorLine) {
    _environment.writeErrorLine(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

// The member is emptied before the wait, so a second call made meanwhile, by shutdown() during a
// run, finds nothing and does not dispose the same worker twice. A null member also makes the next
// video start a new worker.
QCoro::Task<void> TranscriptionPipelineService::disposeTranscriber() {
  std::unique_ptr<WhisperTranscriber> transcriber = std::move(_transcriber);
  if (transcriber) co_await transcriber->dispose();
}

// An empty transcript is stored instead of a failure, so no retry is scheduled for a video without
// sound.
void TranscriptionPipelineService::noAudio(qint64 mediaId) {
  send(TranscriptionPipelineEvent::Kind::VideoSkipped);
  _database.insertTranscriptSegments(mediaId, {});
}

void TranscriptionPipelineService::rememberFailure(qint64 mediaId) {
  // A try cut short by the shutdown says nothing about the video.
  if (_stopping) return;
  // The count includes this failure. The first finds 0 stored, becomes 1 and waits
  // kRetryDelaysMs[0]; once the delays are used up, the next failure is recorded with no retry
  // time.
  const auto failures = static_cast<std::size_t>(_database.transcriptFailureCount(mediaId)) + 1;
  if (failures <= kRetryDelaysMs.size()) {
    _database.recordTranscriptFailure(mediaId, _environment.clock->nowMs() + kRetryDelaysMs[failures - 1]);
    return;
  }
  _database.recordTranscriptFailure(mediaId, std::nullopt);
  writeError(
      QStringLiteral("[transcription pipeline] media %1 failed %2 times — giving up").arg(mediaId).arg(failures));
}

// Goes once through the videos listed at its start, one at a time. A call during another run,
// after a stop or with nothing to do returns zero counts and sends no event, which drain() relies
// on to end.
QCoro::Task<TranscriptionRunResult> TranscriptionPipelineService::run() {
  TranscriptionRunResult result;
  if (_running || _stopping) co_return result;
  const std::vector<qint64> ids = _database.getMediaMissingTranscripts();
  if (ids.empty()) co_return result;

  _running = true;
  // A new port for each run, set up before the first suspension, so that shutdown() has something
  // to wait on whenever _running is true.
  _runDone = std::make_shared<ReplyPort<bool>>();
  _runDoneSender = std::make_shared<ReplySendPort<bool>>(_runDone->sendPort());
  send(TranscriptionPipelineEvent::Kind::Started);
  const qint64 startedMs = _environment.clock->nowMs();
  std::exception_ptr failure;
  try {
    for (const qint64 id : ids) {
      if (_stopping) break;
      const VideoOutcome outcome = co_await transcribeVideo(id);
      if (outcome == VideoOutcome::Transcribed) ++result.transcribed;
      if (outcome == VideoOutcome::Skipped) ++result.skipped;
      // The video that ends the run is counted in neither total.
      if (outcome == VideoOutcome::EndRun) break;
    }
  } catch (...) {
    // Kept and rethrown at the end: a handler cannot co_await, and the worker must be disposed of
    // and the waiters told after a failed run too.
    failure = std::current_exception();
  }
  // Before the run is declared over, so that whoever waits for its end resumes with the worker
  // already gone.
  co_await disposeTranscriber();
  _running = false;
  if (_runDoneSender) {
    _runDoneSender->send(true);
    _runDoneSender.reset();
  }
  send(TranscriptionPipelineEvent::Kind::BatchCompleted);
  _track(QStringLiteral("video_transcription_batch_completed"),
         QJsonObject{{QStringLiteral("transcribed"), result.transcribed},
                     {QStringLiteral("skipped"), result.skipped},
                     {QStringLiteral("total_duration_ms"), _environment.clock->nowMs() - startedMs}});
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// Takes one video from the last checks to a stored transcript. Skipped covers every video that got
// none, whether silent, stalled or failed; EndRun is returned only when no worker could be made.
// Other exceptions pass through to run(), which ends on them.
QCoro::Task<TranscriptionPipelineService::VideoOutcome> TranscriptionPipelineService::transcribeVideo(qint64 mediaId) {
  using Kind = TranscriptionPipelineEvent::Kind;
  send(Kind::VideoStarted);
  // Asked again because the list dates from the start of the run, and the videos before this one
  // may have taken long.
  if (_database.isTranscriptExtracted(mediaId)) {
    send(Kind::VideoSkipped);
    co_return VideoOutcome::Skipped;
  }
  const std::optional<MediaItem> item = _database.getMediaById(mediaId);
  if (!item) {
    send(Kind::VideoSkipped);
    co_return VideoOutcome::Skipped;
  }
  const std::optional<QString> videoPath = co_await _resolvePath(*item);
  // A path that cannot be resolved counts as a failed try, unlike an item no longer in the
  // database, which is skipped with nothing recorded.
  if (!videoPath) {
    send(Kind::VideoSkipped);
    rememberFailure(mediaId);
    co_return VideoOutcome::Skipped;
  }
  // The audio streams to the worker while ffmpeg decodes it; dropping it stops ffmpeg.
  std::unique_ptr<ExtractedAudio> audio;
  try {
    std::unique_ptr<ExtractedAudio> extracted = co_await _audio.extractAudio(*videoPath);
    audio = std::move(extracted);
  } catch (const AudioExtractionException&) {
    // Nothing stored: a later run tries the video again, once its wait is over.
    send(Kind::VideoSkipped);
    rememberFailure(mediaId);
    co_return VideoOutcome::Skipped;
  }
  // No audio and no exception means there is nothing to transcribe: this is final, where an
  // extraction error is tried again.
  if (!audio) {
    noAudio(mediaId);
    co_return VideoOutcome::Skipped;
  }
  // The worker is made only when a video with audio needs it and is then kept for the following
  // ones, so a run of videos without sound never loads the model.
  if (!_transcriber) {
    try {
      std::unique_ptr<WhisperTranscriber> made = co_await _transcribers();
      _transcriber = std::move(made);
      _modelLoad.loaded(kSpeechModel);
    } catch (const std::exception& error) {
      _modelLoad.failed(kSpeechModel);
      writeError(QStringLiteral("[transcription pipeline] whisper spawn failed: ") + QString::fromUtf8(error.what()) +
                 QStringLiteral(" — ending run; will retry next cycle (#212)"));
      // No failure is recorded against the video, which was not even tried, and the run stops
      // because the videos behind it need the same worker.
      co_return VideoOutcome::EndRun;
    }
  }

  const qint64 requestedMs = _environment.clock->nowMs();
  const qint64 limitMs = defaultTranscribeTimeout(item->durationMs);
  ReplyPort<Ending> ending;
  TranscribeCall call = _transcriber->transcribe(audio->path().toStdString());
  // Not awaited: it runs beside this coroutine and answers through the port.
  forwardResult(std::move(call.result), ending.sendPort());
  // The stall timer is re-armed at every sign of life of the worker.
  std::unique_ptr<Timer> stall;
  ReplySendPort<Ending> stallSender = ending.sendPort();
  const auto arm = [&] {
    // Replacing the timer discards the pending one, so the limit bounds the silence between two
    // events, not the whole work. An hour of video has 3 h 3 min per silence and may take longer
    // in total.
    stall = _environment.timers->startSingleShot(limitMs, [stallSender] { stallSender.send(Ending{Stalled{}}); });
  };
  arm();
  int processed = 0;
  int skippedChunks = 0;
  QPointer<TranscriptionPipelineService> guard(this);
  // The listener uses this coroutine's locals by reference, so it must be removed before they go.
  // The timer is re-armed even when the service is closed; only the counting and the events stop.
  call.events->listen([&, guard](const TranscribeEvent& e) {
    if (!guard) return;
    arm();
    if (!_open) return;
    if (e.kind == TranscribeEvent::Kind::Progress) {
      ++processed;
      send(Kind::VideoProgress);
    } else {
      ++skippedChunks;
    }
  });
  PortReceipt<Ending> receipt = co_await ending.next();
  // The listener goes first, since a late event would arm the timer again after its reset.
  call.events->stopListening();
  stall.reset();
  ending.close();
  // Whatever the worker did, it has read what it will read; a failure of ffmpeg is known once it
  // has ended, which it has when the worker reached the end of the stream.
  const std::optional<AudioExtractionException> extractionFailure = audio->failure();
  // Only after the failure has been copied out, as it is asked of this object.
  audio.reset();
  if (!receipt.message) throw std::runtime_error("the transcription ended without an answer");
  Ending& end = *receipt.message;

  auto* segments = std::get_if<std::vector<TranscriptSegment>>(&end);
  // Looked at only when the worker answered with segments: they may cover just the part of the
  // track that arrived. A stall or a worker failure takes its own branch below.
  if (segments && extractionFailure) {
    // The track did not come whole: nothing stored, tried again once its wait is over.
    send(Kind::VideoSkipped);
    writeError(QStringLiteral("[transcription pipeline] media %1 audio extraction failed (%2)")
                   .arg(mediaId)
                   .arg(extractionFailure->toString()));
    rememberFailure(mediaId);
    co_return VideoOutcome::Skipped;
  }
  if (segments && segments->empty() && processed == 0) {
    // The track held no samples at all.
    noAudio(mediaId);
    co_return VideoOutcome::Skipped;
  }
  // An empty list also gets here when chunks were processed without yielding words: it is stored
  // and counted as transcribed.
  if (segments) {
    std::vector<TranscriptSegmentInput> records;
    records.reserve(segments->size());
    for (const TranscriptSegment& s : *segments) {
      records.push_back({s.startMs, s.endMs, QString::fromStdString(s.text), QString::fromStdString(s.language),
                         s.noSpeechProb});
    }
    // Stored before the event is sent, so a receiver of VideoCompleted can already read the
    // transcript.
    _database.insertTranscriptSegments(mediaId, records);
    send(Kind::VideoCompleted, mediaId);
    _track(QStringLiteral("video_transcription_completed"),
           QJsonObject{{QStringLiteral("media_id"), mediaId},
                       {QStringLiteral("segment_count"), static_cast<qint64>(records.size())},
                       {QStringLiteral("duration_ms"), _environment.clock->nowMs() - requestedMs},
                       {QStringLiteral("video_duration_ms"),
                        item->durationMs ? QJsonValue(*item->durationMs) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("chunks_processed"), processed},
                       {QStringLiteral("chunks_skipped_nospeech"), skippedChunks}});
    co_return VideoOutcome::Transcribed;
  }
  if (std::holds_alternative<Stalled>(end)) {
    writeError(QStringLiteral("[transcription pipeline] media %1 exceeded %2 — marking transcribe_failed permanently "
                              "and respawning whisper (#212)")
                   .arg(mediaId)
                   .arg(limitText(limitMs)));
    // Stored as an empty transcript, with no failure recorded, so a stalled video gets no retry
    // time, unlike one whose inference failed.
    _database.insertTranscriptSegments(mediaId, {});
    send(Kind::VideoSkipped);
    // The worker may still be busy with this video, so it is given up and the next video starts
    // another.
    co_await disposeTranscriber();
    co_return VideoOutcome::Skipped;
  }
  if (auto* failed = std::get_if<Failed>(&end)) {
    send(Kind::VideoSkipped);
    writeError(QStringLiteral("[transcription pipeline] media %1 transcribe failed (%2) — respawning whisper (#212)")
                   .arg(mediaId)
                   .arg(QString::fromStdString(failed->message)));
    rememberFailure(mediaId);
    co_await disposeTranscriber();
    co_return VideoOutcome::Skipped;
  }
  std::rethrow_exception(std::get<std::exception_ptr>(end));
}

// Repeats run() as long as the number of due videos falls. From 10 due to 4 it goes on; from 4 to
// 4 it stops, so videos that stay due cannot keep it looping.
QCoro::Task<TranscriptionDrainResult> TranscriptionPipelineService::drain() {
  TranscriptionDrainResult totals;
  // Counted among the videos whose turn has come: a failed video leaves them until its retry, so
  // a run of failures is progress too and the drain goes on to the videos behind them.
  while (!_stopping) {
    const qint64 before = _database.countMediaDueForTranscription();
    if (before == 0) break;
    const TranscriptionRunResult ran = co_await run();
    totals.skipped += ran.skipped;
    totals.transcribed += ran.transcribed;
    // Nothing handled: another run was under way, or no worker could be made for the first video.
    // Trying again at once would spin.
    if (ran.skipped + ran.transcribed == 0) break;
    if (_database.countMediaDueForTranscription() >= before) break;
  }
  // Counts the videos still without a transcript rather than those due, so it can be above zero
  // when the loop ended with none due.
  totals.remaining = _database.countMediaMissingTranscripts();
  co_return totals;
}

// Lets the current video finish within the time limit, since run() looks at _stopping only between
// videos. Past the limit the worker is disposed of under the run. Events still go out during the
// wait; dispose() closes them last.
QCoro::Task<void> TranscriptionPipelineService::shutdown(qint64 timeoutMs) {
  _stopping = true;
  if (_running && _runDone) {
    // A copy of its own keeps the port alive through the wait, whatever becomes of the member.
    std::shared_ptr<ReplyPort<bool>> done = _runDone;
    PortReceipt<bool> receipt = co_await done->next(*_environment.timers, timeoutMs);
    if (!receipt.message) {
      writeError(QStringLiteral("[transcription pipeline] shutdown timed out after ") + limitText(timeoutMs) +
                 QStringLiteral(" — force-disposing Whisper"));
      try {
        co_await disposeTranscriber();
      } catch (...) {
        // Shutting down regardless.
      }
    }
  }
  dispose();
}

// Returns at once, without waiting for a run or disposing of the worker: a run under way sees
// _stopping before its next video and cleans up itself. Use shutdown() to wait for it.
void TranscriptionPipelineService::dispose() {
  _stopping = true;
  _open = false;
}

}  // namespace zentu
