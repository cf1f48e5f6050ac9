// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/face_crop_loader.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "shared/face_crop.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zentu {
namespace {

const QString kFaceCropTag = QStringLiteral("face crop");

using FaceBoxes = std::vector<std::pair<qint64, std::optional<FaceCropInfo>>>;

// The face's part (its box with the margin) of the first frame of the picture file, or a null
// image when it cannot be read or decoded. Only that part is kept: a list of thousands of people
// holding each one's whole thumbnail took hundreds of megabytes.
QImage readFaceCrop(const FaceCropInfo& box, int largestSide) {
  if (!QFileInfo(box.thumbnailPath).isFile()) return {};
  QImageReader reader(box.thumbnailPath);
  reader.setAutoTransform(false);  // face boxes are stored against the thumbnail as written
  const QImage image = reader.read();
  if (image.isNull()) return image;
  const NormalizedRect crop = cropRect(box.bboxX, box.bboxY, box.bboxW, box.bboxH);
  const QRectF source(crop.left * image.width(), crop.top * image.height(), crop.width * image.width(),
                      crop.height * image.height());
  QImage part = image.copy(source.toAlignedRect().intersected(image.rect()));
  if (largestSide > 0 && (part.width() > largestSide || part.height() > largestSide)) {
    // Painted stretched to its square: the aspect ratio need not be kept here either.
    part = part.scaled(std::min(part.width(), largestSide), std::min(part.height(), largestSide), Qt::IgnoreAspectRatio,
                       Qt::SmoothTransformation);
  }
  return part;
}

}  // namespace

QCoro::Task<FaceCrops> loadFaceCrops(DatabaseService& store, std::vector<qint64> faceIds, int largestSide) {
  FaceBoxes boxes;
  try {
    FaceBoxes read = co_await useLibraryOffThread(
        store,
        [faceIds](DatabaseService& own) {
          FaceBoxes found;
          found.reserve(faceIds.size());
          for (const qint64 faceId : faceIds) {
            std::optional<FaceCropInfo> box;
            try {
              box = own.getFaceCropInfo(faceId);
            } catch (const std::exception& error) {
              logError(kFaceCropTag, QStringLiteral("face %1: %2").arg(faceId).arg(QString::fromUtf8(error.what())));
            }
            found.emplace_back(faceId, std::move(box));
          }
          return found;
        },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    boxes = std::move(read);
  } catch (const std::exception& error) {
    logError(kFaceCropTag, QStringLiteral("the faces' boxes were not read: %1").arg(QString::fromUtf8(error.what())));
  }
  FaceCrops crops = co_await runOnWorker(
      [boxes = std::move(boxes), largestSide] {
        FaceCrops decoded;
        decoded.reserve(boxes.size());
        for (const auto& [faceId, box] : boxes) decoded.emplace_back(faceId, box ? readFaceCrop(*box, largestSide) : QImage());
        return decoded;
      },
      workerPool(), kPromptWorkPriority);
  // A face whose box could not be read at all has no crop either.
  for (const qint64 faceId : faceIds) {
    if (std::none_of(crops.begin(), crops.end(), [faceId](const auto& crop) { return crop.first == faceId; })) {
      crops.emplace_back(faceId, QImage());
    }
  }
  co_return crops;
}

FaceCropCache::FaceCropCache(Load load, size_t capacity, QObject* parent)
    : QObject(parent), _load(std::move(load)), _capacity(std::max<size_t>(capacity, 1)) {}

std::optional<QImage> FaceCropCache::crop(qint64 faceId) {
  if (const auto found = _where.constFind(faceId); found != _where.cend()) {
    _kept.splice(_kept.begin(), _kept, *found);
    return _kept.front().second;
  }
  if (std::find(_loading.begin(), _loading.end(), faceId) != _loading.end()) return std::nullopt;
  if (const auto waiting = std::find(_waiting.begin(), _waiting.end(), faceId); waiting != _waiting.end()) {
    _waiting.erase(waiting);
  }
  _waiting.push_front(faceId);
  if (_waiting.size() > kWaitingAtMost) _waiting.pop_back();
  if (!_startQueued && _loading.empty()) {
    // The faces a paint asks for go in one load.
    _startQueued = true;
    QTimer::singleShot(0, this, &FaceCropCache::_startNext);
  }
  return std::nullopt;
}

void FaceCropCache::_startNext() {
  _startQueued = false;
  if (!_loading.empty() || _waiting.empty() || !_load) return;
  const size_t count = std::min(kBatch, _waiting.size());
  _loading.assign(_waiting.begin(), _waiting.begin() + static_cast<std::ptrdiff_t>(count));
  _waiting.erase(_waiting.begin(), _waiting.begin() + static_cast<std::ptrdiff_t>(count));
  [](QPointer<FaceCropCache> self, Load load, std::vector<qint64> faceIds) -> QCoro::Task<void> {
    FaceCrops crops;
    try {
      FaceCrops loaded = co_await load(faceIds);
      crops = std::move(loaded);
    } catch (const std::exception& error) {
      logError(kFaceCropTag, QStringLiteral("faces not loaded: %1").arg(QString::fromUtf8(error.what())));
    }
    // A list gone meanwhile (its menu closed and deleted) takes nothing.
    if (!self) co_return;
    self->_loading.clear();
    for (const qint64 faceId : faceIds) {
      const auto found = std::find_if(crops.begin(), crops.end(), [faceId](const auto& crop) { return crop.first == faceId; });
      // A face that failed shows the placeholder rather than being asked for again at every paint.
      self->_keep(faceId, found != crops.end() ? std::move(found->second) : QImage());
    }
    for (const qint64 faceId : faceIds) {
      if (!self) co_return;
      emit self->cropReady(faceId);
    }
    if (self) self->_startNext();
  }(this, _load, _loading);
}

void FaceCropCache::_keep(qint64 faceId, QImage crop) {
  if (const auto found = _where.constFind(faceId); found != _where.cend()) {
    _kept.erase(*found);
    _where.erase(found);
  }
  _kept.emplace_front(faceId, std::move(crop));
  _where.insert(faceId, _kept.begin());
  while (_kept.size() > _capacity) {
    _where.remove(_kept.back().first);
    _kept.pop_back();
  }
}

}  // namespace zentu
