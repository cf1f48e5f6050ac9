// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/face_embedding_service.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "shared/face_align.h"

#include <QImage>

#include <cstring>
#include <utility>

namespace zentu {

// ---- worker side

void FaceEmbeddingBackend::load() {
  // The kind is compared before the session is built, so a worker started with another name fails
  // without opening the model.
  if (_kind != "auraface") throw WorkerStateError("unknown face embedder kind " + _kind);
  _session = std::make_unique<OnnxSession>(_libraryPath, _modelPath, killSwitch());
  // serve takes the front input name and the front output unchecked by name, so the counts are
  // settled here, before the first request. The length of the output is not looked at until a run
  // has produced one.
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
  // Three bytes a pixel without padding: at width 101 a packed row is 303 bytes while the QImage
  // row takes 304. Copying the image as one block would shift each row by one more byte, hence the
  // copy row by row.
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> rgb(row * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) std::memcpy(rgb.data() + row * static_cast<std::size_t>(y), image.constScanLine(y), row);

  std::optional<std::span<const float>> landmarks;
  // The span only views the landmarks inside input, which outlives the alignFace call. Without
  // landmarks it stays empty and the face is cut out by its box.
  if (input.kps) landmarks = std::span<const float>(*input.kps);
  const std::vector<std::uint8_t> aligned =
      alignFace(rgb, width, height, input.bboxX, input.bboxY, input.bboxW, input.bboxH, landmarks);

  // The shape is one picture, three channels, 112 by 112, so arcfaceInput has to deliver 3 x 112 x
  // 112 = 37632 floats for it.
  OnnxInput tensor{_session->inputNames().front(), {1, 3, kAlignedFaceSize, kAlignedFaceSize}, arcfaceInput(aligned)};
  std::vector<OnnxOutput> outputs = _session->run({tensor});
  if (outputs.empty()) throw WorkerStateError("unexpected ORT output shape: no output");
  std::vector<float> values = std::move(outputs.front().values);
  if (values.size() != FaceEmbeddingService::kEmbeddingLength) {
    throw std::runtime_error("ArcFace returned " + std::to_string(values.size()) + "-dim output; expected " +
                             std::to_string(FaceEmbeddingService::kEmbeddingLength));
  }
  // With both vectors at unit length, the dot product of two faces is their cosine similarity.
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
  // The constructor is private, which rules out std::make_unique. The worker is already awaited
  // here, so a failed start leaves no service behind.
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
  std::vector<FaceNeedingEmbedding> faces = co_await useLibraryOffThread(
      _database, [faceId](DatabaseService& store) { return store.getFacesNeedingEmbeddingAmong({faceId}); });
  // At most one face was listed, so the count is 0 or 1. An empty list and a face given up on both
  // count 0, and the caller sees false for either.
  const std::size_t stored = co_await embedFaces(std::move(faces));
  co_return stored == 1;
}

// Works in two phases: faces are embedded one after another with their outcomes kept in memory,
// then all outcomes are written together. Example: of five faces the third has no thumbnail and
// the worker ends during the fifth. Four outcomes are written, three vectors and one failure, the
// answer is 3, and the fifth face stays as it was.
QCoro::Task<std::size_t> FaceEmbeddingService::embedFaces(std::vector<FaceNeedingEmbedding> faces,
                                                          std::function<bool()> stop) {
  // Per face its vector, or none: the face is given up on.
  std::vector<std::pair<qint64, std::vector<float>>> outcomes;
  for (FaceNeedingEmbedding& face : faces) {
    // Asked before the thumbnail is read, so no file is loaded for a face that will not be sent.
    // Leaving by break still reaches the write below.
    if ((stop && stop()) || _worker->hasEnded()) break;
    std::optional<QByteArray> bytes;
    if (face.thumbnailPath) {
      try {
        bytes = co_await _thumbnails.readDisplayThumbnail(*face.thumbnailPath);
      } catch (const ThumbnailIoError&) {
        // An unreadable thumbnail is handled like a missing path: no request is made and the face
        // is given up on.
        bytes.reset();
      }
    }
    std::vector<float> vector;
    if (bytes) {
      try {
        vector = co_await embed(FaceEmbedInput{std::move(*bytes), face.bboxX, face.bboxY, face.bboxW, face.bboxH,
                                               std::move(face.kps)});
      } catch (const FaceEmbeddingInferenceException&) {
        // A worker that ended fails every face alike, which says nothing about this one.
        if (_worker->hasEnded()) break;
      }
    }
    // No picture, or one the embedder cannot take: asking again would fail again, and every later
    // backlog pass would start a worker for it.
    if (vector.size() != kEmbeddingLength) vector.clear();
    // An empty vector is the mark of a failed face, which the transaction below tells apart from a
    // vector to store.
    outcomes.emplace_back(face.faceId, std::move(vector));
  }
  if (outcomes.empty()) co_return std::size_t{0};
  // The outcomes move into the lambda, so the worker owns them and shares no local of this
  // coroutine. Write access is requested explicitly, unlike for the lookup in embedSingle.
  const std::size_t stored = co_await useLibraryOffThread(
      _database,
      [outcomes = std::move(outcomes)](DatabaseService& store) {
        std::size_t vectors = 0;
        store.runInTransaction([&] {
          for (const auto& [faceId, vector] : outcomes) {
            if (vector.empty()) {
              store.markFaceEmbeddingFailed(faceId);
            } else {
              store.updateFaceEmbedding(faceId, vector);
              // Only stored vectors are counted; faces marked as failed are written but left out
              // of the answer.
              ++vectors;
            }
          }
        });
        return vectors;
      },
      OffThreadLibrary{.access = DatabaseService::Access::readWrite});
  co_return stored;
}

}  // namespace zentu
