// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds the faces of one photo or video of the library and stores them. The YuNet detector runs
// in ONNX Runtime inside a worker of its own (the common frame of inference_worker.h): the worker
// decodes the picture, letterboxes it, runs the model and decodes its twelve outputs
// (shared/yunet_postprocess). This side chooses the pictures of a media item (a photo's display
// thumbnail, a video's frame thumbnails), skips media and faces too small to be worth it, writes
// the face rows and marks the item as done, a batch of items at a time on a worker. A service lives for one batch of the face queue (or
// one sideways-photo probe) and is disposed after it.

#include "app/models/face_record.h"
#include "app/models/media_item.h"
#include "app/services/inference/face_model_backend.h"
#include "app/services/inference/face_worker.h"
#include "app/services/inference/inference_exceptions.h"
#include "app/utils/clock.h"
#include "shared/yunet_postprocess.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentu {

class DatabaseService;
class ThumbnailService;

// A request failed because the worker had ended (killed, disposed), not because of its picture:
// the media item must stay unmarked so that it is offered again.
class FaceWorkerEndedError : public std::runtime_error {
 public:
  explicit FaceWorkerEndedError(const std::string& message) : std::runtime_error(message) {}
};

// The detector model families a worker can be started with; the worker is told the name.
enum class FaceDetector { yunet };

struct FaceDetectRequest {
  QByteArray bytes;
  double scoreThreshold = 0.6;
  double nmsThreshold = 0.3;
};

class FaceDetectionService {
 public:
  static constexpr double kScoreThreshold = 0.6;
  static constexpr double kNmsThreshold = 0.3;
  // Photos with a known side below this are never searched.
  static constexpr qint64 kMinMediaSide = 64;
  // Faces below this share of the picture, or below this many original pixels on a side, are
  // not stored: too small to recognise anyone by.
  static constexpr double kMinFaceArea = 0.005;
  static constexpr double kMinFaceSidePixels = 20;

  struct Traits {
    using Request = FaceDetectRequest;
    using Answer = std::vector<DetectedFace>;
    using LoadException = FaceDetectionLoadException;
    using InferenceException = FaceDetectionInferenceException;
    static constexpr WorkerKind kind = WorkerKind::FaceDetection;
    static constexpr std::string_view serviceName = "FaceDetectionService";
  };
  using Worker = InferenceWorker<Traits>;

  // Starts a worker on the detector model (kind "yunet") and waits, without a time limit, for it
  // to be ready. Throws FaceDetectionLoadException with the worker's message; the live count then
  // stays as it was. The database, thumbnails and context must outlive the service.
  static QCoro::Task<std::unique_ptr<FaceDetectionService>> spawn(DatabaseService& database, std::string modelPath,
                                                                  const ThumbnailService& thumbnails,
                                                                  const FaceWorkerContext& context);

  FaceDetectionService(const FaceDetectionService&) = delete;
  FaceDetectionService& operator=(const FaceDetectionService&) = delete;

  // The faces of one encoded picture, best score first. Throws FaceDetectionInferenceException
  // when the worker could not decode the picture or the run failed.
  QCoro::Task<std::vector<DetectedFace>> detect(QByteArray bytes);

  // Detects and stores the faces of one media item and marks it as done; the stored faces with
  // their ids. Empty when the item does not exist (nothing is marked), is skipped or has none.
  // Errors other than an inference failure leave the item unmarked and reach the caller.
  QCoro::Task<std::vector<FaceRecord>> detectSingle(qint64 mediaId);

  // Detects the faces of media items as detectSingle does each, in the order given: their rows
  // read in one statement, and every face found and item done written in one transaction, both on
  // a worker. Stops before the next item once `stop` answers true; an item whose detection failed
  // otherwise (a worker that ended), or not reached, stays unmarked. The stored faces with their ids.
  QCoro::Task<std::vector<FaceRecord>> detectBatch(std::vector<qint64> mediaIds, std::function<bool()> stop = {});

  // The shutdown handshake (at most 5 s), then the kill; only the first call acts.
  QCoro::Task<void> dispose();

  bool isDisposed() const { return _worker->isDisposed(); }
  void killWorkerForTest() { _worker->killForTest(); }

 private:
  FaceDetectionService(std::unique_ptr<Worker> worker, DatabaseService& database, const ThumbnailService& thumbnails,
                       const Clock& clock)
      : _worker(std::move(worker)), _database(database), _thumbnails(thumbnails), _clock(clock) {}

  // One item's faces to store (without ids yet); the item is marked as done when they are.
  struct DetectedItem {
    qint64 mediaId = 0;
    std::vector<FaceRecord> faces;
  };

  // detect, with a failure of an ended worker turned into FaceWorkerEndedError.
  QCoro::Task<std::vector<DetectedFace>> _detectOrEnded(QByteArray bytes);
  QCoro::Task<DetectedItem> _detectItem(MediaItem media);
  QCoro::Task<std::vector<FaceRecord>> _detectPhoto(qint64 mediaId, std::optional<QString> thumbnailPath,
                                                    MediaDimensions size);
  QCoro::Task<std::vector<FaceRecord>> _detectVideo(qint64 mediaId, QString fileHash, MediaDimensions size);
  // The faces worth storing, as records.
  static std::vector<FaceRecord> _kept(qint64 mediaId, const std::vector<DetectedFace>& faces, qint64 createdAt,
                                       qint64 timestampMs, std::optional<double> blurScore, const MediaDimensions& size);
  // Stores the items' faces and marks the items, in one transaction on a worker.
  QCoro::Task<std::vector<FaceRecord>> _write(std::vector<DetectedItem> done);

  FaceWorker<Traits> _worker;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  const Clock& _clock;
};

// The worker's side: the session, its output check at load, and per request the decode, the
// letterbox and input tensor, the run and the decoding of the outputs. Worker thread only.
class FaceDetectionBackend final : public FaceModelBackend<FaceDetectRequest, std::vector<DetectedFace>> {
 public:
  static constexpr int kOutputCount = 12;

  using FaceModelBackend::FaceModelBackend;

  void load() override;
  std::vector<DetectedFace> serve(FaceDetectRequest& request) override;
};

// The message of a picture that did not decode, as both face workers answer it.
std::string undecodablePictureMessage(qsizetype byteCount);

// The media face's box as stored: the detector's corners clamped to the picture.
struct ClampedFaceBox {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;

  bool operator==(const ClampedFaceBox&) const = default;
};
ClampedFaceBox clampFaceBox(const DetectedFace& face);

}  // namespace zentu
