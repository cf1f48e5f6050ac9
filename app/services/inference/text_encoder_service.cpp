// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/text_encoder_service.h"

#include "app/services/inference/inference_exceptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

namespace zentu {

// ---- worker side

void TextEncoderBackend::load() { _session = std::make_unique<OnnxSession>(_libraryPath, _modelPath, killSwitch()); }

std::vector<float> TextEncoderBackend::serve(std::vector<std::int32_t>& ids) {
  OnnxInput input{TextEncoderService::kInputName, {1, static_cast<std::int64_t>(ids.size())}, std::move(ids)};
  // The session reads every output; the embedding is the first.
  std::vector<OnnxOutput> outputs = _session->run({input});
  if (outputs.empty()) throw WorkerStateError("unexpected ORT output shape: no output");
  return embeddingRow(outputs.front());
}

std::vector<float> TextEncoderBackend::embeddingRow(const OnnxOutput& output) {
  switch (output.shape.size()) {
    case 0: throw WorkerStateError("unexpected ORT output shape: scalar");
    case 1: return output.values;
    case 2: {
      if (output.shape[0] <= 0) return {};
      const auto width = std::min(static_cast<std::size_t>(output.shape[1]), output.values.size());
      return std::vector<float>(output.values.begin(), output.values.begin() + static_cast<std::ptrdiff_t>(width));
    }
    default:
      // Its first row would itself be a table of rows, which is no embedding.
      throw WorkerStateError("unexpected ORT output shape: tensor of rank " + std::to_string(output.shape.size()));
  }
}

std::string TextEncoderBackend::release() {
  std::string text;
  // Each release is timed on its own; one that throws is written down and the next still runs,
  // so that the acknowledgement tells which step went wrong and how long the others took.
  auto timed = [&](const char* label, const std::function<void()>& step) {
    if (!text.empty()) text += ' ';
    const auto started = std::chrono::steady_clock::now();
    try {
      step();
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      text += std::string(label) + ':' + std::to_string(elapsed.count()) + "us";
    } catch (...) {
      text += std::string(label) + ":THREW " + describeWorkerError(std::current_exception());
    }
  };
  OnnxSession* session = _session.get();
  timed("runOpts", [session] { session->releaseRunOptions(); });
  timed("options", [session] { session->releaseSessionOptions(); });
  timed("session", [session] { session->releaseSession(); });
  timed("env", [session] { session->releaseEnv(); });
  return text;
}

// ---- client side

QCoro::Task<std::unique_ptr<TextEncoderService>> TextEncoderService::spawn(std::string modelPath,
                                                                           TextEncoderProcess& process) {
  std::string library = process._runtimeLibrary;
  std::unique_ptr<Worker> worker = co_await Worker::spawn(
      [library, modelPath] { return std::make_unique<TextEncoderBackend>(library, modelPath); },
      process._environment);
  co_return std::unique_ptr<TextEncoderService>(new TextEncoderService(std::move(worker), process));
}

TextEncoderService::~TextEncoderService() {
  // Only the worker's thread is ended here (it would otherwise wait for messages for ever). The
  // count is left alone: an encoder never disposed is the leak the count exists to show, and the
  // process record may already be gone when an encoder goes with a coroutine of a closing owner.
  if (!_disposing && _worker) _worker->killForTest();
}

QCoro::Task<std::vector<float>> TextEncoderService::encode(TokenizerOutput tokens) {
  if (_disposing) throw TextEncoderInferenceException("the text encoder has been disposed");
  std::vector<std::int32_t> ids(tokens.ids.begin(), tokens.ids.end());
  std::vector<float> raw = co_await _worker->request(std::move(ids));
  co_return _l2Normalize(std::move(raw));
}

std::vector<float> TextEncoderService::_l2Normalize(std::vector<float> values) {
  double sum = 0.0;
  for (float v : values) sum += static_cast<double>(v) * static_cast<double>(v);
  const double norm = std::sqrt(sum);
  if (norm == 0.0) return values;
  for (float& v : values) v = static_cast<float>(static_cast<double>(v) / norm);
  return values;
}

QCoro::Task<void> TextEncoderService::dispose(qint64 timeoutMs) {
  if (_disposing) {
    _process._lastDisposeOutcome = "reentry (already disposing)";
    co_return;
  }
  _disposing = true;
  // The frame writes the time-out line, kills the worker and lowers the live count in every case.
  const WorkerDisposeOutcome outcome = co_await _worker->dispose(timeoutMs);
  switch (outcome.kind) {
    case WorkerDisposeOutcome::Kind::Acknowledged: _process._lastDisposeOutcome = outcome.ackText; break;
    case WorkerDisposeOutcome::Kind::TimedOut:
      _process._lastDisposeOutcome = "timeout after " + formatWorkerDuration(timeoutMs);
      break;
    case WorkerDisposeOutcome::Kind::AlreadyDisposed: _process._lastDisposeOutcome = "reentry (already disposing)"; break;
  }
}

void TextEncoderService::killWorkerForTest() { _worker->killForTest(); }

// ---- the search service's query encoder

namespace {

QCoro::Task<std::vector<float>> encodeQuery(std::shared_ptr<const SigLIP2Tokenizer> tokenizer,
                                            std::weak_ptr<TextEncoderService> weakEncoder, QString query) {
  // Held for the length of this query only: a release meanwhile fails it through the worker.
  std::shared_ptr<TextEncoderService> encoder = weakEncoder.lock();
  if (!encoder) throw TextEncoderInferenceException("the text encoder has been released");
  const QByteArray utf8 = query.toUtf8();
  const TokenizerOutput tokens =
      tokenizer->encode(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  std::vector<float> vector = co_await encoder->encode(tokens);
  co_return vector;
}

}  // namespace

QueryEncoder makeQueryEncoder(std::shared_ptr<const SigLIP2Tokenizer> tokenizer,
                              std::weak_ptr<TextEncoderService> encoder) {
  return [tokenizer = std::move(tokenizer), encoder = std::move(encoder)](QString query) {
    return encodeQuery(tokenizer, encoder, std::move(query));
  };
}

}  // namespace zentu
