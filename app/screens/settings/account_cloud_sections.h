// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Puts the cloud and account sections on the settings page: Cloud AI Access, Folder access
// (only while the cloud mode is on) and Account, with the cloud state they share. The cloud
// state is loaded when the page is built and again whenever the application is resumed, the
// captioning progress polled from then on.

#include "app/screens/settings/cloud_settings_controller.h"
#include "app/screens/shell/shell_context.h"
#include "app/services/cloud/account_deletion.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zentu {

class AuthService;
class Clock;
class SettingsScreen;

struct AccountCloudInputs {
  ApiService& api;
  AuthService& auth;
  DatabaseService& database;
  AnalyticsService& analytics;
  TimerSource& timers;
  const Clock& clock;
  CloudSyncHooks sync;
  std::function<void()> refreshCaptions;
  // Deletes the cloud account and signs out, the library kept or removed as asked.
  std::function<QCoro::Task<void>(LibraryOnThisComputer)> deleteAccount;
  // The cloud MCP endpoint an assistant connects to.
  QString connectorUrl;
  std::function<void(const QString&)> clipboard;
  std::function<void(const QString&, int)> showNotice;
  // The host's lifecycle: the page observes it while it lives. Empty: no reload on resume.
  LifecycleRegistration lifecycle;
};

// Loads the cloud state again on every resume (the cloud mode may have changed on another device
// meanwhile), unless a load is still under way; the observer goes with the controller.
void reloadCloudStateOnResume(CloudSettingsController& cloud, const LifecycleRegistration& lifecycle);

// The controller is owned by the page; returned for tests.
CloudSettingsController* installAccountAndCloudSections(SettingsScreen& page, AccountCloudInputs inputs);

}  // namespace zentu
