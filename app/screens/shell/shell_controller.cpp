// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/shell_controller.h"

#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/cross_device_open_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/widgets/sign_out_question.h"

#include <QPointer>

#include <exception>

namespace zentu {
namespace {

const QString kShellTag = QStringLiteral("shell");

}  // namespace

ShellController::ShellController(ShellServices services, QObject* parent)
    : QObject(parent), _services(std::move(services)) {
  _context.settingsCloud = new CounterNotifier(this);
  _context.libraryChanged = new CounterNotifier(this);
  _context.homeReset = new CounterNotifier(this);
  _context.homeLeft = new CounterNotifier(this);
  _context.settingsAi = new CounterNotifier(this);
  _context.pendingHandoff = new PendingHandoffNotifier(this);
  _context.pendingItem = new PendingItemNotifier(this);
  _context.assistantRefresh = new CounterNotifier(this);
  _context.settingsAccount = new CounterNotifier(this);

  _context.openSettingsCloud = [this] {
    select(settings);
    _context.settingsCloud->bump();
  };
  _context.openSettingsAi = [this] {
    select(settings);
    _context.settingsAi->bump();
  };
  _context.openSettingsAccount = [this] {
    select(settings);
    _context.settingsAccount->bump();
  };
  // select() bumps assistantRefresh already.
  _context.openAssistant = [this] { select(assistant); };
  _context.onLibraryChanged = [this] { _context.libraryChanged->bump(); };
  _context.onOpenHandoff = [this](const HandoffBrowseFilter& filter) { _openHandoff(filter); };
  _context.onOpenItem = [this](qint64 mediaId) {
    _context.pendingItem->set(mediaId);
    select(home);
  };
  _context.isCloudEnabled = [isCloudEnabled = _services.isCloudEnabled] {
    return isCloudEnabled ? isCloudEnabled() : false;
  };
  _context.aiIntegrationEnabled = [&database = _services.database] {
    try {
      return database.isAiIntegrationEnabled();
    } catch (const std::exception& error) {
      logError(kShellTag, QStringLiteral("cannot read the AI integration setting: %1").arg(QString::fromUtf8(error.what())));
      return false;
    }
  };
  _context.onSignOut = [this] { signOut(); };

  if (_services.lifecycle.add) {
    QPointer<ShellController> guard(this);
    _lifecycleId = _services.lifecycle.add([guard](engine::LifecycleState state) {
      if (guard) guard->_onLifecycle(state);
    });
  }

  try {
    const QString deviceId = _services.database.getOrCreateDeviceId();
    _crossDevice = std::make_unique<CrossDeviceOpenService>(
        _services.api, _services.database, deviceId, _context.isCloudEnabled,
        [this](const HandoffBrowseFilter& filter) { _openHandoff(filter); }, _services.timers);
    _crossDevice->start();
  } catch (const std::exception& error) {
    // Without a device id there is nothing to poll for; the rest of the shell works.
    logError(kShellTag, QStringLiteral("no cross-device open: %1").arg(QString::fromUtf8(error.what())));
  }
}

ShellController::~ShellController() {
  if (_lifecycleId && _services.lifecycle.remove) _services.lifecycle.remove(*_lifecycleId);
  if (_crossDevice) _crossDevice->dispose();
  // Private mode belongs to the session it was unlocked in: a later sign-in, whoever it is,
  // starts with private folders hidden and has to give the app password again.
  _services.privateMode.exit();
}

void ShellController::select(int index) {
  if (index < 0 || index >= kPageCount) return;
  const bool changed = index != _selected;
  const bool leavesHome = changed && _selected == home;
  _selected = index;
  if (leavesHome) _context.homeLeft->bump();
  // The reload request goes before the page is shown: a page built by its first showing loads
  // itself, and must not load a second time on the request that follows.
  if (index == assistant) _context.assistantRefresh->bump();
  if (changed) emit selectedChanged(index);
}

void ShellController::tapBrand() {
  if (_selected == home) {
    _context.homeReset->bump();
  } else {
    select(home);
  }
}

void ShellController::signOut() {
  // The gate destroys this shell while signing out notifies, so nothing here may touch `this`
  // after the call.
  [](AuthService& auth) -> QCoro::Task<void> {
    try {
      co_await auth.signOut();
    } catch (...) {
      logError(kShellTag, QStringLiteral("sign-out failed: ") + describeFailure(std::current_exception()));
    }
  }(_services.auth);
}

void ShellController::requestSignOut(QWidget* dialogParent) {
  if (_askingToSignOut) return;
  _askingToSignOut = true;
  // The screen that asked may go while the question is open; its answer is dropped then.
  [](QPointer<ShellController> self, QPointer<QWidget> parent, bool parentGiven, Asker asker) -> QCoro::Task<void> {
    std::optional<int> answer;
    try {
      answer = co_await asker(parent, signOutQuestion());
    } catch (...) {
      logError(kShellTag, QStringLiteral("the sign-out question failed: ") + describeFailure(std::current_exception()));
    }
    if (!self) co_return;
    self->_askingToSignOut = false;
    if (answer == kYesAnswer && (parent || !parentGiven)) self->signOut();
  }(this, dialogParent, dialogParent != nullptr, _services.asker);
}

void ShellController::_onLifecycle(engine::LifecycleState state) {
  switch (state) {
    case engine::LifecycleState::resumed:
      if (_crossDevice) {
        [](CrossDeviceOpenService* service) -> QCoro::Task<void> {
          try {
            co_await service->resume();
          } catch (...) {
            logError(kShellTag, QStringLiteral("cross-device resume failed: ") + describeFailure(std::current_exception()));
          }
        }(_crossDevice.get());
      }
      break;
    // The strip promises the private folders lock when the user switches apps: another
    // application taking the focus makes this one inactive, with its window still in sight.
    case engine::LifecycleState::inactive:
    case engine::LifecycleState::paused:
    case engine::LifecycleState::hidden:
    case engine::LifecycleState::detached:
      _services.privateMode.exit();
      break;
  }
}

void ShellController::_openHandoff(const HandoffBrowseFilter& filter) {
  _context.pendingHandoff->set(filter);
  select(home);
}

}  // namespace zentu
