// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The query text encoder: turns the 64 token ids of a search query into a unit-length embedding
// in the space of the stored image embeddings, so that a query is scored against the library by
// dot product. The SigLIP 2 text tower runs in ONNX Runtime inside a worker of its own (the common
// frame of inference_worker.h) that lives until the service is disposed. The composition root
// keeps at most one encoder at a time and disposes it before it starts the next, at sign-out and
// at shutdown.

#include "app/services/inference/inference_exceptions.h"
#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_session.h"
#include "app/services/inference/query_encoder.h"
#include "shared/siglip2_tokenizer.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentu {

// What the process keeps about its text encoders, shared by every encoder it starts: the live
// worker counts (read by the teardown breadcrumb and the shutdown report), the timers of the
// shutdown handshake, and the outcome of the last dispose. Owned by the composition root; touched
// on the UI thread only.
class TextEncoderProcess {
 public:
  explicit TextEncoderProcess(WorkerEnvironment environment,
                              std::string runtimeLibrary = defaultOnnxRuntimeLibraryPath())
      : _environment(std::move(environment)), _runtimeLibrary(std::move(runtimeLibrary)) {}

  // Encoder workers started and not yet disposed.
  int liveCount() const { return _environment.liveCounts->live(WorkerKind::TextEncoder); }
  // What the last dispose recorded: the worker's release timings, "timeout after <limit>" or
  // "reentry (already disposing)"; none before the first dispose.
  const std::optional<std::string>& lastDisposeOutcome() const { return _lastDisposeOutcome; }

 private:
  friend class TextEncoderService;
  WorkerEnvironment _environment;
  std::string _runtimeLibrary;
  std::optional<std::string> _lastDisposeOutcome;
};

class TextEncoderService {
 public:
  // The model's one input and its element type: int32 ids of shape [1, n].
  static constexpr char kInputName[] = "text";

  struct Traits {
    using Request = std::vector<std::int32_t>;
    using Answer = std::vector<float>;
    using LoadException = TextEncoderLoadException;
    using InferenceException = TextEncoderInferenceException;
    static constexpr WorkerKind kind = WorkerKind::TextEncoder;
    static constexpr std::string_view serviceName = "TextEncoderService";
  };
  using Worker = InferenceWorker<Traits>;

  // Starts a worker on the model file and waits, without a time limit, for it to be ready.
  // Throws TextEncoderLoadException with the worker's message (file missing or unreadable,
  // runtime unusable, model rejected); the live count then stays as it was.
  static QCoro::Task<std::unique_ptr<TextEncoderService>> spawn(std::string modelPath, TextEncoderProcess& process);

  // A worker that was never disposed is killed here so that its thread ends; it still counts as
  // live, since nothing released its session.
  ~TextEncoderService();
  TextEncoderService(const TextEncoderService&) = delete;
  TextEncoderService& operator=(const TextEncoderService&) = delete;

  // The query's embedding, of unit length (a zero vector comes back unchanged). Throws
  // TextEncoderInferenceException when the run failed, and when the encoder was disposed or its
  // worker ended before it answered. Several calls may be in flight; the worker answers them in
  // the order sent.
  QCoro::Task<std::vector<float>> encode(TokenizerOutput tokens);

  // Shuts the worker down with the handshake, waiting at most `timeoutMs` of the process's
  // timers, then kills it and lowers the live count. A second call only records
  // "reentry (already disposing)".
  QCoro::Task<void> dispose(qint64 timeoutMs = kWorkerShutdownLimitMs);

  // Kills the worker at once, without the handshake; the live count and the disposing flag stay
  // as they are, so a later dispose times out. Serves the start-up leak probe.
  void killWorkerForTest();

  bool isDisposing() const { return _disposing; }

  // Divides by the Euclidean norm, summed in double precision; a norm of exactly 0 leaves the
  // values as they are.
  static std::vector<float> _l2Normalize(std::vector<float> values);

 private:
  TextEncoderService(std::unique_ptr<Worker> worker, TextEncoderProcess& process)
      : _worker(std::move(worker)), _process(process) {}

  std::unique_ptr<Worker> _worker;
  TextEncoderProcess& _process;
  bool _disposing = false;
};

// The worker's side: the session over the model, one run per request, and the timed releases
// of the shutdown. Made, used and destroyed on the worker's thread only.
class TextEncoderBackend final : public WorkerBackend<std::vector<std::int32_t>, std::vector<float>> {
 public:
  TextEncoderBackend(std::string libraryPath, std::string modelPath)
      : _libraryPath(std::move(libraryPath)), _modelPath(std::move(modelPath)) {}

  void load() override;
  std::vector<float> serve(std::vector<std::int32_t>& ids) override;
  // "runOpts:<us>us options:<us>us session:<us>us env:<us>us", in release order; a release that
  // throws is written "<label>:THREW <text>" and the later ones still run.
  std::string release() override;

  // The embedding row of the model's first output: the first row of a [rows, d] tensor, the
  // values of a one-dimensional one as they are.
  static std::vector<float> embeddingRow(const OnnxOutput& output);

 private:
  std::string _libraryPath;
  std::string _modelPath;
  std::unique_ptr<OnnxSession> _session;
};

// The search service's query encoder: the text through the query tokenizer, then through the
// encoder. It holds the encoder weakly: once the composition root has released that encoder (a
// newer search service, sign-out, shutdown), a query fails with TextEncoderInferenceException
// rather than keeping a dead worker's service alive.
QueryEncoder makeQueryEncoder(std::shared_ptr<const SigLIP2Tokenizer> tokenizer,
                              std::weak_ptr<TextEncoderService> encoder);

}  // namespace zentu
