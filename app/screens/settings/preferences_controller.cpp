// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/preferences_controller.h"

#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"

#include <QPointer>

namespace zentu {

// Holds the current preferences in memory for the sections to read. A choose method sets the
// member first, then emits changed(), then hands the write to _choices, so the getters already
// answer the new value when the sections render. Launch at login goes the other way: its status
// changes only once the service has answered. _choices must stay declared before _showNotice,
// since it is given the callable before that is moved from.
PreferencesController::PreferencesController(DatabaseService& database, BackgroundIndexer& indexer,
                                             std::unique_ptr<LaunchAtLoginService> launchAtLogin,
                                             std::function<void(const QString&, int)> showNotice, QObject* parent)
    : QObject(parent),
      _choices(database, showNotice),
      _indexer(indexer),
      _launchAtLogin(std::move(launchAtLogin)),
      _showNotice(std::move(showNotice)),
      _uploadPolicy(database.getUploadPolicy()),
      _resultLimit(database.getSearchResultLimit()),
      _sensitivity(database.getSearchSensitivity()),
      _viewMode(database.getRecentViewDefaultMode()) {}

void PreferencesController::chooseUploadPolicy(UploadPolicy policy) {
  if (policy == _uploadPolicy) return;
  _uploadPolicy = policy;
  Q_EMIT changed();
  // The pass reads the stored policy: it runs once the policy is stored.
  _choices.save([policy](DatabaseService& library) { library.setUploadPolicy(policy); },
        [this] { _indexer.requestPolicyPass(); });
}

void PreferencesController::chooseResultLimit(int limit) {
  if (limit == _resultLimit) return;
  _resultLimit = limit;
  Q_EMIT changed();
  _choices.save([limit](DatabaseService& library) { library.setSearchResultLimit(limit); });
}

void PreferencesController::chooseSensitivity(SearchSensitivity sensitivity) {
  if (sensitivity == _sensitivity) return;
  _sensitivity = sensitivity;
  Q_EMIT changed();
  _choices.save([sensitivity](DatabaseService& library) { library.setSearchSensitivity(sensitivity); });
}

void PreferencesController::chooseViewMode(const QString& mode) {
  if (mode == _viewMode) return;
  _viewMode = mode;
  Q_EMIT changed();
  // The mode is captured by value, since the write may run after the caller's string is gone.
  _choices.save([mode](DatabaseService& library) { library.setRecentViewDefaultMode(mode); });
}

QCoro::Task<void> PreferencesController::loadLaunchAtLogin() {
  // Turns null if the controller is destroyed during the wait; no member may be touched after a
  // co_await without asking it.
  QPointer<PreferencesController> guard(this);
  const LaunchAtLoginStatus status = co_await _launchAtLogin->getStatus();
  if (!guard) co_return;
  _launchStatus = status;
  Q_EMIT changed();
}

QCoro::Task<void> PreferencesController::setLaunchAtLogin(bool enabled) {
  QPointer<PreferencesController> guard(this);
  std::optional<QString> failure;
  LaunchAtLoginStatus status = LaunchAtLoginStatus::unsupported;
  try {
    status = co_await _launchAtLogin->setEnabled(enabled);
  } catch (const LaunchAtLoginException& error) {
    failure = error.message();
  }
  // C++ allows no co_await inside a catch block, so the handler only notes the message and the
  // status is read again here.
  if (failure) {
    if (!guard) co_return;
    const LaunchAtLoginStatus reread = co_await _launchAtLogin->getStatus();
    status = reread;
  }
  if (!guard) co_return;
  _launchStatus = status;
  Q_EMIT changed();
  // The true status is shown before the notice, which may have no receiver. Exceptions other than
  // LaunchAtLoginException are not caught and reach whoever awaits the task.
  if (failure && _showNotice) _showNotice(kLaunchFailurePrefix + *failure, kNoticeMs);
}

}  // namespace zentu
