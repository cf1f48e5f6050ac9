// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Looks for photos that may be sideways: a photo in which face detection found no face is turned
// by 90, 180 and 270 degrees and shown to the face detector again; when exactly one of the turns
// shows a confident face, the photo is marked as a suspect (probe state 1 + turns) for the user
// to review. Built for each run by whoever holds a face detector.

#include "app/models/media_item.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace zentu {

class DatabaseService;
class ThumbnailService;

// One face the detector found; the probe reads only its confidence, 0 to 1.
struct ProbeFaceDetection {
  double score = 0.0;
};

// JPEG bytes in, the faces found out (empty when none); a failure is thrown.
using ProbeFaceDetector = std::function<QCoro::Task<std::vector<ProbeFaceDetection>>(QByteArray jpeg)>;

struct RotationProbeResult {
  qint64 probed = 0;
  qint64 suspects = 0;
  bool operator==(const RotationProbeResult&) const = default;
};

class RotationProbeService {
 public:
  static constexpr double kDefaultThreshold = 0.8;
  static constexpr int kTurnQuality = 85;

  RotationProbeService(DatabaseService& database, const ThumbnailService& thumbnails, ProbeFaceDetector detector,
                       double threshold = kDefaultThreshold);

  // Probes the candidates of the store (at most 500) and stores each one's state. Never fails
  // as a whole: a detector failure leaves its photo at state 0 for the next run.
  QCoro::Task<RotationProbeResult> run();
  // 0: the detector failed; 1: nothing found, or found at more than one turn, or no usable
  // thumbnail; 2 to 4: a face shows only when turned clockwise by (state - 1) quarter turns.
  QCoro::Task<int> _probeOne(MediaItem item);

 private:
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  ProbeFaceDetector _detector;
  double _threshold;
};

}  // namespace zentu
