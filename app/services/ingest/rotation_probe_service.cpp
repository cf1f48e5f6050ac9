// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/ingest/rotation_probe_service.h"

#include "app/services/ingest/image_ops.h"
#include "app/services/ingest/image_orientation.h"
#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"

#include <array>
#include <optional>

namespace zentu {
namespace {

// Each candidate's display thumbnail is read, turned three ways on a worker and shown to the
// detector one turn at a time. The outcome becomes a state number, which run() stores before it
// starts the next candidate, so states already stored do not depend on later photos.
const QString kRotationProbeTag = QStringLiteral("rotation probe");

// The thumbnail turned by one, two and three quarter turns, each as JPEG; none when it does
// not decode.
std::optional<std::array<QByteArray, 3>> turnedCopies(const QByteArray& thumbnail) {
  ImageDecodeResult decoded = decodeImage(thumbnail);
  if (!decoded) return std::nullopt;
  // The orientation is settled before turning, so k counts quarter turns from the upright picture.
  const QImage upright = ensureUprightOrientation(std::move(*decoded.image)).image;
  if (upright.width() == 0 || upright.height() == 0) return std::nullopt;
  std::array<QByteArray, 3> copies;
  for (int k = 1; k <= 3; ++k) {
    copies[static_cast<std::size_t>(k - 1)] = encodeJpeg(turnClockwise(upright, k), RotationProbeService::kTurnQuality);
    // One failed encoding drops all three copies, since a face at exactly one turn can only be
    // claimed when every turn was looked at.
    if (copies[static_cast<std::size_t>(k - 1)].isEmpty()) return std::nullopt;
  }
  return copies;
}

}  // namespace

RotationProbeService::RotationProbeService(DatabaseService& database, const ThumbnailService& thumbnails,
                                           ProbeFaceDetector detector, double threshold)
    : _database(database), _thumbnails(thumbnails), _detector(std::move(detector)), _threshold(threshold) {}

QCoro::Task<RotationProbeResult> RotationProbeService::run() {
  const std::vector<MediaItem> candidates = _database.getRotationProbeCandidates();
  RotationProbeResult result;
  for (const MediaItem& item : candidates) {
    const int state = co_await _probeOne(item);
    _database.setRotationProbeState(*item.id, state);
    // States 2 to 4 name a turn; 0 and 1 are not suspects, though both still count as probed.
    if (state > 1) ++result.suspects;
  }
  result.probed = static_cast<qint64>(candidates.size());
  co_return result;
}

QCoro::Task<int> RotationProbeService::_probeOne(MediaItem item) {
  if (!item.thumbnailPath) co_return 1;
  std::optional<QByteArray> thumbnail;
  try {
    thumbnail = co_await _thumbnails.readDisplayThumbnail(*item.thumbnailPath);
  } catch (const ThumbnailIoError&) {
    co_return 1;
  }
  if (!thumbnail) co_return 1;
  const QByteArray bytes = *thumbnail;
  std::optional<std::array<QByteArray, 3>> copies = co_await runOnWorkerRethrowing([bytes] { return turnedCopies(bytes); });
  if (!copies) co_return 1;

  std::vector<int> confident;
  for (int k = 1; k <= 3; ++k) {
    std::vector<ProbeFaceDetection> faces;
    try {
      faces = co_await _detector((*copies)[static_cast<std::size_t>(k - 1)]);
    } catch (const std::exception& error) {
      logError(kRotationProbeTag, QStringLiteral("media %1: %2").arg(*item.id).arg(QString::fromUtf8(error.what())));
      // Gives up the remaining turns and any face already found, because an unseen turn might have
      // shown one too.
      co_return 0;
    } catch (...) {
      co_return 0;
    }
    for (const ProbeFaceDetection& face : faces) {
      if (face.score >= _threshold) {
        confident.push_back(k);
        // One entry per turn is enough: two faces at the same turn would otherwise look like two
        // turns and hide the suspect.
        break;
      }
    }
  }
  // A face only at k = 3 gives 1 + 3 = 4; faces at k = 1 and k = 3 leave two entries, which is
  // ambiguous and gives 1.
  co_return confident.size() == 1 ? 1 + confident.front() : 1;
}

}  // namespace zentu
