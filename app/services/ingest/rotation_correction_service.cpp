// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/rotation_correction_service.h"

#include "app/platform/photo_kit_gateway.h"
#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/checked_file_writer.h"
#include "app/utils/log.h"
#include "app/utils/native_path.h"
#include "app/utils/worker_outcome.h"

namespace zentu {
namespace {

const QString kRotationTag = QStringLiteral("rotation");

}  // namespace

QCoro::Task<std::optional<QByteArray>> readWholeFile(QString path) {
  // Only plain files: a FIFO named like a photo would block the read for ever.
  std::optional<QByteArray> bytes = co_await runOnWorkerRethrowing([path] { return readPlainFile(path); });
  co_return bytes;
}

QCoro::Task<void> repushIgnoringFailure(const RepushCallback& repush, QString fileHash) {
  if (!repush) co_return;
  try {
    co_await repush(fileHash);
  } catch (const std::exception& error) {
    logError(kRotationTag, QStringLiteral("re-push of %1 failed: %2").arg(fileHash, QString::fromUtf8(error.what())));
  } catch (...) {
    logError(kRotationTag, QStringLiteral("re-push of %1 failed").arg(fileHash));
  }
}

RotationCorrectionService::RotationCorrectionService(DatabaseService& database, const ThumbnailService& thumbnails,
                                                     PhotoKitGateway& gateway, RepushCallback repush)
    : _database(database), _thumbnails(thumbnails), _gateway(gateway), _repush(std::move(repush)) {}

QCoro::Task<std::optional<QByteArray>> RotationCorrectionService::_sourceBytes(MediaItem item) {
  if (item.source != QStringLiteral("photokit")) {
    std::optional<QByteArray> file = co_await readWholeFile(item.filePath);
    if (file) co_return file;
  } else if (item.assetLocalId) {
    try {
      std::optional<PhotoKitDerivative> derivative = co_await _gateway.fetchDerivative(*item.assetLocalId, true);
      if (derivative) co_return std::move(derivative->bytes);
    } catch (...) {
      // Falls back to the display thumbnail below.
    }
  }
  // The display thumbnail shows the picture upright as indexed; once the item is turned it
  // shows the turn, and rendering from it would turn twice.
  if (item.rotationCorrection != 0 || !item.thumbnailPath) co_return std::nullopt;
  try {
    std::optional<QByteArray> display = co_await _thumbnails.readDisplayThumbnail(*item.thumbnailPath);
    co_return display;
  } catch (const ThumbnailIoError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<bool> RotationCorrectionService::apply(qint64 mediaId, int quarterTurns) {
  const std::optional<MediaItem> found = _database.getMediaById(mediaId);
  if (!found || found->mediaType != QStringLiteral("image")) co_return false;
  const MediaItem item = *found;
  const int correction = static_cast<int>((item.rotationCorrection + quarterTurns) & 3);
  if (correction == item.rotationCorrection) co_return false;

  std::optional<QByteArray> source = co_await _sourceBytes(item);
  if (!source) co_return false;

  // Rendered under a name of its own for each correction, so a row that shares this content
  // (the same file in another folder) keeps its own picture.
  std::optional<ThumbnailResult> rendered;
  try {
    rendered = co_await _thumbnails.processBytes(*source, item.fileHash, correction);
  } catch (const std::exception& error) {
    logError(kRotationTag, QStringLiteral("%1: %2").arg(item.filePath, QString::fromUtf8(error.what())));
    co_return false;
  }
  if (!rendered) co_return false;

  qint64 width = rendered->width;
  qint64 height = rendered->height;
  if (item.metadata.originalWidth && item.metadata.originalHeight) {
    const bool swap = (quarterTurns & 1) != 0;
    width = swap ? *item.metadata.originalHeight : *item.metadata.originalWidth;
    height = swap ? *item.metadata.originalWidth : *item.metadata.originalHeight;
  }

  // A failed write leaves the previous upload picture whole (or none); the upload rebuilds a
  // missing one from the display thumbnail.
  if (const std::optional<QString> failure =
          writeFileWhole(_thumbnails.uploadThumbnailPathFor(item.fileHash, correction), rendered->uploadJpeg)) {
    logError(kRotationTag, *failure);
  }

  const bool wasSynced = item.cloudSynced == 1;
  const double aspect = height == 0 ? rendered->aspectRatio : static_cast<double>(width) / static_cast<double>(height);
  _database.resetDerivedDataForMedia(mediaId, width, height, aspect, rendered->blurScore, rendered->dominantColors);
  _database.setMediaThumbnailPath(mediaId, rendered->displayPath);
  co_await applyMediaFingerprint(_database, mediaId, item.metadata.cameraMake, item.metadata.cameraModel,
                                 item.metadata.dateTaken, rendered->displayPath);
  _database.setRotationCorrection(mediaId, correction);
  if (wasSynced) co_await repushIgnoringFailure(_repush, item.fileHash);
  co_return true;
}

}  // namespace zentu
