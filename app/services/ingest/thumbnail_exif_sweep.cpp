// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/thumbnail_exif_sweep.h"

#include "app/services/ingest/fingerprint_service.h"
#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/rotation_correction_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/checked_file_writer.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"


#include <optional>

namespace zentu {
namespace {

// Rids stored display thumbnails of their Exif block in one pass, which a flag in the database
// keeps from being repeated once finished. For each candidate row it walks the file's segment
// headers without decoding, and only on a hit encodes the picture again, writes it over the old
// file, then renews the fingerprint and the sync mark. The flag is set after the last candidate,
// so an exception part-way leaves it unset and the next call starts over.
const QString kExifSweepTag = QStringLiteral("thumbnail exif sweep");

// The picture decoded and encoded again with no metadata at all, same size; none when it does
// not decode or encode. The display thumbnail is upright already, so its pixels are kept as
// stored.
std::optional<QByteArray> withoutMetadata(const QByteArray& jpeg, int quality) {
  ImageDecodeResult decoded = decodeImage(jpeg);
  if (!decoded) return std::nullopt;
  QByteArray clean = encodeJpeg(decoded.image->image, quality);
  if (clean.isEmpty()) return std::nullopt;
  return clean;
}

}  // namespace

bool jpegHasExifApp1(const QByteArray& bytes) {
  const auto at = [&](qsizetype i) { return static_cast<quint8>(bytes[i]); };
  const qsizetype length = bytes.size();
  if (length < 4 || at(0) != 0xFF || at(1) != 0xD8) return false;
  qsizetype p = 2;
  // Each round needs four readable bytes: 0xFF, the marker and a two-byte length.
  while (p + 3 < length && at(p) == 0xFF) {
    const quint8 marker = at(p + 1);
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    if (marker == 0xDA) return false;
    // The length is big-endian and counts its own two bytes but not the marker. With p = 2 and
    // length bytes 00 08, the segment ends at 2 + 2 + 8 = 12, where the next marker is expected.
    const qsizetype segment = (static_cast<qsizetype>(at(p + 2)) << 8) | at(p + 3);
    if (segment < 2 || p + 2 + segment > length) return false;
    if (marker == 0xE1 && segment >= 8 && bytes.mid(p + 4, 5) == QByteArray("Exif\0", 5)) {
      return true;
    }
    p += 2 + segment;
  }
  return false;
}

ThumbnailExifSweep::ThumbnailExifSweep(DatabaseService& database, int jpegQuality)
    : _database(database), _quality(jpegQuality) {}

QCoro::Task<ThumbnailExifSweepResult> ThumbnailExifSweep::runIfNeeded() {
  ThumbnailExifSweepResult result;
  if (_database.isThumbnailExifSweepDone()) co_return result;

  for (const ThumbnailSweepCandidate& candidate : _database.getThumbnailExifSweepCandidates()) {
    std::optional<QByteArray> thumbnail = co_await readWholeFile(candidate.thumbnailPath);
    if (!thumbnail) {
      ++result.skipped;
      continue;
    }
    ++result.scanned;
    // Counted as scanned only: a thumbnail without Exif keeps its file, fingerprint and sync mark.
    if (!jpegHasExifApp1(*thumbnail)) continue;

    const QByteArray bytes = *thumbnail;
    const int quality = _quality;
    std::optional<QByteArray> clean = co_await runOnWorkerRethrowing([bytes, quality] { return withoutMetadata(bytes, quality); });
    if (!clean) {
      ++result.skipped;
      continue;
    }
    const QString path = candidate.thumbnailPath;
    const QByteArray content = *clean;
    const std::optional<QString> failure =
        co_await runOnWorkerRethrowing([path, content] { return writeFileWhole(path, content); });
    if (failure) {
      logError(kExifSweepTag, *failure);
      ++result.skipped;
      continue;
    }
    // The new file must be in place by now, since the fingerprint is given its path. A row that is
    // gone passes no camera or date.
    const std::optional<MediaItem> item = _database.getMediaById(candidate.mediaId);
    co_await applyMediaFingerprint(_database, candidate.mediaId, item ? item->metadata.cameraMake : std::nullopt,
                                   item ? item->metadata.cameraModel : std::nullopt,
                                   item ? item->metadata.dateTaken : std::nullopt, candidate.thumbnailPath);
    if (candidate.cloudSynced == 1) _database.markCloudUnsynced(candidate.mediaId);
    ++result.scrubbed;
  }
  _database.setThumbnailExifSweepDone();
  co_return result;
}

}  // namespace zentu
