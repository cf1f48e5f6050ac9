// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Gives a stored face its identity vector: the face's photo (its display thumbnail), box and
// landmarks go to the embedder worker (the common frame of inference_worker.h), which aligns the
// face to 112 x 112 (shared/face_align), runs the embedder in ONNX Runtime and answers 512 values
// of unit length; this side stores them in the faces' rows, a batch at a time on a worker. A service lives for one batch or
// backlog pass of the face queue and is disposed after it.

#include "app/services/inference/face_detection_service.h"
#include "app/services/inference/face_model_backend.h"
#include "app/services/inference/face_worker.h"
#include "app/services/inference/inference_exceptions.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentu {

class DatabaseService;
class ThumbnailService;

// The embedder model families a worker can be started with; the worker is told the name.
enum class FaceEmbedder { auraface };

struct FaceEmbedInput {
  QByteArray bytes;  // the encoded picture
  // The face's box, fractions of the picture.
  double bboxX = 0;
  double bboxY = 0;
  double bboxW = 0;
  double bboxH = 0;
  // x0, y0, ..., x4, y4 as fractions; anything but 10 values means the box is cut out instead.
  std::optional<std::vector<float>> kps;
};

class FaceEmbeddingService {
 public:
  static constexpr std::size_t kEmbeddingLength = 512;

  struct Traits {
    using Request = FaceEmbedInput;
    using Answer = std::vector<float>;
    using LoadException = FaceEmbeddingLoadException;
    using InferenceException = FaceEmbeddingInferenceException;
    static constexpr WorkerKind kind = WorkerKind::FaceEmbedding;
    static constexpr std::string_view serviceName = "FaceEmbeddingService";
  };
  using Worker = InferenceWorker<Traits>;

  // Starts a worker on the embedder model (kind "auraface") and waits, without a time limit, for
  // it to be ready. Throws FaceEmbeddingLoadException with the worker's message.
  static QCoro::Task<std::unique_ptr<FaceEmbeddingService>> spawn(DatabaseService& database, std::string modelPath,
                                                                  const ThumbnailService& thumbnails,
                                                                  const FaceWorkerContext& context);

  FaceEmbeddingService(const FaceEmbeddingService&) = delete;
  FaceEmbeddingService& operator=(const FaceEmbeddingService&) = delete;

  // The face's 512 values, of unit length (all zeros stay zeros). Throws
  // FaceEmbeddingInferenceException when the worker failed.
  QCoro::Task<std::vector<float>> embed(FaceEmbedInput input);

  // Embeds and stores one face: true when its vector was stored; false when the face (still
  // needing a vector, of public media), its thumbnail or a vector of 512 values could not be had.
  // A face whose picture is missing or that the embedder refuses is given up on (the store lists
  // it no more); a face is not blamed for a worker that ended. Other errors (the store's) reach
  // the caller.
  QCoro::Task<bool> embedSingle(qint64 faceId);

  // Embeds faces as embedSingle embeds each, from their rows as the store listed them, and stores
  // every outcome (a vector, or a face given up on) in one transaction on a worker. Stops before
  // the next face once `stop` answers true or the worker has ended; what was embedded until then
  // is stored. Answers how many vectors were stored; the store's error reaches the caller.
  QCoro::Task<std::size_t> embedFaces(std::vector<FaceNeedingEmbedding> faces, std::function<bool()> stop = {});

  QCoro::Task<void> dispose();

  bool isDisposed() const { return _worker->isDisposed(); }
  // Disposed, killed or ended on its own: it takes no more faces.
  bool hasEnded() const { return _worker->hasEnded(); }
  void killWorkerForTest() { _worker->killForTest(); }

 private:
  FaceEmbeddingService(std::unique_ptr<Worker> worker, DatabaseService& database, const ThumbnailService& thumbnails)
      : _worker(std::move(worker)), _database(database), _thumbnails(thumbnails) {}

  FaceWorker<Traits> _worker;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
};

// The worker's side. Worker thread only.
class FaceEmbeddingBackend final : public FaceModelBackend<FaceEmbedInput, std::vector<float>> {
 public:
  using FaceModelBackend::FaceModelBackend;

  void load() override;
  std::vector<float> serve(FaceEmbedInput& input) override;
};

}  // namespace zentu
