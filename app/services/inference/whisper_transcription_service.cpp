// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/whisper_transcription_service.h"

#include "app/services/inference/speech_audio_reader.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zentu {

// ---- events

void TranscribeEventStream::listen(OnEvent onEvent, OnClosed onClosed) {
  _onEvent = std::move(onEvent);
  _onClosed = std::move(onClosed);
  _listened = true;
  // The held events are taken out of the member first, so a callback that reaches back into the
  // stream cannot change the list being walked.
  std::vector<TranscribeEvent> held = std::exchange(_held, {});
  for (const TranscribeEvent& event : held) {
    if (_onEvent) _onEvent(event);
  }
  // A stream that closed before anyone listened still reports its end, after the held events. The
  // exchange empties the member before the call, so the same callback is not called a second time
  // by close().
  if (_closed && _onClosed) std::exchange(_onClosed, {})();
}

void TranscribeEventStream::stopListening() {
  _onEvent = {};
  _onClosed = {};
  // Counts as listened although no callback is left: add() then drops later events instead of
  // holding them for a listener.
  _listened = true;
  _held.clear();
}

void TranscribeEventStream::add(const TranscribeEvent& event) {
  // Nothing is delivered or held after the end, so a late event cannot follow onClosed.
  if (_closed) return;
  if (!_listened) {
    _held.push_back(event);
    return;
  }
  if (_onEvent) _onEvent(event);
}

void TranscribeEventStream::close() {
  if (_closed) return;
  _closed = true;
  if (_listened && _onClosed) std::exchange(_onClosed, {})();
}

// ---- the asset files

BundledAssetLocations BundledAssetLocations::ofThisProcess() {
  return {QCoreApplication::applicationFilePath().toStdString(), QDir::currentPath().toStdString()};
}

std::optional<std::string> resolveBundledAssetFile(const std::string& key, const BundledAssetLocations& locations) {
  namespace fs = std::filesystem;
  std::error_code resolveError;
  // Links are resolved, so a program started through a symbolic link looks beside the real file.
  // If that fails, the path is used as it was given.
  fs::path program = fs::weakly_canonical(fs::path(locations.programPath), resolveError);
  if (resolveError) program = fs::path(locations.programPath);
  const fs::path current(locations.currentFolder);
  // The installed tree beside the program first, then a run from the source tree (or its parent).
  const fs::path candidates[] = {program.parent_path() / "data" / key, current / key, current / "zentu" / key};
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    const bool found = fs::is_regular_file(candidate, error);
    // A missing file, or a path that leads through something that is not a folder, means the next
    // candidate is tried. Any other error, such as a denied permission, ends the search at once,
    // so that it is not hidden behind a later candidate or a plain "not found".
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      throw std::runtime_error("Cannot check existence of file, path = '" + candidate.string() +
                               "' (OS Error: " + error.message() + ", errno = " + std::to_string(error.value()) + ")");
    }
    if (found) return candidate.string();
  }
  return std::nullopt;
}

std::string readBundledAsset(const std::string& key, const BundledAssetLocations& locations) {
  const std::optional<std::string> path = resolveBundledAssetFile(key, locations);
  if (!path) {
    throw std::runtime_error("bundled asset not found from any known layout: " + key + " (exe: " +
                             locations.programPath + ", cwd: " + locations.currentFolder + ") (#200)");
  }
  std::ifstream file(*path, std::ios::binary);
  std::ostringstream bytes;
  // Inserting a stream buffer sets the fail bit when no character was inserted, so an empty asset
  // ends here as an error too, not as an empty string.
  if (!file || !(bytes << file.rdbuf())) {
    const int error = errno;
    throw std::runtime_error("Cannot read file, path = '" + *path + "' (OS Error: " + std::strerror(error) +
                             ", errno = " + std::to_string(error) + ")");
  }
  return std::move(bytes).str();
}

// ---- worker side

