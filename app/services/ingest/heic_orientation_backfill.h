// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A one-time repair: renders again the thumbnails of every HEIC/HEIF photo whose EXIF orientation
// is not upright, from libraries indexed while such photos were shown sideways. It runs once,
// guarded by a done flag, whatever it skipped.

#include "app/services/ingest/rotation_correction_service.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class DatabaseService;
class ThumbnailService;

struct HeicOrientationBackfillResult {
  qint64 candidates = 0;
  qint64 repaired = 0;
  qint64 skipped = 0;
  bool operator==(const HeicOrientationBackfillResult&) const = default;
};

class HeicOrientationBackfill {
 public:
  // The composition root passes the store's isHeicOrientationRepairWindowsDone and
  // setHeicOrientationRepairWindowsDone as the done test and setter.
  HeicOrientationBackfill(DatabaseService& database, const ThumbnailService& thumbnails, std::function<bool()> isDone,
                          std::function<void()> setDone, RepushCallback repush);

  // Nothing when already done; otherwise repairs every candidate it can read and render, skips
  // the rest, and sets the done flag.
  QCoro::Task<HeicOrientationBackfillResult> runIfNeeded();

 private:
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  std::function<bool()> _isDone;
  std::function<void()> _setDone;
  RepushCallback _repush;
};

}  // namespace zentu
