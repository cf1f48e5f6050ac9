// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/auth_dialogs.h"

#include "app/screens/shell/account_switch_dialog.h"
#include "app/screens/shell/password_reset_dialog.h"

#include <QPointer>
#include <QWidget>

namespace zentu {

AuthDialogs makeAuthDialogs(QWidget* window, ApiService& api, TimedNoticeSink notices) {
  const QPointer<QWidget> host(window);
  // Plain lambdas handing back the dialogs' own tasks: a coroutine lambda would keep its
  // captures in the std::function, which may go with the sign-in screen while a dialog is open.
  return AuthDialogs{
      .confirmAccountSwitch = [host](QString newEmail, QString oldEmail) {
        return showAccountSwitchDialog(host.data(), std::move(newEmail), std::move(oldEmail));
      },
      .resetPassword = [host, &api](QString email) { return showPasswordResetDialog(host.data(), api, std::move(email)); },
      .showNotice = std::move(notices),
  };
}

}  // namespace zentu