namespace {

// 6 layers with a key and a value each make 12 slots, numbered 0 to 11. The encoder and decoder
// kinds use the same numbers in separate vectors.
constexpr int kLayers = 6;
constexpr const char* kParts[] = {"key", "value"};

// The cache slot of a tensor named "<prefix><L>.<kind>.<part>", with the kind it names; none
// for any other name.
struct CacheSlot {
  std::size_t slot;
  bool encoderKind;
};

// Builds each name the model may use and compares it whole, so a layer of 6 or more, or any
// trailing text, gives none. With the prefix "present.", the name "present.3.encoder.value" gives
// layer 3, part 1, thus slot 3 × 2 + 1 = 7 of the encoder kind.
std::optional<CacheSlot> cacheSlotOf(const std::string& name, std::string_view prefix) {
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int part = 0; part < 2; ++part) {
      for (const bool encoderKind : {false, true}) {
        const std::string expected = std::string(prefix) + std::to_string(layer) +
                                     (encoderKind ? ".encoder." : ".decoder.") + kParts[part];
        if (name == expected) return CacheSlot{static_cast<std::size_t>(layer * 2 + part), encoderKind};
      }
    }
  }
  return std::nullopt;
}

std::string countError(std::size_t expected, std::size_t found, const std::string& what) {
  return "expected " + std::to_string(expected) + " floats, got " + std::to_string(found) + " (" + what + ")";
}

}  // namespace

// Runs the encoder once for the chunk and keeps its output, which run() feeds to the decoder
// whenever the model asks for it. Both sessions are borrowed; the decoder session must outlive
// this object.
OnnxSpeechChunkDecoder::OnnxSpeechChunkDecoder(OnnxSession& encoder, OnnxSession& decoder,
                                               std::span<const float> logMel)
    : _decoder(decoder), _encoderCache(kLayers * 2), _decoderCache(kLayers * 2) {
  // A view onto the caller's samples, without a copy: `logMel` has to stay valid until the encoder
  // run returns.
  OnnxInputView features{"input_features", {1, static_cast<std::int64_t>(WhisperMel::kBands), static_cast<std::int64_t>(WhisperMel::kFrames)},
                         OnnxInputView::Type::Float32, logMel.data(), logMel.size()};
  std::vector<OnnxTensor> outputs = encoder.runBorrowed({features});
  if (outputs.empty()) throw WorkerStateError("the encoder gave no output");
  // Checked here because run() later hands the buffer over as 1×1500×512 with a fixed count,
  // whatever its real size.
  if (outputs.front().values().size() != kHiddenValues)
    throw WorkerStateError(countError(kHiddenValues, outputs.front().values().size(), "encoder output"));
  // The first output, whatever its name; the others go with `outputs`.
  _hidden = std::move(outputs.front());
}

