// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A one-time repair: display thumbnails written by older builds kept the source's EXIF block.
// The sweep encodes every such thumbnail again without it, recomputes the row's fingerprint from
// the clean picture and marks the row for cloud sync again. It runs once, guarded by its done
// flag in the store, whatever it skipped.

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace zentu {

class DatabaseService;

struct ThumbnailExifSweepResult {
  qint64 scanned = 0;
  qint64 scrubbed = 0;
  qint64 skipped = 0;
  bool operator==(const ThumbnailExifSweepResult&) const = default;
};

// True when an APP1 "Exif\0" segment comes before the JPEG's first scan.
bool jpegHasExifApp1(const QByteArray& bytes);

class ThumbnailExifSweep {
 public:
  static constexpr int kDefaultQuality = 80;

  explicit ThumbnailExifSweep(DatabaseService& database, int jpegQuality = kDefaultQuality);

  QCoro::Task<ThumbnailExifSweepResult> runIfNeeded();

 private:
  DatabaseService& _database;
  int _quality;
};

}  // namespace zentu
