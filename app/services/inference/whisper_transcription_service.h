// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Speech to text on this computer: a WAV file or stream in, timed English transcript segments out,
// read and transcribed one 30 s window at a time. The speech model (an encoder and a decoder with
// key-value caches) runs in ONNX Runtime inside a worker of its own on the common frame of
// inference_worker.h. What differs from the other workers: two sessions, two asset files installed
// with the program (the mel filter bank and the tokenizer), a request that streams progress before
// its result, a time limit on the start, an exit watch that fails every pending request when the
// worker dies, and a dispose that is quiet about a worker that has already ended. The transcription
// pipeline is the only client; it starts a fresh service for every run and after every failed
// transcription.

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_session.h"
#include "shared/whisper_decoding.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zentu {

// ---- events of one request

struct TranscribeEvent {
  enum class Kind { Progress, ChunkSkippedNoSpeech };
  Kind kind = Kind::Progress;
  // Progress only: the chunk about to be transcribed and how many the file has (0 for audio that
  // comes as a stream, whose length is known only at its end).
  int chunkIndex = 0;
  int chunkCount = 0;

  bool operator==(const TranscribeEvent&) const = default;
};

// A single-listener stream of one request's events. Events added before anyone listens are held
// and handed over when the listener comes; once closed, nothing more is added.
class TranscribeEventStream {
 public:
  using OnEvent = std::function<void(const TranscribeEvent&)>;
  using OnClosed = std::function<void()>;

  // Hands over the held events at once, then each new one. A second listen replaces the first.
  void listen(OnEvent onEvent, OnClosed onClosed = {});
  // The listener hears nothing more; later events are dropped.
  void stopListening();

  void add(const TranscribeEvent& event);
  void close();
  bool isClosed() const { return _closed; }

 private:
  std::vector<TranscribeEvent> _held;
  OnEvent _onEvent;
  OnClosed _onClosed;
  bool _listened = false;
  bool _closed = false;
};

// What a transcription request gives at once: its events and its eventual result (the segments
// of the whole file in time order). The result runs whether or not anyone awaits it.
struct TranscribeCall {
  std::shared_ptr<TranscribeEventStream> events;
  QCoro::Task<std::vector<TranscriptSegment>> result;
};

// How the transcription pipeline sees the speech worker.
class WhisperTranscriber {
 public:
  virtual ~WhisperTranscriber() = default;
  virtual TranscribeCall transcribe(std::string wavPath) = 0;
  virtual QCoro::Task<void> dispose() = 0;
};

// ---- the asset files

inline constexpr char kWhisperMelFiltersAsset[] = "assets/models/whisper_mel_filters.bin";
inline constexpr char kWhisperTokenizerAsset[] = "assets/models/whisper_tokenizer.json";

// Where the asset files are looked for: the running program's path (its folder holds the
// installed "data/assets" tree) and the current folder (a run from the source tree).
struct BundledAssetLocations {
  std::string programPath;
  std::string currentFolder;

  // The running program and the process's current folder.
  static BundledAssetLocations ofThisProcess();
};

// The first existing file of: <program folder>/data/<key>, <current folder>/<key>,
// <current folder>/zentu/<key>; none when no such file exists. Throws the file system's error
// ("Cannot check existence of file" with the path) when a location cannot be checked.
std::optional<std::string> resolveBundledAssetFile(const std::string& key, const BundledAssetLocations& locations);

// The whole file found for the key. Throws when none is found: "bundled asset not found from any
// known layout: <key> (exe: <program>, cwd: <current folder>) (#200)".
std::string readBundledAsset(const std::string& key, const BundledAssetLocations& locations);

// ---- the service

// What the process keeps about its speech workers: the live count (probe "whisper_live"), the
// timers of the start limit and the shutdown handshake, the runtime library and the asset
// locations. Owned by the composition root; touched on the UI thread only.
class WhisperTranscriptionProcess {
 public:
  explicit WhisperTranscriptionProcess(WorkerEnvironment environment,
                                       BundledAssetLocations assets = BundledAssetLocations::ofThisProcess(),
                                       std::string runtimeLibrary = defaultOnnxRuntimeLibraryPath())
      : _environment(std::move(environment)), _assets(std::move(assets)), _runtimeLibrary(std::move(runtimeLibrary)) {}

  int liveCount() const { return _environment.liveCounts->live(WorkerKind::Whisper); }

 private:
  friend class WhisperTranscriptionService;
  WorkerEnvironment _environment;
  BundledAssetLocations _assets;
  std::string _runtimeLibrary;
};

class WhisperTranscriptionService final : public WhisperTranscriber {
 public:
  // How long a start may take before the worker is abandoned.
  static constexpr qint64 kReadyLimitMs = 180'000;
  // The no-speech threshold every request carries.
  static constexpr double kNoSpeechThreshold = 0.6;

  // Messages a request's reply port receives, from the worker and from the service.
  struct Progress {
    int chunkIndex = 0;
    int chunkCount = 0;
  };
  struct ChunkSkipped {
    int chunkIndex = 0;
    double noSpeechProb = 0;
  };
  struct Result {
    std::vector<TranscriptSegment> segments;
  };
  struct Failure {
    std::string message;
  };
  using RequestMessage = std::variant<Progress, ChunkSkipped, Result, Failure>;

  struct Request {
    std::string wavPath;
    double noSpeechThreshold = kNoSpeechThreshold;
    ReplySendPort<RequestMessage> progress;
  };

