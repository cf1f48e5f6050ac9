// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "Account" section of Settings: who is signed in and "Sign out", which asks first; signed
// out, "Sign in" and what an account is needed for; while the
// cloud mode is on, the entry to the devices of the account; and in its "Danger zone" the deletion of the account,
// reached only through two confirmations (app/widgets/account_deletion_dialogs.h). The deletion
// records its analytics event, sends the queue, and then runs the composition root's
// delete-account action, which deletes the cloud account and signs out, keeping the library on
// this computer unless the user asked to remove it too.

#include "app/models/api_models.h"
#include "app/services/cloud/account_deletion.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace zentu {

class AnalyticsService;
class ApiService;
class AuthService;
class DatabaseService;
class TimerSource;

struct AccountSectionInputs {
  AuthService& auth;
  ApiService& api;
  DatabaseService& database;
  AnalyticsService& analytics;
  // The 3 s hold of the first deletion question.
  TimerSource& timers;
  // Deletes the cloud account and signs out, the library kept or removed as asked; fails when the
  // cloud did not delete the account.
  std::function<QCoro::Task<void>(LibraryOnThisComputer)> deleteAccount;
  // Shows a page over the settings column.
  std::function<void(QWidget*)> pushPage;
  // A brief notice (text, milliseconds).
  std::function<void(const QString&, int)> showNotice;
};

class AccountSection final : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kDeleteFailed = QStringLiteral("Could not delete your account. Try again in a moment.");
  static constexpr int kNoticeMs = 4'000;
  static inline const QString kNeedsAccountText =
      QStringLiteral("Cloud AI Access, Folder access, your devices, the Assistant page and uploads need an account on "
                     "your cloud service. Sign in here to use them; everything else works without one.");

  explicit AccountSection(AccountSectionInputs inputs, QWidget* parent = nullptr);

  // The last cloud status the settings page knows; the devices entry shows while it says the
  // cloud mode is on.
  void setCloudStatus(std::optional<CloudStatus> status);
  bool deleting() const { return _deleting; }
  void render();

  // The whole deletion flow: both questions, then the deletion. Runs once at a time.
  QCoro::Task<void> startDeletion();
  // Asks first; signs out only on "Sign out".
  QCoro::Task<void> signOutAfterAsking();

 private:
  QCoro::Task<void> _performDeletion(LibraryOnThisComputer library);

  AccountSectionInputs _inputs;
  std::optional<CloudStatus> _cloudStatus;
  bool _deleting = false;
  bool _asking = false;
  QLabel* _email;
  QPushButton* _signOut;
  QPushButton* _signIn;
  QLabel* _needsAccount;
  QWidget* _devices;
  QWidget* _dangerZone;
  QPushButton* _delete;
};

}  // namespace zentu
