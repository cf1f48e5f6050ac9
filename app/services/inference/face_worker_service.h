#pragma once

// What the two face services share: one worker of the common frame (inference_worker.h) on a
// face model, started on a backend told the model's path and kind and waited for without a time
// limit; the shutdown handshake on dispose; the kill of a worker never disposed. What a service
// asks of its worker (detect, embed) and how it stores the answers are its own.

#include "app/services/inference/inference_worker.h"
#include "app/services/inference/onnx_session.h"
#include "app/utils/clock.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <utility>

namespace zentu {

class DatabaseService;
class ThumbnailService;

// What every face worker of the process shares: the live counts and timers of the frame, the
// runtime library and the clock that dates the stored faces. Owned by the composition root.
struct FaceWorkerContext {
  WorkerEnvironment environment;
  std::string runtimeLibrary = defaultOnnxRuntimeLibraryPath();
  const Clock* clock = nullptr;
};

template <typename WorkerTraits>
class FaceWorkerService {
 public:
  using Traits = WorkerTraits;
  using Worker = InferenceWorker<Traits>;

  FaceWorkerService(const FaceWorkerService&) = delete;
  FaceWorkerService& operator=(const FaceWorkerService&) = delete;

  // The shutdown handshake (at most 5 s), then the kill; only the first call acts.
  QCoro::Task<void> dispose() { co_await _worker->dispose(); }

  bool isDisposed() const { return _worker->isDisposed(); }
  void killWorkerForTest() { _worker->killForTest(); }

 protected:
  FaceWorkerService(std::unique_ptr<Worker> worker, DatabaseService& database, const ThumbnailService& thumbnails)
      : _worker(std::move(worker)), _database(database), _thumbnails(thumbnails) {}
  // A worker never disposed is killed so that its thread ends (it stays counted as live).
  ~FaceWorkerService() {
    if (_worker && !_worker->isDisposed()) _worker->killForTest();
  }

  // Starts a worker on a Backend(runtime library, model path, kind) and waits, without a time
  // limit, for it to be ready. Throws the service's load exception with the worker's message.
  template <typename Backend>
  static QCoro::Task<std::unique_ptr<Worker>> startWorker(std::string modelPath, std::string kind,
                                                          const FaceWorkerContext& context) {
    std::string library = context.runtimeLibrary;
    std::unique_ptr<Worker> worker = co_await Worker::spawn(
        [library, modelPath, kind] { return std::make_unique<Backend>(library, modelPath, kind); },
        context.environment);
    co_return worker;
  }

  std::unique_ptr<Worker> _worker;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
};

}  // namespace zentu
