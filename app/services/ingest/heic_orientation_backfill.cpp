// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/heic_orientation_backfill.h"

#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/checked_file_writer.h"
#include "app/utils/log.h"

namespace zentu {
namespace {

// Renders the candidate HEIC photos again and replaces what was derived from their old pictures.
// For each row, runIfNeeded reads the file, renders it, writes the upload picture, updates the
// row, refreshes its fingerprint and, if the row was synced, pushes it again. Rows are handled one
// after another, and each counts as either repaired or skipped. The done flag is set after the
// last one.
const QString kHeicRepairTag = QStringLiteral("heic orientation repair");

}  // namespace

HeicOrientationBackfill::HeicOrientationBackfill(DatabaseService& database, const ThumbnailService& thumbnails,
                                                 std::function<bool()> isDone, std::function<void()> setDone,
                                                 RepushCallback repush)
    : _database(database),
      _thumbnails(thumbnails),
      _isDone(std::move(isDone)),
      _setDone(std::move(setDone)),
      _repush(std::move(repush)) {}

QCoro::Task<HeicOrientationBackfillResult> HeicOrientationBackfill::runIfNeeded() {
  HeicOrientationBackfillResult result;
  // Without a done test the repair runs on every call.
  if (_isDone && _isDone()) co_return result;

  const std::vector<MediaItem> candidates = _database.getHeicOrientationBackfillCandidates();
  result.candidates = static_cast<qint64>(candidates.size());
  for (const MediaItem& item : candidates) {
    const qint64 id = *item.id;
    std::optional<QByteArray> source = co_await readWholeFile(item.filePath);
    if (!source) {
      ++result.skipped;
      continue;
    }
    // Rendered with the row's own correction: a photo the user turned stays turned, and its
    // measures match the picture it shows.
    const int correction = static_cast<int>(item.rotationCorrection & 3);
    // Declared outside the try so that a render that throws leaves it empty and the row is counted
    // as skipped below, with its stored data untouched.
    std::optional<ThumbnailResult> rendered;
    try {
      rendered = co_await _thumbnails.processBytes(*source, item.fileHash, correction);
    } catch (const std::exception& error) {
      logError(kHeicRepairTag, QStringLiteral("%1: %2").arg(item.filePath, QString::fromUtf8(error.what())));
    }
    if (!rendered) {
      ++result.skipped;
      continue;
    }
    // A failed write leaves the previous upload picture whole (or none); the upload rebuilds a
    // missing one from the display thumbnail.
    if (const std::optional<QString> failure =
            writeFileWhole(_thumbnails.uploadThumbnailPathFor(item.fileHash, correction), rendered->uploadJpeg)) {
      logError(kHeicRepairTag, *failure);
    }
    const bool wasSynced = item.cloudSynced == 1;
    _database.resetDerivedDataForMedia(id, rendered->width, rendered->height, rendered->aspectRatio,
                                       rendered->blurScore, rendered->dominantColors);
    _database.setMediaThumbnailPath(id, rendered->displayPath);
    // Awaited after the new thumbnail is rendered, since the hash is read from the file at
    // displayPath, and before the push, so the row is complete by then.
    co_await applyMediaFingerprint(_database, id, item.metadata.cameraMake, item.metadata.cameraModel,
                                   item.metadata.dateTaken, rendered->displayPath);
    if (wasSynced) co_await repushIgnoringFailure(_repush, item.fileHash);
    ++result.repaired;
  }
  // Skipped rows don't hold the flag back, so they are not tried again. An exception that escapes
  // the loop does leave it unset, and the next run asks for the candidates anew.
  if (_setDone) _setDone();
  co_return result;
}

}  // namespace zentu
