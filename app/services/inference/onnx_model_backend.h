// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A worker backend over one ONNX Runtime session that takes named tensors and answers with every
// output of the session. The model services build their own backends on OnnxSession where they
// need checks or shapes of their own; this one serves the plain cases.

#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_session.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentu {

class OnnxModelBackend final : public WorkerBackend<std::vector<OnnxInput>, std::vector<OnnxOutput>> {
 public:
  OnnxModelBackend(std::string libraryPath, std::string modelPath)
      : _libraryPath(std::move(libraryPath)), _modelPath(std::move(modelPath)) {}

  void load() override { _session = std::make_unique<OnnxSession>(_libraryPath, _modelPath, killSwitch()); }
  std::vector<OnnxOutput> serve(std::vector<OnnxInput>& inputs) override { return _session->run(inputs); }
  std::string release() override {
    _session->releaseAll();
    return {};
  }

 private:
  std::string _libraryPath;
  std::string _modelPath;
  std::unique_ptr<OnnxSession> _session;
};

}  // namespace zentu
