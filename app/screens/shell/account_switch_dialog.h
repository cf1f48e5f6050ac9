// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The question asked when a sign-in or a new account succeeds for another account than the one
// whose library is indexed on this computer: wipe the local library and go on as the new
// account, or keep everything as it is. Wiping cannot be undone, so only "Wipe and sign in"
// answers yes and a click outside the dialog does not close it.

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

namespace zentu {

class AccountSwitchDialog final : public QDialog {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Sign in to a different account?");

  AccountSwitchDialog(const QString& newEmail, const QString& oldEmail, QWidget* parent = nullptr);

  // The explanation as rich text, the two addresses in semibold and escaped.
  static QString explanation(const QString& newEmail, const QString& oldEmail);
};

// Shows the dialog over `caller`'s window and waits: true only when the user chose to wipe.
QCoro::Task<bool> showAccountSwitchDialog(QWidget* caller, QString newEmail, QString oldEmail);

}  // namespace zentu