// Runs the decoder over the given ids and returns their logits. The first call takes the prompt
// and fills both caches; later calls take just the new ids, since the caches stand for the earlier
// positions. The order of calls is therefore the order of the text. The returned span points into
// _logits, which the next call replaces, so it must be used or copied before then.
std::span<const float> OnnxSpeechChunkDecoder::run(std::span<const std::int32_t> ids) {
  const bool first = _processed == 0;
  // The model takes 64-bit ids. This vector and `useCache` are lent to the run by pointer, so they
  // must live until runBorrowed returns.
  const std::vector<std::int64_t> wideIds(ids.begin(), ids.end());
  const auto fed = static_cast<std::int64_t>(ids.size());
  const bool useCache = !first;

  std::vector<OnnxInputView> inputs;
  // The model's own list of inputs decides what is passed and in which order, so an input it does
  // not declare, such as use_cache_branch, is simply not sent.
  for (const std::string& name : _decoder.inputNames()) {
    if (name == "input_ids") {
      inputs.push_back({name, {1, fed}, OnnxInputView::Type::Int64, wideIds.data(), wideIds.size()});
    } else if (name == "encoder_hidden_states") {
      inputs.push_back({name, {1, 1500, 512}, OnnxInputView::Type::Float32, _hidden.values().data(), kHiddenValues});
    } else if (name == "use_cache_branch") {
      inputs.push_back({name, {1}, OnnxInputView::Type::Bool, &useCache, 1});
    } else if (const auto slot = cacheSlotOf(name, "past_key_values.")) {
      const OnnxTensor& kept = slot->encoderKind ? _encoderCache[slot->slot] : _decoderCache[slot->slot];
      if (first) {
        // Before the prompt run there are no past positions, so the length is 0 and there is no
        // data to point to. The input is still passed because the model declares it.
        inputs.push_back({name, {1, 8, 0, 64}, OnnxInputView::Type::Float32, nullptr, 0});
      } else if (slot->encoderKind) {
        inputs.push_back({name, {1, 8, 1500, 64}, OnnxInputView::Type::Float32, kept.values().data(),
                          kEncoderCacheValues});
      } else {
        // The past length grows with each call: after a prompt of 4 ids the next run passes
        // 1×8×4×64, which is 2,048 values a slot.
        inputs.push_back({name, {1, 8, _processed, 64}, OnnxInputView::Type::Float32, kept.values().data(),
                          kept.values().size()});
      }
    } else {
      throw WorkerStateError("the decoder asks for an unknown input " + name);
    }
  }

  std::vector<OnnxTensor> outputs = _decoder.runBorrowed(inputs);
  const std::int64_t total = _processed + fed;
  // The decoder hands back the old positions and the new ones together: 4 processed and 1 fed must
  // give 5 positions in each slot.
  const std::size_t decoderCacheValues = static_cast<std::size_t>(total) * kDecoderCacheValuesPerPosition;
  std::vector<OnnxTensor> nextDecoderCache(kLayers * 2);
  bool haveLogits = false;
  for (OnnxTensor& output : outputs) {
    if (output.name() == "logits") {
      const auto& shape = output.shape();
      // One row of scores for each id fed, in a batch of one.
      if (shape.size() != 3 || shape[0] != 1 || shape[1] != fed || output.values().empty())
        throw WorkerStateError("unexpected logits shape for " + std::to_string(fed) + " ids");
      _logits = std::move(output);
      haveLogits = true;
    } else if (const auto slot = cacheSlotOf(output.name(), "present.")) {
      if (slot->encoderKind) {
        // Computed once by the prompt run and unchanged for the whole chunk.
        if (!first) continue;
        if (output.values().size() != kEncoderCacheValues)
          throw WorkerStateError(countError(kEncoderCacheValues, output.values().size(), output.name()));
        _encoderCache[slot->slot] = std::move(output);
      } else {
        if (output.values().size() != decoderCacheValues)
          throw WorkerStateError(countError(decoderCacheValues, output.values().size(), output.name()));
        nextDecoderCache[slot->slot] = std::move(output);
      }
    }
  }
  if (!haveLogits) throw WorkerStateError("the decoder gave no logits");
  for (std::size_t slot = 0; slot < nextDecoderCache.size(); ++slot) {
    // Outputs with unknown names were passed over above, so a cache that is missing or named
    // differently shows up here as an empty slot, before _processed moves on and the next run
    // would read it.
    if (nextDecoderCache[slot].empty()) throw WorkerStateError("the decoder gave no cache for slot " + std::to_string(slot));
    if (first && _encoderCache[slot].empty())
      throw WorkerStateError("the decoder gave no encoder cache for slot " + std::to_string(slot));
  }
  // The previous step's caches are released here, after the run that read them.
  _decoderCache = std::move(nextDecoderCache);
  // From here on the next call no longer counts as the first and uses the caches.
  _processed = total;
  return _logits.values();
}

// Tells the client that the backend is gone, however its end came about. watchExit() receives the
// notice, and noticeExit() ignores it if the client was closing anyway.
WhisperSpeechBackend::~WhisperSpeechBackend() { _exit.send(WhisperTranscriptionService::ExitNotice{}); }

// serve() dereferences the sessions, the filters and the tokenizer without a test, so this must
// have completed before the first request. A file that cannot be read or parsed leaves by
// exception.
void WhisperSpeechBackend::load() {
  _encoder = std::make_unique<OnnxSession>(_libraryPath, _encoderPath, killSwitch());
  _decoder = std::make_unique<OnnxSession>(_libraryPath, _decoderPath, killSwitch());
  const std::string filters = readBundledAsset(kWhisperMelFiltersAsset, _assets);
  _mel.emplace(WhisperMel::fromAssetBytes(filters));
  const std::string tokenizer = readBundledAsset(kWhisperTokenizerAsset, _assets);
  _tokenizer.emplace(WhisperTokenizer::fromAssetBytes(tokenizer));
}

std::vector<TranscriptSegment> WhisperSpeechBackend::serve(WhisperTranscriptionService::Request& request) {
  // Window by window: an hour of audio is 230 MB of samples, which the worker never holds.
  SpeechAudioReader audio(request.wavPath, killSwitch().get());
  const ReplySendPort<WhisperTranscriptionService::RequestMessage>& progress = request.progress;
  TranscriptionCallbacks callbacks;
  // The callbacks hold a reference into `request`, which outlives them because they are used only
  // during this call. Their messages go straight to the request's port, ahead of the answer.
  callbacks.progress = [&progress](std::size_t index, std::size_t count) {
    progress.send(WhisperTranscriptionService::Progress{static_cast<int>(index), static_cast<int>(count)});
  };
  callbacks.chunkSkipped = [&progress](std::size_t index, double probability) {
    progress.send(WhisperTranscriptionService::ChunkSkipped{static_cast<int>(index), probability});
  };
  OnnxSession& encoder = *_encoder;
  OnnxSession& decoder = *_decoder;
  return transcribeWindows(
      [&audio] { return audio.next(); }, audio.windowCount(), *_mel, *_tokenizer, request.noSpeechThreshold,
      [&encoder, &decoder](std::span<const float> logMel) {
        // A fresh decoder has processed nothing and its caches are empty, so no state is carried
        // over from one spectrogram to the next.
        return std::make_unique<OnnxSpeechChunkDecoder>(encoder, decoder, logMel);
      },
      callbacks);
}

