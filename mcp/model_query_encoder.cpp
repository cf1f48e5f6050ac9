// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/model_query_encoder.h"

#include "app/services/inference/query_tokenizer_asset.h"
#include "app/services/inference/text_encoder_service.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/worker_outcome.h"

#include <QFileInfo>

#include <qcoro/qcorosignal.h>

namespace zentu::mcp {
namespace {

struct EncoderState {
  std::shared_ptr<const SigLIP2Tokenizer> tokenizer;
  std::shared_ptr<TextEncoderService> encoder;
  // True while a start runs: a second start would make a second model process.
  BoolNotifier starting;
};

// A coroutine of its own, every input a parameter: a lambda's captures would live in the
// closure, which the caller may drop while the coroutine is suspended.
QCoro::Task<void> startModel(std::shared_ptr<EncoderState> state, QString modelPath, QString assetsFolder,
                             TextEncoderProcess& process) {
  while (state->starting.value()) co_await qCoro(&state->starting, &BoolNotifier::changed);
  if (state->encoder) co_return;
  if (!QFileInfo(modelPath).isFile()) {
    throw std::runtime_error("the search model is not on this computer yet; open Zentu once so that it can download it");
  }
  state->starting.setValue(true);
  try {
    // The tokenizer's description is parsed off the event loop: other calls answer meanwhile.
    if (!state->tokenizer) {
      std::shared_ptr<const SigLIP2Tokenizer> tokenizer =
          co_await runOnWorkerRethrowing([assetsFolder] { return loadQueryTokenizer(assetsFolder); });
      state->tokenizer = std::move(tokenizer);
    }
    std::unique_ptr<TextEncoderService> started = co_await TextEncoderService::spawn(modelPath.toStdString(), process);
    state->encoder = std::move(started);
  } catch (...) {
    state->starting.setValue(false);
    throw;
  }
  state->starting.setValue(false);
}

QCoro::Task<std::vector<float>> encodeWithModel(std::shared_ptr<EncoderState> state, QString modelPath,
                                                QString assetsFolder, TextEncoderProcess& process, QString query) {
  co_await startModel(state, modelPath, assetsFolder, process);
  QueryEncoder encode = makeQueryEncoder(state->tokenizer, state->encoder);
  std::vector<float> vector = co_await encode(std::move(query));
  co_return vector;
}

QCoro::Task<void> startQuietly(std::shared_ptr<EncoderState> state, QString modelPath, QString assetsFolder,
                               TextEncoderProcess& process) {
  try {
    co_await startModel(std::move(state), std::move(modelPath), std::move(assetsFolder), process);
  } catch (const std::exception&) {
    // The first search that needs the model starts it again and says what failed.
  }
}

}  // namespace

QueryModel modelQueryEncoder(QString modelPath, QString assetsFolder, TextEncoderProcess& process) {
  auto state = std::make_shared<EncoderState>();
  return QueryModel{
      [state, modelPath, assetsFolder, &process](QString query) {
        return encodeWithModel(state, modelPath, assetsFolder, process, std::move(query));
      },
      [state, modelPath, assetsFolder, &process] { return startQuietly(state, modelPath, assetsFolder, process); }};
}

}  // namespace zentu::mcp
