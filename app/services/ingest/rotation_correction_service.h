// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turns one photo by quarter turns on the user's request. The source file is never changed: the
// item's thumbnails are rendered again from the source with the new correction, the correction
// is stored, and everything derived from the old picture (size, caption, vectors, faces,
// entities, fingerprint, cloud copy) is reset so that it is produced again from the new one.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zentu {

class DatabaseService;
class PhotoKitGateway;
class ThumbnailService;
struct MediaItem;

// Completes when the item's cloud copy has been dealt with after its derived data was reset
// (the composition root asks cloud sync to delete it, so that it is sent again).
using RepushCallback = std::function<QCoro::Task<void>(QString fileHash)>;

// Runs the re-push callback, if any, and ignores its failure: the local repair has been made
// and stays; cloud sync finds the row unsynced anyway.
QCoro::Task<void> repushIgnoringFailure(const RepushCallback& repush, QString fileHash);

class RotationCorrectionService {
 public:
  // Every collaborator must outlive the service. `repush` may be empty.
  RotationCorrectionService(DatabaseService& database, const ThumbnailService& thumbnails, PhotoKitGateway& gateway,
                            RepushCallback repush);

  // Adds `quarterTurns` clockwise turns to the photo's correction. False, with nothing
  // changed, for a missing item, a video, a request that leaves the correction as it is
  // (0, 4, ...), a source that cannot be had, or a picture that cannot be rendered. Store
  // failures after the rendering reach the caller.
  QCoro::Task<bool> apply(qint64 mediaId, int quarterTurns);

  // The picture to render from: the file, else the photo library's derivative, else (only while
  // the item is not turned) its display thumbnail.
  QCoro::Task<std::optional<QByteArray>> _sourceBytes(MediaItem item);

 private:
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  PhotoKitGateway& _gateway;
  RepushCallback _repush;
};

// The whole content of a plain file, read on a worker; none when it cannot be read.
QCoro::Task<std::optional<QByteArray>> readWholeFile(QString path);

}  // namespace zentu