std::string WhisperSpeechBackend::release() {
  // Run options and session options before the sessions, the sessions before their
  // environments; the releases of the runtime report nothing, so nothing is timed or written.
  _encoder->releaseRunOptions();
  _decoder->releaseRunOptions();
  _encoder->releaseSessionOptions();
  _decoder->releaseSessionOptions();
  _encoder->releaseSession();
  _decoder->releaseSession();
  _encoder->releaseEnv();
  _decoder->releaseEnv();
  return {};
}

// ---- client side

namespace {
constexpr char kDied[] = "whisper isolate died unexpectedly";

QCoro::Task<std::vector<TranscriptSegment>> failedAtOnce() {
  // The co_return below makes this a coroutine, so the exception is kept in the task and reaches
  // the caller at its co_await instead of leaving transcribe().
  throw WhisperTranscriptionInferenceException(kDied);
  co_return {};
}
}  // namespace

QCoro::Task<std::unique_ptr<WhisperTranscriptionService>> WhisperTranscriptionService::spawn(
    std::string encoderPath, std::string decoderPath, WhisperTranscriptionProcess& process) {
  auto state = std::make_shared<State>();
  ReplySendPort<ExitNotice> exit = state->exitPort.sendPort();
  // Copied, so that the lambda, which builds the backend for the worker, refers to nothing inside
  // `process`.
  std::string library = process._runtimeLibrary;
  BundledAssetLocations assets = process._assets;
  WorkerSpawnOptions options;
  options.readyLimitMs = kReadyLimitMs;
  options.endedBeforeReadyMessage = "whisper isolate exited during model load";
  options.notReadyInTimeMessage = "whisper isolate did not become ready in time";
  // Waits for the worker to be ready. If it ends early or takes too long, the exception passes
  // through here and no service is made.
  std::unique_ptr<Worker> worker = co_await Worker::spawn(
      [library, encoderPath, decoderPath, assets, exit] {
        return std::make_unique<WhisperSpeechBackend>(library, encoderPath, decoderPath, assets, exit);
      },
      process._environment, options);
  auto service = std::unique_ptr<WhisperTranscriptionService>(new WhisperTranscriptionService(std::move(worker), state));
  // Left to run by itself. It shares ownership of the state, so it stays valid after the service
  // has gone, until a stop notice or a closed port ends it.
  watchExit(state);
  co_return service;
}

WhisperTranscriptionService::~WhisperTranscriptionService() {
  // A service dropped without dispose still ends its thread and its watch; the live count keeps
  // showing the leak.
  if (!_state->disposed) {
    // Set before the kill, so that the backend's own exit notice is not taken for an unexpected
    // death.
    _state->closing = true;
    _worker->killForTest();
  }
  // Sent after dispose() as well: without a stop notice watchExit() would go on waiting and keep
  // the state alive.
  _state->exitPort.sendPort().send(ExitNotice{true});
}

QCoro::Task<void> WhisperTranscriptionService::watchExit(std::shared_ptr<State> state) {
  for (;;) {
    PortReceipt<ExitNotice> notice = co_await state->exitPort.next();
    if (!notice.message || notice.message->stop) co_return;
    noticeExit(*state);
  }
}

void WhisperTranscriptionService::noticeExit(State& state) {
  // An end the client asked for is not a death: `exited` stays false and no request is failed.
  if (state.closing) return;
  state.exited = true;
  // The list is taken out first because follow() removes its entry from state.pending when the
  // failure reaches it; the loop must not walk a list that changes under it.
  std::list<Pending> taken = std::exchange(state.pending, {});
  for (const Pending& pending : taken) pending.port.send(Failure{kDied});
}

