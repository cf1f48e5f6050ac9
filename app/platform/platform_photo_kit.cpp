// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/platform_photo_kit.h"

namespace zentu {

// Answers each gateway call with a fixed value, ignoring the arguments, keeping no state and
// awaiting nothing.
QCoro::Task<PhotoKitAuthStatus> PlatformPhotoKit::authStatus() { co_return PhotoKitAuthStatus::denied; }

QCoro::Task<qint64> PlatformPhotoKit::assetCount() { co_return 0; }

QCoro::Task<std::vector<PhotoKitAssetSummary>> PlatformPhotoKit::enumerateAssets(qint64, qint64) {
  // An empty page is the gateway's end sign, so a caller that pages through the assets stops at
  // its first request, whatever the offset.
  co_return std::vector<PhotoKitAssetSummary>{};
}

QCoro::Task<std::optional<PhotoKitDerivative>> PlatformPhotoKit::fetchDerivative(QString, bool) {
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> PlatformPhotoKit::videoAssetPath(QString) { co_return std::nullopt; }

QCoro::Task<std::map<QString, QString>> PlatformPhotoKit::cloudIdentifiers(QStringList) {
  co_return std::map<QString, QString>{};
}

// Neither "charging" nor "full", so this does not count as being on power.
QCoro::Task<QString> PlatformPhotoKit::batteryState() { co_return QStringLiteral("unknown"); }

QCoro::Task<QString> PlatformPhotoKit::networkStatus() { co_return QStringLiteral("unknown"); }

QCoro::Task<void> PlatformPhotoKit::setIdleTimerDisabled(bool) { co_return; }

}  // namespace zentu
