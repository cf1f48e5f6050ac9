// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/fingerprint_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/services/ingest/thumbnail_fingerprint.h"
#include "app/utils/worker_outcome.h"
#include "shared/content_fingerprint.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace zentu {
namespace {

// Computes a media row's perceptual hash and EXIF key, and stores them where asked.
// computeMediaFingerprint moves the blocking computeMediaFingerprintNow to a worker, which hashes
// the thumbnail file and lets mediaFingerprintOf join the hash with the key. applyMediaFingerprint
// awaits that result and writes it to the database, and runFingerprintBackfill does this row by
// row until the store has no untried rows to offer. The two values are independent, so either can
// be absent without the other.
std::optional<std::string> toStd(const std::optional<QString>& text) {
  return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}

}  // namespace

std::optional<qint64> perceptualHashOfThumbnailFile(const QString& path) {
  try {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so the error state has to be asked
    // separately; otherwise part of a picture could be hashed as if it were whole.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return perceptualHashOfThumbnailJpeg(bytes);
  } catch (const std::exception& error) {
    // A decoder exception ends here as an absent hash, so one bad thumbnail doesn't stop a
    // backfill and the row still gets its EXIF key.
    logError(QStringLiteral("fingerprint"), QStringLiteral("%1: %2").arg(path, QString::fromUtf8(error.what())));
    return std::nullopt;
  }
}

MediaFingerprint computeMediaFingerprintNow(const std::optional<QString>& cameraMake,
                                            const std::optional<QString>& cameraModel,
                                            std::optional<qint64> dateTaken,
                                            const std::optional<QString>& thumbnailPath) {
  std::optional<qint64> phash;
  if (thumbnailPath && !thumbnailPath->isEmpty()) phash = perceptualHashOfThumbnailFile(*thumbnailPath);
  return mediaFingerprintOf(cameraMake, cameraModel, dateTaken, phash);
}

MediaFingerprint mediaFingerprintOf(const std::optional<QString>& cameraMake, const std::optional<QString>& cameraModel,
                                    std::optional<qint64> dateTaken, std::optional<qint64> perceptualHash) {
  MediaFingerprint fingerprint;
  fingerprint.phash = perceptualHash;
  const std::optional<std::string> key = exifNaturalKey(toStd(cameraMake), toStd(cameraModel), dateTaken);
  if (key) fingerprint.exifKey = QString::fromStdString(*key);
  return fingerprint;
}

QCoro::Task<MediaFingerprint> computeMediaFingerprint(std::optional<QString> cameraMake,
                                                      std::optional<QString> cameraModel,
                                                      std::optional<qint64> dateTaken,
                                                      std::optional<QString> thumbnailPath, int workerPriority) {
  MediaFingerprint fingerprint = co_await runOnWorkerRethrowing(
      [cameraMake, cameraModel, dateTaken, thumbnailPath] {
        return computeMediaFingerprintNow(cameraMake, cameraModel, dateTaken, thumbnailPath);
      },
      workerPriority);
  co_return fingerprint;
}

QCoro::Task<void> applyMediaFingerprint(DatabaseService& database, qint64 mediaId, std::optional<QString> cameraMake,
                                        std::optional<QString> cameraModel, std::optional<qint64> dateTaken,
                                        std::optional<QString> thumbnailPath, int workerPriority) {
  const MediaFingerprint fingerprint = co_await computeMediaFingerprint(
      std::move(cameraMake), std::move(cameraModel), dateTaken, std::move(thumbnailPath), workerPriority);
  database.setMediaFingerprint(mediaId, fingerprint.exifKey, fingerprint.phash);
}

QCoro::Task<qint64> runFingerprintBackfill(DatabaseService& database) {
  // Rows that got no hash still lack one in the store, so their ids are passed to the query to
  // keep them from being offered again.
  QSet<qint64> tried;
  qint64 hashed = 0;
  for (;;) {
    const std::vector<FingerprintBackfillRow> batch = database.getMediaNeedingFingerprintBackfill(tried);
    if (batch.empty()) break;
    bool progressed = false;
    for (const FingerprintBackfillRow& row : batch) {
      if (tried.contains(row.id)) continue;
      progressed = true;
      co_await applyMediaFingerprint(database, row.id, row.cameraMake, row.cameraModel, row.dateTaken, row.thumbnailPath);
      tried.insert(row.id);
      // Counted from what the store now holds. With three rows of which one has no thumbnail, the
      // first pass counts 2, the next query is told of all three ids, and an empty answer ends the
      // loop with 2.
      if (database.getMediaFingerprint(row.id).phash) ++hashed;
    }
    // A store that hands back only rows already tried would otherwise keep this loop going.
    if (!progressed) break;
  }
  // Reached only when the loop ends normally. An exception from a row leaves the flag unset, and a
  // later run starts with an empty tried set.
  database.setFingerprintBackfillDone();
  co_return hashed;
}

}  // namespace zentu
