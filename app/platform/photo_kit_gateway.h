// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The gateway to the operating system's own photo library: the only way the application reaches
// it. Desktop systems have no such library that the application may read, so the implementation
// there (PlatformPhotoKit) answers every question with nothing and the import stays inert.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <vector>

namespace zentu {

enum class PhotoKitAuthStatus { notDetermined, denied, authorized, limited };

inline bool canRead(PhotoKitAuthStatus status) {
  return status == PhotoKitAuthStatus::authorized || status == PhotoKitAuthStatus::limited;
}

inline QString authStatusName(PhotoKitAuthStatus status) {
  switch (status) {
    case PhotoKitAuthStatus::notDetermined: return QStringLiteral("notDetermined");
    case PhotoKitAuthStatus::denied: return QStringLiteral("denied");
    case PhotoKitAuthStatus::authorized: return QStringLiteral("authorized");
    case PhotoKitAuthStatus::limited: return QStringLiteral("limited");
  }
  return QStringLiteral("denied");
}

// One asset of a page.
struct PhotoKitAssetSummary {
  QString localId;    // the asset id
  QString mediaType;  // "image", "video", or another kind the import passes over
  // When the asset was last changed in the library (Unix seconds); none when the library does
  // not say. A change re-imports an image.
  std::optional<qint64> modifiedAt;
  std::optional<qint64> createdAt;  // Unix seconds; becomes the capture time of the row

  bool isImage() const { return mediaType == QStringLiteral("image"); }
  bool isVideo() const { return mediaType == QStringLiteral("video"); }
  bool operator==(const PhotoKitAssetSummary&) const = default;
};

// A downsized image of an asset (for a video, its poster).
struct PhotoKitDerivative {
  QByteArray bytes;
};

class PhotoKitGateway {
 public:
  virtual ~PhotoKitGateway() = default;

  virtual QCoro::Task<PhotoKitAuthStatus> authStatus() = 0;
  virtual QCoro::Task<qint64> assetCount() = 0;
  // The assets from `offset` on, at most `limit`, in the library's order; an empty page ends
  // the enumeration.
  virtual QCoro::Task<std::vector<PhotoKitAssetSummary>> enumerateAssets(qint64 offset, qint64 limit) = 0;
  // The asset's derivative, or none. Without `allowNetwork` only what the device holds is
  // given; with it the library may fetch the asset from its cloud first.
  virtual QCoro::Task<std::optional<PhotoKitDerivative>> fetchDerivative(QString assetId, bool allowNetwork) = 0;
  // A local file holding the video asset, or none.
  virtual QCoro::Task<std::optional<QString>> videoAssetPath(QString assetId) = 0;
  // Asset id to the asset's cloud identifier, for those of the batch that have one.
  virtual QCoro::Task<std::map<QString, QString>> cloudIdentifiers(QStringList assetIds) = 0;
  // "charging" and "full" count as on power.
  virtual QCoro::Task<QString> batteryState() = 0;
  // "cellular" is the value that other code tests.
  virtual QCoro::Task<QString> networkStatus() = 0;
  // True keeps the device awake, false lets it sleep.
  virtual QCoro::Task<void> setIdleTimerDisabled(bool disabled) = 0;
};

}  // namespace zentu
