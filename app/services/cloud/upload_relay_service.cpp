// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/upload_relay_service.h"

#include <QDir>

namespace zentu {

UploadRelayService::UploadRelayService(QString appFolder, PlatformGate gate)
    : _appFolder(std::move(appFolder)), _gate(std::move(gate)) {}

QString UploadRelayService::relayFolder() const { return QDir(_appFolder).filePath(kRelayFolderName); }

void UploadRelayService::attach(engine::AppHost& host) {
  // A call the gate refuses leaves _attached false, so a later call can still attach; once
  // attached, further calls add no second observer.
  if (!_gate() || _attached) return;
  _attached = true;
  // The observer holds a plain this, so the service must live as long as the host may call it.
  host.addLifecycleObserver([this](engine::LifecycleState state) { onLifecycle(state); });
}

// No host this program runs on has a relay: with the gate open these would be the place for it.
QCoro::Task<int> UploadRelayService::spool() { co_return 0; }

QCoro::Task<RelayIngestResult> UploadRelayService::ingestResponses() { co_return RelayIngestResult{}; }

QCoro::Task<RelayIngestResult> UploadRelayService::resumeSync() {
  const RelayIngestResult result = co_await ingestResponses();
  co_return result;
}

QCoro::Task<void> UploadRelayService::cancelAndClear() { co_return; }

void UploadRelayService::onLifecycle(engine::LifecycleState state) {
  // Asked again on each transition, so a gate that closes after attach stops the work.
  if (!_gate()) return;
  using engine::LifecycleState;
  // QCoro tasks start when called, so dropping the returned task still runs spool; inactive
  // followed by paused calls it twice.
  if (state == LifecycleState::inactive || state == LifecycleState::paused) spool();
  if (state == LifecycleState::resumed) resumeSync();
}

}  // namespace zentu
