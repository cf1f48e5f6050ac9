// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/model_query_encoder.h"

#include "app/services/inference/query_tokenizer_asset.h"
#include "app/services/inference/text_encoder_service.h"

#include <QFileInfo>

namespace zentu::mcp {
namespace {

struct EncoderState {
  std::shared_ptr<const SigLIP2Tokenizer> tokenizer;
  std::shared_ptr<TextEncoderService> encoder;
};

// A coroutine of its own, every input a parameter: a lambda's captures would live in the
// closure, which the caller may drop while the coroutine is suspended.
QCoro::Task<std::vector<float>> encodeWithModel(std::shared_ptr<EncoderState> state, QString modelPath,
                                                QString assetsFolder, TextEncoderProcess& process, QString query) {
  if (!state->encoder) {
    if (!QFileInfo(modelPath).isFile()) {
      throw std::runtime_error("the search model is not on this computer yet; open Zentu once so that it can download it");
    }
    if (!state->tokenizer) state->tokenizer = loadQueryTokenizer(assetsFolder);
    std::unique_ptr<TextEncoderService> started = co_await TextEncoderService::spawn(modelPath.toStdString(), process);
    if (!state->encoder) state->encoder = std::move(started);
  }
  QueryEncoder encode = makeQueryEncoder(state->tokenizer, state->encoder);
  std::vector<float> vector = co_await encode(std::move(query));
  co_return vector;
}

}  // namespace

QueryEncoder modelQueryEncoder(QString modelPath, QString assetsFolder, TextEncoderProcess& process) {
  auto state = std::make_shared<EncoderState>();
  return [state, modelPath, assetsFolder, &process](QString query) {
    return encodeWithModel(state, modelPath, assetsFolder, process, std::move(query));
  };
}

}  // namespace zentu::mcp
