// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/face_detection_service.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"

#include <QImage>

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

namespace zentu {

namespace {

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// A missing side, zero and a negative number all count as unknown, so the size checks that ask
// here are skipped for such media instead of rejecting it.
bool knownPositive(const std::optional<qint64>& side) { return side && *side > 0; }

}  // namespace

std::string undecodablePictureMessage(qsizetype byteCount) {
  return "decodeImage returned null — unsupported format or corrupt bytes (" + std::to_string(byteCount) + " bytes)";
}

// The corners are clamped first and the size is taken between the clamped corners, so a part
// outside the picture adds nothing: x1 = -0.1 and x2 = 0.3 give left 0 and width 0.3, not 0.4.
// Corners in the wrong order give a negative difference, which the outer clamp turns into 0.
ClampedFaceBox clampFaceBox(const DetectedFace& face) {
  ClampedFaceBox box;
  box.left = clamp01(face.x1);
  box.top = clamp01(face.y1);
  box.width = clamp01(clamp01(face.x2) - box.left);
  box.height = clamp01(clamp01(face.y2) - box.top);
  return box;
}

// ---- worker side

void FaceDetectionBackend::load() {
  // Only one family exists; a kind this build does not know is a model it cannot decode.
  if (_kind != "yunet") throw WorkerStateError("unknown face detector kind " + _kind);
  _session = std::make_unique<OnnxSession>(_libraryPath, _modelPath, killSwitch());
  // Checked at load, so that a model of another shape is refused before any picture is sent to it.
  // serve() relies on the input check too: it takes the first input name without looking.
  const std::size_t count = _session->outputNames().size();
  if (count != kOutputCount || _session->inputNames().empty()) {
    throw WorkerStateError("expected " + std::to_string(kOutputCount) + " " + _kind + " outputs; got " +
                           std::to_string(count) + " — model is not " + _kind + "-compatible");
  }
}

std::vector<DetectedFace> FaceDetectionBackend::serve(FaceDetectRequest& request) {
  const ImageDecodeResult decoded = decodeImage(request.bytes);
  if (!decoded) throw std::runtime_error(undecodablePictureMessage(request.bytes.size()));
  const QImage& image = decoded.image->image;
  const int width = image.width();
  const int height = image.height();
  // Built on the image's own bits, so `decoded` has to stay alive until the canvas is made. The
  // row stride is asked of the image, since a QImage row may be longer than its pixels.
  const PixelsView pixels{image.constBits(), width, height, static_cast<std::size_t>(image.bytesPerLine()),
                          PixelLayout::rgba};

  const YunetLetterbox letterbox = yunetLetterbox(width, height);
  // Moved in, not listed in braces: a braced list copies the canvas's 4.9 MB of floats twice.
  std::vector<OnnxInput> inputs;
  inputs.push_back(OnnxInput{_session->inputNames().front(), {1, 3, kYunetInputSize, kYunetInputSize},
                             yunetInput(yunetCanvas(pixels))});
  // The session reads every output and releases its tensors before it returns, also on failure.
  const std::vector<OnnxOutput> outputs = _session->run(inputs);

  // Each tensor is passed on with its name, so that the outputs are told apart by name and not by
  // their position in the model.
  std::vector<NamedTensor> named;
  named.reserve(outputs.size());
  for (const OnnxOutput& output : outputs) named.push_back(NamedTensor{output.name, output.values});
  const YunetOutputs byName = yunetOutputsByName(named);
  return yunetPostprocess(byName, width, height, request.scoreThreshold, letterbox.scale, request.nmsThreshold);
}

// ---- client side

QCoro::Task<std::unique_ptr<FaceDetectionService>> FaceDetectionService::spawn(DatabaseService& database,
                                                                               std::string modelPath,
                                                                               const ThumbnailService& thumbnails,
                                                                               const FaceWorkerContext& context) {
  // `context` is a reference and is read again after this wait for its clock, so the caller must
  // keep it, and a clock that is not null, alive until the task has finished. If the start throws,
  // no service is made.
  std::unique_ptr<Worker> worker =
      co_await FaceWorker<Traits>::start<FaceDetectionBackend>(std::move(modelPath), "yunet", context);
  co_return std::unique_ptr<FaceDetectionService>(
      new FaceDetectionService(std::move(worker), database, thumbnails, *context.clock));
}

QCoro::Task<std::vector<DetectedFace>> FaceDetectionService::detect(QByteArray bytes) {
  std::vector<DetectedFace> faces =
      co_await _worker->request(FaceDetectRequest{std::move(bytes), kScoreThreshold, kNmsThreshold});
  co_return faces;
}

// Both callers take a FaceDetectionInferenceException as a verdict on one picture and carry on. A
// dead worker therefore has to surface as a type their handlers do not match, so that it passes
// through them and the item is never handed to _write.
QCoro::Task<std::vector<DetectedFace>> FaceDetectionService::_detectOrEnded(QByteArray bytes) {
  try {
    std::vector<DetectedFace> faces = co_await detect(std::move(bytes));
    co_return faces;
  } catch (const FaceDetectionInferenceException& e) {
    // A dead worker fails every request alike; marking the item would lose its faces for good.
    if (_worker->hasEnded()) throw FaceWorkerEndedError(e.what());
    throw;
  }
}

QCoro::Task<void> FaceDetectionService::dispose() { co_await _worker->dispose(); }

// A failure reaches the caller here, unlike in detectBatch, and then nothing is written or marked.
// An empty answer can mean that the id has no row as well as that no face was kept.
QCoro::Task<std::vector<FaceRecord>> FaceDetectionService::detectSingle(qint64 mediaId) {
  const std::vector<MediaItem> rows = co_await useLibraryOffThread(
      _database, [mediaId](DatabaseService& store) { return store.getMediaByIds({mediaId}); });
  if (rows.empty()) co_return std::vector<FaceRecord>{};
  std::vector<DetectedItem> done;
  DetectedItem item = co_await _detectItem(rows.front());
  done.push_back(std::move(item));
  std::vector<FaceRecord> stored = co_await _write(std::move(done));
  co_return stored;
}

// Results are collected and written together at the end. `stop` may be empty; it is asked before
// each item, so an item under way is finished and everything detected up to then is still stored.
// An id should appear once in the list, as each occurrence is detected and inserted on its own.
QCoro::Task<std::vector<FaceRecord>> FaceDetectionService::detectBatch(std::vector<qint64> mediaIds,
                                                                       std::function<bool()> stop) {
  std::vector<MediaItem> rows = co_await useLibraryOffThread(
      _database, [mediaIds](DatabaseService& store) { return store.getMediaByIds(mediaIds); });
  // In the order asked for; ids without a row are passed over.
  std::unordered_map<qint64, const MediaItem*> byId;
  // The map points into `rows`, which must not change until the loop is over.
  for (const MediaItem& row : rows) byId.emplace(row.id.value_or(0), &row);
  std::vector<DetectedItem> done;
  for (const qint64 mediaId : mediaIds) {
    if (stop && stop()) break;
    const auto found = byId.find(mediaId);
    if (found == byId.end()) continue;
    try {
      DetectedItem item = co_await _detectItem(*found->second);
      done.push_back(std::move(item));
    } catch (...) {
      // One bad item never stops a batch; it stays unmarked and comes back later.
    }
  }
  std::vector<FaceRecord> stored = co_await _write(std::move(done));
  co_return stored;
}

// An item without faces still comes back as a DetectedItem, and that is what gets it marked as
// searched. Only an exception keeps it unmarked.
QCoro::Task<FaceDetectionService::DetectedItem> FaceDetectionService::_detectItem(MediaItem media) {
  const qint64 mediaId = media.id.value_or(0);
  // The size of the original, not of the thumbnail that is searched; the pixel limits further down
  // are measured against it.
  const MediaDimensions size{media.metadata.originalWidth, media.metadata.originalHeight};
  if (media.mediaType == QLatin1String("video")) {
    std::vector<FaceRecord> faces = co_await _detectVideo(mediaId, media.fileHash, size);
    co_return DetectedItem{mediaId, std::move(faces)};
  }
  std::vector<FaceRecord> faces = co_await _detectPhoto(mediaId, media.thumbnailPath, size);
  co_return DetectedItem{mediaId, std::move(faces)};
}

QCoro::Task<std::vector<FaceRecord>> FaceDetectionService::_write(std::vector<DetectedItem> done) {
  if (done.empty()) co_return std::vector<FaceRecord>{};
  std::vector<FaceRecord> stored = co_await useLibraryOffThread(
      _database,
      [done = std::move(done)](DatabaseService& store) mutable {
        std::vector<FaceRecord> faces;
        // Faces and mark go in together. If an item's faces could be stored without its mark, it
        // would be searched again later and its faces inserted a second time.
        store.runInTransaction([&] {
          for (DetectedItem& item : done) {
            for (FaceRecord& face : item.faces) {
              // The id is set before the record is moved out, so the caller gets records that
              // carry their row ids, which assignToNearestCluster requires.
              face.id = store.insertFace(face);
              faces.push_back(std::move(face));
            }
            store.markMediaFaceDetected(item.mediaId);
          }
        });
        return faces;
      },
      OffThreadLibrary{.access = DatabaseService::Access::readWrite});
  co_return stored;
}

QCoro::Task<std::vector<FaceRecord>> FaceDetectionService::_detectPhoto(qint64 mediaId,
                                                                        std::optional<QString> thumbnailPath,
                                                                        MediaDimensions size) {
  // One short side is enough to rule a photo out, but only when both sides are known. The empty
  // answer still marks the photo, so it is not searched again.
  if (knownPositive(size.width) && knownPositive(size.height) &&
      (*size.width < kMinMediaSide || *size.height < kMinMediaSide)) {
    co_return std::vector<FaceRecord>{};
  }
  std::optional<QByteArray> bytes;
  if (thumbnailPath) {
    // Only ThumbnailIoError is turned into an empty result here; any other failure leaves the
    // function and the photo stays unmarked.
    try {
      bytes = co_await _thumbnails.readDisplayThumbnail(*thumbnailPath);
    } catch (const ThumbnailIoError&) {
      // Unreadable counts as missing: the photo has nothing to search.
      bytes.reset();
    }
  }
  if (!bytes) co_return std::vector<FaceRecord>{};
  std::vector<DetectedFace> faces;
  try {
    faces = co_await _detectOrEnded(std::move(*bytes));
  } catch (const FaceDetectionInferenceException&) {
    // A picture the detector cannot take is not offered again.
    co_return std::vector<FaceRecord>{};
  }
  // A photo's faces get timestamp 0 and no blur score, as blur is measured for video frames only.
  co_return _kept(mediaId, faces, _clock.nowSeconds(), 0, std::nullopt, size);
}

QCoro::Task<std::vector<FaceRecord>> FaceDetectionService::_detectVideo(qint64 mediaId, QString fileHash,
                                                                        MediaDimensions size) {
  // Not guarded as the photo's read is: a failure here leaves the whole video unmarked.
  const std::vector<std::pair<qint64, QByteArray>> frames = co_await _thumbnails.readFrameThumbnails(fileHash);
  // Read once, so that all faces of the video share one creation time.
  const qint64 createdAt = _clock.nowSeconds();
  std::vector<FaceRecord> kept;
  for (const auto& [positionMs, jpeg] : frames) {
    std::vector<DetectedFace> faces;
    try {
      faces = co_await _detectOrEnded(jpeg);
    } catch (const FaceDetectionInferenceException&) {
      // A frame the detector cannot take costs only that frame. A dead worker is not caught here:
      // it drops the faces found in earlier frames too, and the video is left to be searched again
      // as a whole.
      continue;
    }
    if (faces.empty()) continue;
    // Decoded here only for frames with faces, to measure the blur. The score belongs to the whole
    // frame and is shared by its faces; a frame that cannot be decoded scores 0.
    const QImage frame = QImage::fromData(jpeg);
    const double blur = !frame.isNull() && frame.width() > 0 && frame.height() > 0
                            ? ThumbnailService::laplacianVariance(frame)
                            : 0.0;
    // Nothing is merged across frames: a person seen in three frames gives three records, told
    // apart by their positions.
    std::vector<FaceRecord> ofFrame = _kept(mediaId, faces, createdAt, positionMs, blur, size);
    kept.insert(kept.end(), std::make_move_iterator(ofFrame.begin()), std::make_move_iterator(ofFrame.end()));
  }
  co_return kept;
}

// Applies two limits to the clamped box: its share of the picture, and its sides in pixels of the
// original. A box of 0.02 by 0.03 covers 0.0006 of any picture, but is 80 by 90 pixels in a 4000
// by 3000 original and only 8 by 9 in one of 400 by 300.
std::vector<FaceRecord> FaceDetectionService::_kept(qint64 mediaId, const std::vector<DetectedFace>& faces,
                                                    qint64 createdAt, qint64 timestampMs,
                                                    std::optional<double> blurScore, const MediaDimensions& size) {
  // With either side unknown the pixel limit is left out and the area alone decides.
  const bool sizeKnown = knownPositive(size.width) && knownPositive(size.height);
  std::vector<FaceRecord> kept;
  for (const DetectedFace& face : faces) {
    const ClampedFaceBox box = clampFaceBox(face);
    if (box.width * box.height < kMinFaceArea) continue;
    if (sizeKnown && (static_cast<double>(*size.width) * box.width < kMinFaceSidePixels ||
                      static_cast<double>(*size.height) * box.height < kMinFaceSidePixels)) {
      continue;
    }
    FaceRecord record;
    record.mediaId = mediaId;
    record.bboxX = box.left;
    record.bboxY = box.top;
    record.bboxW = box.width;
    record.bboxH = box.height;
    // As the detector gave them, unclamped: the embedder aligns on them.
    for (const FacePoint& point : face.landmarks) {
      // Stored flat as x, y, x, y in the detector's point order, so a reader has to take the
      // values in pairs.
      record.kps.push_back(static_cast<float>(point.x));
      record.kps.push_back(static_cast<float>(point.y));
    }
    record.confidence = face.score;
    record.createdAt = createdAt;
    record.timestampMs = timestampMs;
    record.blurScore = blurScore;
    kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace zentu
