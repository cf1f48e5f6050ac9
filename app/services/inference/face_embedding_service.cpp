#include "app/services/inference/face_embedding_service.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "shared/face_align.h"

#include <QImage>

#include <cstring>
#include <utility>

namespace zentu {

// ---- worker side

void FaceEmbeddingBackend::load() {
  if (_kind != "auraface") throw WorkerStateError("unknown face embedder kind " + _kind);
  _session = std::make_unique<OnnxSession>(_libraryPath, _modelPath, killSwitch());
  const std::size_t count = _session->outputNames().size();
  if (count != 1 || _session->inputNames().empty()) {
    throw WorkerStateError("expected 1 " + _kind + " output (512-dim embedding); got " + std::to_string(count) +
                           " — model is not glintr100 compatible");
  }
}

std::vector<float> FaceEmbeddingBackend::serve(FaceEmbedInput& input) {
  const ImageDecodeResult decoded = decodeImage(input.bytes);
  if (!decoded) throw std::runtime_error(undecodablePictureMessage(input.bytes.size()));
  // Packed RGB rows: a QImage pads each row to four bytes.
  const QImage image = decoded.image->image.convertToFormat(QImage::Format_RGB888);
  const int width = image.width();
  const int height = image.height();
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> rgb(row * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) std::memcpy(rgb.data() + row * static_cast<std::size_t>(y), image.constScanLine(y), row);

  std::optional<std::span<const float>> landmarks;
  if (input.kps) landmarks = std::span<const float>(*input.kps);
  const std::vector<std::uint8_t> aligned =
      alignFace(rgb, width, height, input.bboxX, input.bboxY, input.bboxW, input.bboxH, landmarks);

  OnnxInput tensor{_session->inputNames().front(), {1, 3, kAlignedFaceSize, kAlignedFaceSize}, arcfaceInput(aligned)};
  std::vector<OnnxOutput> outputs = _session->run({tensor});
  if (outputs.empty()) throw WorkerStateError("unexpected ORT output shape: no output");
  std::vector<float> values = std::move(outputs.front().values);
  if (values.size() != FaceEmbeddingService::kEmbeddingLength) {
    throw std::runtime_error("ArcFace returned " + std::to_string(values.size()) + "-dim output; expected " +
                             std::to_string(FaceEmbeddingService::kEmbeddingLength));
  }
  l2Normalize(values);
  return values;
}

// ---- client side

QCoro::Task<std::unique_ptr<FaceEmbeddingService>> FaceEmbeddingService::spawn(DatabaseService& database,
                                                                               std::string modelPath,
                                                                               const ThumbnailService& thumbnails,
                                                                               const FaceWorkerContext& context) {
  std::unique_ptr<Worker> worker =
      co_await FaceWorker<Traits>::start<FaceEmbeddingBackend>(std::move(modelPath), "auraface", context);
  co_return std::unique_ptr<FaceEmbeddingService>(new FaceEmbeddingService(std::move(worker), database, thumbnails));
}

QCoro::Task<std::vector<float>> FaceEmbeddingService::embed(FaceEmbedInput input) {
  std::vector<float> vector = co_await _worker->request(std::move(input));
  co_return vector;
}

QCoro::Task<void> FaceEmbeddingService::dispose() { co_await _worker->dispose(); }

QCoro::Task<bool> FaceEmbeddingService::embedSingle(qint64 faceId) {
  // The store says whether the face may be embedded: one that has a vector, was given up on,
  // belongs to a private folder or is gone is not offered.
  std::optional<FaceNeedingEmbedding> face = _database.getFaceNeedingEmbedding(faceId);
  if (!face) co_return false;
  std::optional<QByteArray> bytes;
  if (face->thumbnailPath) {
    try {
      bytes = co_await _thumbnails.readDisplayThumbnail(*face->thumbnailPath);
    } catch (const ThumbnailIoError&) {
      bytes.reset();
    }
  }
  std::vector<float> vector;
  if (bytes) {
    try {
      vector = co_await embed(FaceEmbedInput{std::move(*bytes), face->bboxX, face->bboxY, face->bboxW, face->bboxH,
                                             std::move(face->kps)});
    } catch (const FaceEmbeddingInferenceException&) {
      // A worker that ended fails every face alike, which says nothing about this one.
      if (_worker->hasEnded()) co_return false;
    }
  }
  if (vector.size() != kEmbeddingLength) {
    // No picture, or one the embedder cannot take: asking again would fail again, and every later
    // backlog pass would start a worker for it.
    _database.markFaceEmbeddingFailed(faceId);
    co_return false;
  }
  _database.updateFaceEmbedding(faceId, vector);
  co_return true;
}

}  // namespace zentu
