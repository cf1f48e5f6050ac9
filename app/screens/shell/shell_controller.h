// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state of the navigation shell: which page is selected, the eight notifiers between pages
// and the callbacks that switch pages, the poll for open requests from the user's other devices,
// and the reaction to the window's lifecycle. The AppShell widget draws it.

#include "app/screens/shell/shell_context.h"
#include "app/widgets/question_dialog.h"

#include <QObject>

#include <functional>
#include <memory>

namespace zentu {

class ApiService;
class TimerSource;
class AuthService;
class CrossDeviceOpenService;
class DatabaseService;
class PrivateModeState;

struct ShellServices {
  DatabaseService& database;
  AuthService& auth;
  ApiService& api;
  PrivateModeState& privateMode;
  // The cloud mode as the cloud sync keeps it; null counts as off.
  std::function<bool()> isCloudEnabled;
  LifecycleRegistration lifecycle;
  // Timers of the cross-device poll; null means real Qt timers.
  TimerSource* timers = nullptr;
  // Asks before the rail's sign-out.
  Asker asker = ask;
};

class ShellController : public QObject {
  Q_OBJECT

 public:
  enum Page { home = 0, settings = 1, assistant = 2, help = 3 };
  static constexpr int kPageCount = 4;

  // Registers the lifecycle observer and starts the cross-device poll.
  explicit ShellController(ShellServices services, QObject* parent = nullptr);
  // Unregisters the observer, stops the poll and leaves private mode.
  ~ShellController() override;

  int selectedIndex() const { return _selected; }
  // Selecting the Assistant asks it to reload, also when it is already shown.
  void select(int index);
  // The rail's brand mark: back to Home, or, on Home already, Home back to its idle view.
  void tapBrand();
  // Signs out; the root gate then replaces the shell by the sign-in screen.
  void signOut();
  // Asks over `dialogParent`'s window first, and signs out only on "Sign out". One question at a
  // time: a second request while it is open is dropped.
  void requestSignOut(QWidget* dialogParent);
  bool isAskingToSignOut() const { return _askingToSignOut; }

  ShellContext& context() { return _context; }
  // None when the device id could not be read at start.
  CrossDeviceOpenService* crossDeviceOpen() { return _crossDevice.get(); }

 signals:
  void selectedChanged(int index);

 private:
  void _onLifecycle(engine::LifecycleState state);
  void _openHandoff(const HandoffBrowseFilter& filter);

  ShellServices _services;
  int _selected = home;
  ShellContext _context;
  std::unique_ptr<CrossDeviceOpenService> _crossDevice;
  std::optional<int> _lifecycleId;
  bool _askingToSignOut = false;
};

}  // namespace zentu
