// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The worker a face service runs its model on (the common frame of inference_worker.h), as both
// face services hold it: started on a backend told the model's path and kind, and killed when the
// service goes without having disposed it. What a service asks of its worker (detect, embed) and
// how it stores the answers are its own.

#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_session.h"
#include "app/utils/clock.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <utility>

namespace zentu {

// What every face worker of the process shares: the live counts and timers of the frame, the
// runtime library and the clock that dates the stored faces. Owned by the composition root.
struct FaceWorkerContext {
  WorkerEnvironment environment;
  std::string runtimeLibrary = defaultOnnxRuntimeLibraryPath();
  const Clock* clock = nullptr;
};

template <typename Traits>
class FaceWorker {
 public:
  using Worker = InferenceWorker<Traits>;

  // Starts a worker on a Backend(runtime library, model path, kind) and waits, without a time
  // limit, for it to be ready. Throws the service's load exception with the worker's message; the
  // live count then stays as it was.
  template <typename Backend>
  static QCoro::Task<std::unique_ptr<Worker>> start(std::string modelPath, std::string kind,
                                                    const FaceWorkerContext& context) {
    std::string library = context.runtimeLibrary;
    std::unique_ptr<Worker> worker = co_await Worker::spawn(
        [library, modelPath, kind] { return std::make_unique<Backend>(library, modelPath, kind); },
        context.environment);
    co_return worker;
  }

  explicit FaceWorker(std::unique_ptr<Worker> worker) : _worker(std::move(worker)) {}
  // A worker never disposed is killed so that its thread ends (it stays counted as live).
  ~FaceWorker() {
    if (_worker && !_worker->isDisposed()) _worker->killForTest();
  }
  FaceWorker(const FaceWorker&) = delete;
  FaceWorker& operator=(const FaceWorker&) = delete;

  Worker* operator->() const { return _worker.get(); }

 private:
  std::unique_ptr<Worker> _worker;
};

}  // namespace zentu
