#include "app/screens/settings/preferences_controller.h"

#include "app/services/ingest/background_indexer.h"
#include "app/services/library/database_service.h"

#include <QPointer>

namespace zentu {

PreferencesController::PreferencesController(DatabaseService& database, BackgroundIndexer& indexer,
                                             std::unique_ptr<LaunchAtLoginService> launchAtLogin,
                                             std::function<void(const QString&, int)> showNotice, QObject* parent)
    : QObject(parent),
      _database(database),
      _indexer(indexer),
      _launchAtLogin(std::move(launchAtLogin)),
      _showNotice(std::move(showNotice)),
      _uploadPolicy(database.getUploadPolicy()),
      _resultLimit(database.getSearchResultLimit()),
      _sensitivity(database.getSearchSensitivity()),
      _viewMode(database.getRecentViewDefaultMode()) {}

void PreferencesController::chooseUploadPolicy(UploadPolicy policy) {
  if (policy == _uploadPolicy) return;
  _database.setUploadPolicy(policy);
  _uploadPolicy = policy;
  Q_EMIT changed();
  _indexer.requestPolicyPass();
}

void PreferencesController::chooseResultLimit(int limit) {
  if (limit == _resultLimit) return;
  _database.setSearchResultLimit(limit);
  _resultLimit = _database.getSearchResultLimit();
  Q_EMIT changed();
}

void PreferencesController::chooseSensitivity(SearchSensitivity sensitivity) {
  if (sensitivity == _sensitivity) return;
  _database.setSearchSensitivity(sensitivity);
  _sensitivity = sensitivity;
  Q_EMIT changed();
}

void PreferencesController::chooseViewMode(const QString& mode) {
  if (mode == _viewMode) return;
  _database.setRecentViewDefaultMode(mode);
  _viewMode = _database.getRecentViewDefaultMode();
  Q_EMIT changed();
}

QCoro::Task<void> PreferencesController::loadLaunchAtLogin() {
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
  if (failure) {
    if (!guard) co_return;
    const LaunchAtLoginStatus reread = co_await _launchAtLogin->getStatus();
    status = reread;
  }
  if (!guard) co_return;
  _launchStatus = status;
  Q_EMIT changed();
  if (failure && _showNotice) _showNotice(kLaunchFailurePrefix + *failure, kNoticeMs);
}

}  // namespace zentu
