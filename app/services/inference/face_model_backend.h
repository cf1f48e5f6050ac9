// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The worker's side that the two face services share: one session over the model of a named
// kind, and its release at shutdown. Each face backend checks the session's outputs at load and
// serves its requests itself. Worker thread only.

#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_session.h"

#include <memory>
#include <string>
#include <utility>

namespace zentu {

template <typename Request, typename Answer>
class FaceModelBackend : public WorkerBackend<Request, Answer> {
 public:
  FaceModelBackend(std::string libraryPath, std::string modelPath, std::string kind)
      : _libraryPath(std::move(libraryPath)), _modelPath(std::move(modelPath)), _kind(std::move(kind)) {}

  std::string release() override {
    // In the frame's order; a failure skips the rest, which the session's destructor then releases.
    _session->releaseRunOptions();
    _session->releaseSessionOptions();
    _session->releaseSession();
    _session->releaseEnv();
    return {};
  }

 protected:
  std::string _libraryPath;
  std::string _modelPath;
  std::string _kind;
  std::unique_ptr<OnnxSession> _session;
};

}  // namespace zentu
