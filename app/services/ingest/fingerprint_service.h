// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The content fingerprints of media rows: the perceptual hash of the display thumbnail and the
// EXIF natural key, computed and stored for one row, and the one-time backfill of rows that
// lack them.

#include "app/models/media_fingerprint.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zentu {

class DatabaseService;

// The perceptual hash of the picture file at `path`; none when there is no file there, it
// cannot be read or it does not decode. Synchronous: callers run it on a worker.
std::optional<qint64> perceptualHashOfThumbnailFile(const QString& path);

// Both fingerprints of one row from its completed metadata and its display thumbnail (for a
// video, the poster's), without storing them: the pipeline stores them with the row's insert,
// in one transaction, so that no row is ever left without them. The thumbnail is decoded on a
// worker, queued on the shared pool at `workerPriority` (see runOnWorker).
QCoro::Task<MediaFingerprint> computeMediaFingerprint(std::optional<QString> cameraMake,
                                                      std::optional<QString> cameraModel,
                                                      std::optional<qint64> dateTaken,
                                                      std::optional<QString> thumbnailPath, int workerPriority = 0);
// The same, blocking the calling thread (a worker).
MediaFingerprint computeMediaFingerprintNow(const std::optional<QString>& cameraMake,
                                            const std::optional<QString>& cameraModel,
                                            std::optional<qint64> dateTaken,
                                            const std::optional<QString>& thumbnailPath);
// The same with the display thumbnail's perceptual hash already known: processing a photo
// measures it on the thumbnail's pixels while it holds them, instead of reading its file back.
MediaFingerprint mediaFingerprintOf(const std::optional<QString>& cameraMake, const std::optional<QString>& cameraModel,
                                    std::optional<qint64> dateTaken, std::optional<qint64> perceptualHash);

// Computes both fingerprints of one existing row as computeMediaFingerprint does and stores
// them, overwriting what the row had, absent values included. The store is written on the
// calling thread.
QCoro::Task<void> applyMediaFingerprint(DatabaseService& database, qint64 mediaId, std::optional<QString> cameraMake,
                                        std::optional<QString> cameraModel, std::optional<qint64> dateTaken,
                                        std::optional<QString> thumbnailPath, int workerPriority = 0);

// Fingerprints every row without a perceptual hash, 200 at a time, trying each row once, then
// marks the backfill done (also when some rows got no hash). Returns how many of the rows it
// tried have a perceptual hash afterwards.
QCoro::Task<qint64> runFingerprintBackfill(DatabaseService& database);

}  // namespace zentu
