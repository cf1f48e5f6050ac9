// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The import of the operating system's photo library, asset by asset, through the photo-library
// gateway. Each run enumerates the library, imports new and changed images from their
// derivatives (those the device holds in batches, the others in a network pass), stores videos
// with their poster until their file can be had and then processes them in full, removes assets
// that stayed missing in two complete runs, and asks the library for the cloud identifiers of
// its assets. On this platform the gateway grants no access, so a run ends at once reporting
// the permission as denied.
//
// Classification of an enumerated asset (by its id in the library's index of imported rows):
// - image, not imported yet: imported from its derivative when the device holds one, else
//   fetched in the network pass;
// - image, imported but changed since (its modification time differs from the stored one):
//   imported again the same way; the new row replaces the old one in one transaction;
// - image, imported and unchanged: counted as already there;
// - video, not imported yet: stored with its poster only when the device holds a derivative
//   (full processing follows in the upgrade pass), else counted as a skipped video;
// - video, imported: already there; a poster-only one is offered to the upgrade pass;
// - anything else: passed over.

#include "app/models/media_item.h"
#include "app/platform/photo_kit_gateway.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

namespace zentu {

class Clock;
class DatabaseService;
class PipelineService;
class ThumbnailService;

struct PhotoImportedOne {
  qint64 imported = 0;  // assets imported so far in this run
  qint64 total = 0;     // the gateway's asset count
  bool operator==(const PhotoImportedOne&) const = default;
};
struct PhotoImportNetworkPassStarted {
  qint64 count = 0;
  bool operator==(const PhotoImportNetworkPassStarted&) const = default;
};
// An asset of the network pass (1-based position) whose fetch gave nothing.
struct PhotoImportNetworkProgress {
  qint64 position = 0;
  bool operator==(const PhotoImportNetworkProgress&) const = default;
};
struct PhotoImportCompleted {
  qint64 imported = 0;
  qint64 already = 0;
  qint64 videosSkipped = 0;
  qint64 failed = 0;
  qint64 removed = 0;
  qint64 videosUpgraded = 0;
  bool cancelled = false;
  bool permissionDenied = false;
  bool operator==(const PhotoImportCompleted&) const = default;
};

using PhotoImportEvent =
    std::variant<PhotoImportedOne, PhotoImportNetworkPassStarted, PhotoImportNetworkProgress, PhotoImportCompleted>;

// Indexes one photo-library video from a local file; the new media id, or none.
using PhotoKitVideoCallback = std::function<QCoro::Task<std::optional<qint64>>(
    QString assetId, QString fileHash, QString readPath, QString storedFilePath)>;
// Told when the last row of a file hash has gone (the composition root deletes the cloud copy).
using FileHashRemovedCallback = std::function<QCoro::Task<void>(QString fileHash)>;

class PhotoImportService {
 public:
  static constexpr int kDefaultBatchSize = 4;
  static constexpr qint64 kPageSize = 100;
  static constexpr qint64 kCloudIdentifierBatch = 200;

  // Every collaborator must outlive the service and its runs.
  PhotoImportService(PhotoKitGateway& gateway, DatabaseService& database, const ThumbnailService& thumbnails,
                     PhotoKitVideoCallback videoCallback, FileHashRemovedCallback fileHashRemoved, const Clock& clock,
                     int batchSize = kDefaultBatchSize);

  // One import run, ending with one PhotoImportCompleted. `assetLimit` stops the enumeration
  // after that many assets (and then nothing is removed).
  QCoro::AsyncGenerator<PhotoImportEvent> run(std::optional<qint64> assetLimit = std::nullopt);
  // The run stops at its next step and completes with `cancelled` set.
  void cancel() { _cancelled = true; }

  // Imports one asset from its derivative as a row of its own, replacing the row
  // `replacedMediaId` when given. False when the derivative does not render.
  QCoro::Task<bool> _importOne(PhotoKitAssetSummary asset, QByteArray derivative,
                               std::optional<qint64> replacedMediaId);

 private:
  struct Queued {
    PhotoKitAssetSummary asset;
    std::optional<qint64> replacedMediaId;
  };
  QCoro::Task<bool> _importCatching(PhotoKitAssetSummary asset, QByteArray derivative,
                                    std::optional<qint64> replacedMediaId);
  QCoro::Task<std::optional<QByteArray>> _fetchCatching(QString assetId, bool allowNetwork);
  // Removes one row with its cache files once no other row shows the same content.
  QCoro::Task<void> _removeRow(const MediaItem& item);
  QCoro::Task<void> _forgetHashIfUnused(QString fileHash, bool isVideo, std::optional<QString> thumbnailPath);

  PhotoKitGateway& _gateway;
  DatabaseService& _database;
  const ThumbnailService& _thumbnails;
  PhotoKitVideoCallback _videoCallback;
  FileHashRemovedCallback _fileHashRemoved;
  const Clock& _clock;
  int _batchSize;
  bool _cancelled = false;
};

// The stored path of a photo-library asset: "photokit://library/" + its id.
QString photoKitStoredPath(const QString& assetId);

// Indexes one photo-library video from a local file through the scan pipeline's video path:
// the new row carries the stored path, the source "photokit" and the asset id. None when the
// file cannot be read or the video is skipped.
QCoro::Task<std::optional<qint64>> processPhotoKitVideo(PipelineService& pipeline, QString assetId, QString fileHash,
                                                        QString readPath, QString storedFilePath);

}  // namespace zentu
