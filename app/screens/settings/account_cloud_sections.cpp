// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/account_cloud_sections.h"

#include "app/screens/settings/account_section.h"
#include "app/screens/settings/cloud_ai_access_section.h"
#include "app/screens/settings/cloud_folder_access_section.h"
#include "app/screens/settings/scan_folders_section.h"
#include "app/screens/settings/settings_screen.h"
#include "app/services/cloud/auth_service.h"

#include <QPointer>

namespace zentu {

// Builds the cloud, account and folder access sections of the settings page around one shared
// CloudSettingsController, which is parented to the page. The controller's changed signal runs a
// local function that passes the status to the account section and adds or removes the folder
// section. A lifecycle observer reloads the controller on resume, and a coroutine started last
// loads it and then begins polling. The signal is connected before that load, so a change reported
// during it reaches the sections.
void reloadCloudStateOnResume(CloudSettingsController& cloud, const LifecycleRegistration& lifecycle) {
  if (!lifecycle.add) return;
  const int id = lifecycle.add([guard = QPointer<CloudSettingsController>(&cloud)](engine::LifecycleState state) {
    if (state == engine::LifecycleState::resumed && guard) guard->reload();
  });
  // The remove function is copied into the lambda because the registration is only a reference
  // here and may be gone by the time the controller is destroyed.
  QObject::connect(&cloud, &QObject::destroyed, [remove = lifecycle.remove, id] {
    if (remove) remove(id);
  });
}

CloudSettingsController* installAccountAndCloudSections(SettingsScreen& page, AccountCloudInputs inputs) {
  // The sign-in screen takes the window from the shell at every change of the session, so the
  // answer holds for the page's life; "Sign in" is the Account section's own.
  const AccountGate account{
      .signedIn = [&auth = inputs.auth] { return auth.isAuthenticated(); },
      .openSignIn = [&auth = inputs.auth] { auth.chooseToSignIn(); },
  };
  auto* cloud = new CloudSettingsController(
      CloudSettingsController::Inputs{
          .api = inputs.api,
          .database = inputs.database,
          .analytics = inputs.analytics,
          .timers = inputs.timers,
          .sync = inputs.sync,
          .refreshCaptions = inputs.refreshCaptions,
          .showNotice = inputs.showNotice,
          .account = account,
      },
      &page);
  page.installSection(SettingsScreen::Section::cloudAiAccess,
                      new CloudAiAccessSection(*cloud, inputs.clock, inputs.connectorUrl, inputs.clipboard));
  auto* accountSection = new AccountSection(AccountSectionInputs{
      .auth = inputs.auth,
      .api = inputs.api,
      .database = inputs.database,
      .analytics = inputs.analytics,
      .timers = inputs.timers,
      .deleteAccount = inputs.deleteAccount,
      .pushPage = [&page](QWidget* pushed) { page.pushPage(pushed); },
      .showNotice = inputs.showNotice,
  });
  page.installSection(SettingsScreen::Section::account, accountSection);

  auto* folders = new CloudFolderAccessController(inputs.database, inputs.api, inputs.sync, account, &page);
  // The signal connected next tells only of later changes, so the folders already known are handed
  // over once here.
  folders->setFolders(page.scanFolders().folders());
  QObject::connect(&page.scanFolders(), &ScanFoldersController::changed, folders,
                   [folders, &page] { folders->setFolders(page.scanFolders().folders()); });
  // The folder section is there only while the cloud mode is known to be on, or without an
  // account, to say that it needs one.
  const auto follow = [cloud, folders, accountSection, pagePointer = QPointer<SettingsScreen>(&page)] {
    if (!pagePointer) return;
    accountSection->setCloudStatus(cloud->status());
    // With an account but no status yet, this is false and the folder section stays away; a status
    // with cloudEnabled set makes it true. Comparing it with the section already shown keeps
    // repeated signals from rebuilding that section.
    const bool on = cloud->needsAccount() || (cloud->status() && cloud->status()->cloudEnabled);
    QWidget* shown = pagePointer->sectionWidget(SettingsScreen::Section::cloudFolderAccess);
    if (on && !shown) {
      pagePointer->installSection(SettingsScreen::Section::cloudFolderAccess, new CloudFolderAccessSection(*folders));
    } else if (!on && shown) {
      pagePointer->installSection(SettingsScreen::Section::cloudFolderAccess, nullptr);
    }
  };
  QObject::connect(cloud, &CloudSettingsController::changed, &page, follow);
  follow();
  reloadCloudStateOnResume(*cloud, inputs.lifecycle);
  // The controller is a parameter, not a capture: parameters are copied into the coroutine's
  // frame, while captures would die with this temporary lambda at the first suspension.
  [](CloudSettingsController* controller) -> QCoro::Task<void> {
    QPointer<CloudSettingsController> guard(controller);
    co_await controller->load();
    if (guard) guard->startPolling();
  }(cloud);
  return cloud;
}

}  // namespace zentu
