// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the four preference sections of the Settings page show and what their choices do: the
// upload policy, the search result limit and sensitivity, the Most Recent section's default view
// and launch at login. Each choice is shown at once and stored off the UI thread (choice_writes.h).
// A choice equal to the current value does nothing.

#include "app/models/upload_policy.h"
#include "app/platform/platform_launch_at_login_service.h"
#include "app/services/library/choice_writes.h"
#include "shared/search_sensitivity.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zentu {

class BackgroundIndexer;
class DatabaseService;

class PreferencesController : public QObject {
  Q_OBJECT

 public:
  static inline const QString kLaunchFailurePrefix = QStringLiteral("Couldn't change launch-at-login: ");
  static constexpr int kNoticeMs = 4000;

  // Reads the stored values at once; the launch-at-login status is read by loadLaunchAtLogin.
  // Every collaborator must outlive the controller.
  PreferencesController(DatabaseService& database, BackgroundIndexer& indexer,
                        std::unique_ptr<LaunchAtLoginService> launchAtLogin,
                        std::function<void(const QString&, int)> showNotice, QObject* parent = nullptr);

  UploadPolicy uploadPolicy() const { return _uploadPolicy; }
  int resultLimit() const { return _resultLimit; }
  SearchSensitivity sensitivity() const { return _sensitivity; }
  const QString& viewMode() const { return _viewMode; }
  // None until it has been read.
  std::optional<LaunchAtLoginStatus> launchStatus() const { return _launchStatus; }

  // Stores the policy and runs a policy pass at once, so pending uploads start when it allows.
  void chooseUploadPolicy(UploadPolicy policy);
  void chooseResultLimit(int limit);
  void chooseSensitivity(SearchSensitivity sensitivity);
  void chooseViewMode(const QString& mode);
  QCoro::Task<void> loadLaunchAtLogin();
  // Shows the status the service answers; on its failure, the status read afresh and a notice.
  QCoro::Task<void> setLaunchAtLogin(bool enabled);

 Q_SIGNALS:
  void changed();

 private:
  ChoiceWrites _choices;
  BackgroundIndexer& _indexer;
  std::unique_ptr<LaunchAtLoginService> _launchAtLogin;
  std::function<void(const QString&, int)> _showNotice;
  UploadPolicy _uploadPolicy;
  int _resultLimit;
  SearchSensitivity _sensitivity;
  QString _viewMode;
  std::optional<LaunchAtLoginStatus> _launchStatus;
};

}  // namespace zentu
