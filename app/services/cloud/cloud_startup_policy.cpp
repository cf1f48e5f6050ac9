// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/cloud_startup_policy.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/cloud_resync_rearm.h"
#include "app/services/cloud/cloud_sync_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

namespace zentu {
namespace {

// Turns one cloud status into the sync service's flag and a set of jobs, each a coroutine lambda
// handed to the startJob hook, which must be set when the mode is on. The jobs hold plain pointers
// to the sync service, the API client and the database, so these three must outlive them. Device
// registration reports through the info and error hooks, which may be left empty.
const QString kDeviceTag = QStringLiteral("device-registry");
// This platform's name as the service's device list shows it.
const QString kPlatform = QStringLiteral("linux");

}  // namespace

std::optional<QString> deviceNameFromHostName(const QString& hostName) {
  QString name = hostName;
  // The suffix is six characters and is taken off once, in this letter case only: "desk.local"
  // gives "desk", while ".local" alone leaves an empty name and so none.
  if (name.endsWith(QStringLiteral(".local"))) name.chop(6);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

// The host name and the hooks come by value, so the coroutine keeps its own copies while it waits
// for the server; the two references must stay valid until it ends.
QCoro::Task<void> registerThisDevice(ApiService& api, DatabaseService& store, QString hostName,
                                     CloudStartupHooks hooks) {
  try {
    const DeviceRegistryResult result =
        co_await api.registerDevice(store.getOrCreateDeviceId(), deviceNameFromHostName(hostName), kPlatform);
    // A full account arrives as an ordinary result, not as an exception, so it goes to the info
    // hook.
    if (result.capExceeded() && hooks.info) {
      hooks.info(kDeviceTag,
                 QStringLiteral("device registry: account at cap (%1); this device not registered").arg(result.cap));
    }
  } catch (const std::exception& error) {
    if (hooks.error) hooks.error(kDeviceTag, QStringLiteral("register failed: %1").arg(QString::fromUtf8(error.what())));
  }
}

void startCloudStartupWork(const CloudStatus& status, CloudSyncService& sync, ApiService& api,
                           DatabaseService& store, QString hostName, const CloudStartupHooks& hooks) {
  // Set before the early return, so that a status with the mode off also switches the service off.
  sync.setCloudEnabled(status.cloudEnabled);
  if (!status.cloudEnabled) return;
  CloudSyncService* service = &sync;
  ApiService* client = &api;
  DatabaseService* library = &store;
  // The captures live in the lambda object, not in the coroutine it starts, so the job runner has
  // to keep the function until its task has ended.
  hooks.startJob(kCloudInclusionJob, [client, library]() -> QCoro::Task<void> {
    co_await pushCloudInclusion(*library, *client);
  });
  // Copied out because the job may run after the caller's status is gone.
  const qint64 cloudPhotos = status.cloudPhotos;
  hooks.startJob(kCloudSyncRunJob, [service, cloudPhotos]() -> QCoro::Task<void> {
    // The rows the cloud lost are reset first, so that this run sends them again.
    const qint64 reset = co_await service->reconcileCloudSyncedFlags(cloudPhotos);
    (void)reset;
    const CloudSyncRunResult result = co_await service->run();
    (void)result;
  });
  hooks.startJob(kLocationBackfillJob, [service]() -> QCoro::Task<void> {
    const qint64 sent = co_await service->reconcileLocationsBackfill();
    (void)sent;
  });
  hooks.startJob(kCloudIdentifierBackfillJob, [service]() -> QCoro::Task<void> {
    const qint64 sent = co_await service->reconcileCloudIdentifiersBackfill();
    (void)sent;
  });
  hooks.startJob(kDeviceRegistrationJob, [client, library, hostName, hooks]() -> QCoro::Task<void> {
    co_await registerThisDevice(*client, *library, hostName, hooks);
  });
}

}  // namespace zentu
