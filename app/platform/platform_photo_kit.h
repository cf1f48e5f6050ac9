// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The photo-library gateway of this platform. Linux desktops have no system photo library that
// an application is granted access to, so every answer is "nothing": access denied, no assets,
// no derivatives, no video files, no cloud identifiers, battery and network "unknown" (so no
// cellular deferral ever applies), and keeping the device awake does nothing. The import built
// on it therefore never finds anything and never creates the photo-library folder.

#include "app/platform/photo_kit_gateway.h"

namespace zentu {

class PlatformPhotoKit final : public PhotoKitGateway {
 public:
  QCoro::Task<PhotoKitAuthStatus> authStatus() override;
  QCoro::Task<qint64> assetCount() override;
  QCoro::Task<std::vector<PhotoKitAssetSummary>> enumerateAssets(qint64 offset, qint64 limit) override;
  QCoro::Task<std::optional<PhotoKitDerivative>> fetchDerivative(QString assetId, bool allowNetwork) override;
  QCoro::Task<std::optional<QString>> videoAssetPath(QString assetId) override;
  QCoro::Task<std::map<QString, QString>> cloudIdentifiers(QStringList assetIds) override;
  QCoro::Task<QString> batteryState() override;
  QCoro::Task<QString> networkStatus() override;
  QCoro::Task<void> setIdleTimerDisabled(bool disabled) override;
};

}  // namespace zentu