  struct Traits {
    using Request = WhisperTranscriptionService::Request;
    using Answer = std::vector<TranscriptSegment>;
    using LoadException = WhisperTranscriptionLoadException;
    using InferenceException = WhisperTranscriptionInferenceException;
    static constexpr WorkerKind kind = WorkerKind::Whisper;
    static constexpr std::string_view serviceName = "WhisperTranscriptionService";
  };
  using Worker = InferenceWorker<Traits>;

  // An empty notice: the worker has ended (or was killed). `stop` ends the watch itself.
  struct ExitNotice {
    bool stop = false;
  };

  // Starts a worker on the two model files and waits at most 180 s for it to be ready. Throws
  // WhisperTranscriptionLoadException with the worker's message; the live count then stays as
  // it was.
  static QCoro::Task<std::unique_ptr<WhisperTranscriptionService>> spawn(std::string encoderPath,
                                                                         std::string decoderPath,
                                                                         WhisperTranscriptionProcess& process);

  ~WhisperTranscriptionService() override;
  WhisperTranscriptionService(const WhisperTranscriptionService&) = delete;
  WhisperTranscriptionService& operator=(const WhisperTranscriptionService&) = delete;

  // The result fails with WhisperTranscriptionInferenceException when the worker reports a
  // failure or has died ("whisper isolate died unexpectedly"); no time limit.
  TranscribeCall transcribe(std::string wavPath) override;

  // Only the first call does anything: the shutdown handshake (at most 5 s, then the time-out
  // line) unless the worker has already ended, then the kill and the live count lowered.
  QCoro::Task<void> dispose() override;

  // Kills the worker from outside, as a crash would end it: the exit watch notices.
  void killWorkerForTest();

  bool hasExited() const { return _state->exited; }

 private:
  struct Pending {
    std::uint64_t id;
    ReplySendPort<RequestMessage> port;
  };
  struct State {
    bool exited = false;
    bool closing = false;
    bool disposed = false;
    std::list<Pending> pending;
    ReplyPort<ExitNotice> exitPort;
  };

  WhisperTranscriptionService(std::unique_ptr<Worker> worker, std::shared_ptr<State> state)
      : _worker(std::move(worker)), _state(std::move(state)) {}

  static QCoro::Task<void> watchExit(std::shared_ptr<State> state);
  // Sets exited and fails every pending request, unless an exit is expected (closing).
  static void noticeExit(State& state);
  static QCoro::Task<void> forwardAnswer(QCoro::Task<std::vector<TranscriptSegment>> answer,
                                         ReplySendPort<RequestMessage> to);
  static QCoro::Task<std::vector<TranscriptSegment>> follow(std::shared_ptr<State> state, std::uint64_t id,
                                                            std::shared_ptr<ReplyPort<RequestMessage>> port,
                                                            std::shared_ptr<TranscribeEventStream> events);

  std::unique_ptr<Worker> _worker;
  std::shared_ptr<State> _state;
  std::uint64_t _nextRequestId = 0;
};

// ---- the worker's side

// The decoder of one chunk over the two sessions: the encoder runs once on the chunk's
// spectrogram; the first decoder run (the prompt) fills both caches; every later run feeds one
// token, the encoder cache unchanged and the decoder cache of the step before. Inputs borrow the
// kept tensors, so no cache is copied between steps.
class OnnxSpeechChunkDecoder final : public ChunkDecoder {
 public:
  static constexpr std::size_t kHiddenValues = 1500 * 512;
  static constexpr std::size_t kEncoderCacheValues = 8 * 1500 * 64;
  static constexpr std::size_t kDecoderCacheValuesPerPosition = 8 * 64;

  OnnxSpeechChunkDecoder(OnnxSession& encoder, OnnxSession& decoder, std::span<const float> logMel);
  std::span<const float> run(std::span<const std::int32_t> ids) override;

 private:
  OnnxSession& _decoder;
  OnnxTensor _hidden;
  std::vector<OnnxTensor> _encoderCache;  // by cache slot (layer x 2 + part), kind "encoder"
  std::vector<OnnxTensor> _decoderCache;  // the same, kind "decoder"
  std::int64_t _processed = 0;
  OnnxTensor _logits;
};

class WhisperSpeechBackend final : public WorkerBackend<WhisperTranscriptionService::Request, std::vector<TranscriptSegment>> {
 public:
  WhisperSpeechBackend(std::string libraryPath, std::string encoderPath, std::string decoderPath,
                       BundledAssetLocations assets, ReplySendPort<WhisperTranscriptionService::ExitNotice> exit)
      : _libraryPath(std::move(libraryPath)),
        _encoderPath(std::move(encoderPath)),
        _decoderPath(std::move(decoderPath)),
        _assets(std::move(assets)),
        _exit(std::move(exit)) {}
  // The thread is ending: tell the service's exit watch.
  ~WhisperSpeechBackend() override;

  void load() override;
  std::vector<TranscriptSegment> serve(WhisperTranscriptionService::Request& request) override;
  std::string release() override;

 private:
  std::string _libraryPath;
  std::string _encoderPath;
  std::string _decoderPath;
  BundledAssetLocations _assets;
  ReplySendPort<WhisperTranscriptionService::ExitNotice> _exit;
  std::unique_ptr<OnnxSession> _encoder;
  std::unique_ptr<OnnxSession> _decoder;
  std::optional<WhisperMel> _mel;
  std::optional<WhisperTokenizer> _tokenizer;
};

}  // namespace zentu
