// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What start-up does with the cloud for a signed-in user once the cloud status is known: the
// sync service takes the status's cloud flag, and with the mode on the start-up jobs begin side
// by side, in this order, without being waited for: the push of a changed folder inclusion, the
// sync run (the synced flags reconciled against what the cloud holds, then a bulk sync to its
// end), the place backfill, the cloud-identifier backfill and this device's registration.

#include "app/models/api_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class ApiService;
class CloudSyncService;
class DatabaseService;

struct CloudStartupHooks {
  // Starts a named job without waiting for it (the composition root's job runner).
  std::function<void(const QString& name, std::function<QCoro::Task<void>()> job)> startJob;
  std::function<void(const QString& tag, const QString& message)> info;
  std::function<void(const QString& tag, const QString& message)> error;
};

// The names the jobs are started under, in their order.
inline const QString kCloudInclusionJob = QStringLiteral("cloud inclusion push");
inline const QString kCloudSyncRunJob = QStringLiteral("cloud sync run");
inline const QString kLocationBackfillJob = QStringLiteral("cloud location backfill");
inline const QString kCloudIdentifierBackfillJob = QStringLiteral("cloud identifier backfill");
inline const QString kDeviceRegistrationJob = QStringLiteral("device registration");

void startCloudStartupWork(const CloudStatus& status, CloudSyncService& sync, ApiService& api,
                           DatabaseService& store, QString hostName, const CloudStartupHooks& hooks);

// The name this device is registered under: the host name without a trailing ".local"; none
// when that leaves nothing.
std::optional<QString> deviceNameFromHostName(const QString& hostName);

// Registers this device with the account; a full account and failures are logged, never thrown.
QCoro::Task<void> registerThisDevice(ApiService& api, DatabaseService& store, QString hostName,
                                     CloudStartupHooks hooks);

}  // namespace zentu