// Turns the outcome of the worker's task into a message, result or failure, so that follow() has a
// single port to read for progress, answer and death alike.
QCoro::Task<void> WhisperTranscriptionService::forwardAnswer(QCoro::Task<std::vector<TranscriptSegment>> answer,
                                                             ReplySendPort<RequestMessage> to) {
  // The worker's progress messages went straight to the request's port before the answer, so
  // the answer lands behind them.
  try {
    std::vector<TranscriptSegment> segments = co_await std::move(answer);
    to.send(Result{std::move(segments)});
  } catch (const InferenceServiceException& error) {
    to.send(Failure{error.message()});
  } catch (const std::exception& error) {
    to.send(Failure{error.what()});
  }
}

TranscribeCall WhisperTranscriptionService::transcribe(std::string wavPath) {
  auto events = std::make_shared<TranscribeEventStream>();
  // No worker is left to ask: the caller gets a stream that is already closed and a task that
  // fails when awaited.
  if (_state->exited || _state->disposed) {
    events->close();
    return {events, failedAtOnce()};
  }
  auto port = std::make_shared<ReplyPort<RequestMessage>>();
  const std::uint64_t id = ++_nextRequestId;
  // Registered before the request goes out, so that a death noticed from then on finds this
  // request and fails it.
  _state->pending.push_back({id, port->sendPort()});
  // Three sides can now write to the port: the worker with progress, forwardAnswer() with the
  // answer, and noticeExit() with a failure. The first result or failure to arrive decides the
  // request.
  forwardAnswer(_worker->request(Request{std::move(wavPath), kNoSpeechThreshold, port->sendPort()}),
                port->sendPort());
  return {events, follow(_state, id, port, events)};
}

QCoro::Task<std::vector<TranscriptSegment>> WhisperTranscriptionService::follow(
    std::shared_ptr<State> state, std::uint64_t id, std::shared_ptr<ReplyPort<RequestMessage>> port,
    std::shared_ptr<TranscribeEventStream> events) {
  // Runs on every way out of the loop, before the result or the exception is handed over, so the
  // event stream has closed by the time the awaiting caller goes on. Removing an entry that
  // noticeExit() or dispose() already took does nothing.
  const auto finish = [&] {
    state->pending.remove_if([id](const Pending& pending) { return pending.id == id; });
    events->close();
    port->close();
  };
  for (;;) {
    PortReceipt<RequestMessage> receipt = co_await port->next();
    // A receipt without a message means no answer will come, which is reported as the worker's
    // death.
    if (!receipt.message) {
      finish();
      throw WhisperTranscriptionInferenceException(kDied);
    }
    RequestMessage& message = *receipt.message;
    if (auto* progress = std::get_if<Progress>(&message)) {
      events->add({TranscribeEvent::Kind::Progress, progress->chunkIndex, progress->chunkCount});
    } else if (std::holds_alternative<ChunkSkipped>(message)) {
      // Listeners learn that a chunk was skipped but not which one: the index and the probability
      // in the message are not passed on.
      events->add({TranscribeEvent::Kind::ChunkSkippedNoSpeech, 0, 0});
    } else if (auto* result = std::get_if<Result>(&message)) {
      finish();
      // The receipt owns the message, so the segments can still be moved out after finish() has
      // closed the port.
      co_return std::move(result->segments);
    } else if (auto* failure = std::get_if<Failure>(&message)) {
      finish();
      throw WhisperTranscriptionInferenceException(failure->message);
    }
  }
}

QCoro::Task<void> WhisperTranscriptionService::dispose() {
  // A second call returns at once, even while the first is still waiting for the worker.
  if (_state->disposed) co_return;
  _state->disposed = true;
  // Both flags are set before the wait below, so a transcribe() called meanwhile fails at once and
  // the worker's exit notice is ignored.
  _state->closing = true;
  // Requests still pending are not failed here; the worker's own end answers them.
  _state->pending.clear();
  // A worker already known to be dead cannot answer a shutdown request, so the handshake is left
  // out. Otherwise it gets up to kWorkerShutdownLimitMs.
  if (_state->exited) {
    _worker->disposeWithoutHandshake();
  } else {
    co_await _worker->dispose(kWorkerShutdownLimitMs);
  }
}

void WhisperTranscriptionService::killWorkerForTest() {
  // The end is noticed before the kill drops the queued requests, so that they fail as the
  // worker's death rather than as requests the worker left unanswered.
  noticeExit(*_state);
  _worker->killForTest();
}

}  // namespace zentu
