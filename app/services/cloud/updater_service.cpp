// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/updater_service.h"

#include "app/utils/failure_text.h"
#include "app/utils/log.h"

namespace zentu {

void UpdateReadyState::markReady(AvailableUpdate update) {
  // A repeated report of the same version and location emits nothing; one that differs in either
  // replaces the held update and emits again.
  if (_update == update) return;
  _update = std::move(update);
  Q_EMIT changed();
}

UpdaterService::UpdaterService(UpdaterBackend& backend, QString feedUrl, UpdateReadyState& state, DebugLog debugLog)
    : _backend(backend), _feedUrl(std::move(feedUrl)), _state(state), _debugLog(std::move(debugLog)) {}

QCoro::Task<void> UpdaterService::init() {
  if (!isEnabled()) co_return;
  try {
    co_await _backend.setFeedURL(_feedUrl);
    co_await _backend.setScheduledCheckInterval(kCheckIntervalSeconds);
    // Registered last, so a failure in either step above leaves no callback in place. It captures
    // the state and not the service, so a report needs only the state to be alive.
    _backend.onUpdateDownloaded([&state = _state](AvailableUpdate update) { state.markReady(std::move(update)); });
  } catch (...) {
    _log(QStringLiteral("UpdaterService.init failed (non-fatal): "), std::current_exception());
  }
}

QCoro::Task<void> UpdaterService::checkForUpdates(bool userInitiated) {
  if (!isEnabled()) co_return;
  try {
    // The backend's flag is the reverse of this one: the default userInitiated = true asks for a
    // check with background = false.
    co_await _backend.checkForUpdates(!userInitiated);
  } catch (...) {
    _log(QStringLiteral("UpdaterService.checkForUpdates failed (non-fatal): "), std::current_exception());
  }
}

void UpdaterService::_log(const QString& prefix, const std::exception_ptr& error) const {
  // C++ keeps no trace of where an exception was thrown; its type and text stand in for one.
  const QString line = prefix + describeFailure(error);
  if (_debugLog) {
    _debugLog(line);
  } else {
    logInfo(QStringLiteral("updater"), line);
  }
}

}  // namespace zentu
