// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Signing in and creating an account, in one form with two modes. On success AuthService holds
// the new session and notifies; the root gate then moves on, so this screen never navigates.

#include "app/widgets/notice_sink.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zentu {

class AnalyticsService;
class AuthService;
class ErrorBanner;

enum class AuthMode { signIn, signUp };

// The dialogs the sign-in screen opens, given by the composition root.
struct AuthDialogs {
  // Whether to wipe this computer's library so that another account can take it over; true
  // to wipe. Absent answers no.
  std::function<QCoro::Task<bool>(QString newEmail, QString oldEmail)> confirmAccountSwitch;
  // The password reset, given the address typed so far: the address whose password was reset,
  // or none. Absent hides "Forgot password?".
  std::function<QCoro::Task<std::optional<QString>>(QString email)> resetPassword;
  // Brief notices at the bottom of the window; absent shows none.
  TimedNoticeSink showNotice;
};

// What the user typed, as typed.
struct AuthForm {
  // The cloud service address; none keeps the one the session service has now.
  std::optional<QString> serviceAddress;
  QString email;
  QString password;
  QString firstName;
  QString lastName;
  std::optional<QString> referralCode;  // none until a source is chosen
  QString referralDetail;               // the free text shown for "Other"
  bool marketingOptIn = false;
};

struct AuthFieldErrors {
  std::optional<QString> serviceAddress;
  std::optional<QString> firstName;
  std::optional<QString> lastName;
  std::optional<QString> email;
  std::optional<QString> password;
  bool any() const { return serviceAddress || firstName || lastName || email || password; }
  bool operator==(const AuthFieldErrors&) const = default;
};

struct ReferralSource {
  QString label;
  QString code;
};
// In the order of the drop-down.
const std::vector<ReferralSource>& referralSources();

class AuthController : public QObject {
  Q_OBJECT

 public:
  AuthController(AuthService& auth, AnalyticsService& analytics, AuthDialogs dialogs, QObject* parent = nullptr);

  static std::optional<QString> validateEmail(const QString& email);
  static std::optional<QString> validatePassword(const QString& password, AuthMode mode);
  // Empty, or refused by the cloud client's rule (https, or anything only to this computer).
  static std::optional<QString> validateServiceAddress(const QString& address);
  // The names only in account creation; the service address only when the form has one.
  static AuthFieldErrors validate(const AuthForm& form, AuthMode mode);

  AuthMode mode() const { return _mode; }
  bool isBusy() const { return _busy; }
  const std::optional<QString>& errorText() const { return _errorText; }
  const AuthFieldErrors& fieldErrors() const { return _fieldErrors; }
  bool canResetPassword() const { return static_cast<bool>(_dialogs.resetPassword); }

  // Validates, then signs in or creates the account at the form's service address. Nothing
  // happens while busy, and nothing is sent when a field is refused. Every failure of the cloud
  // call ends as an error text; the form stays as it was.
  QCoro::Task<void> submit(AuthForm form);
  void toggleMode();
  static inline const QString kPasswordUpdatedNotice =
      QStringLiteral("Password updated. Sign in with your new password.");
  static constexpr int kPasswordUpdatedNoticeMs = 3000;

  // The reset address, when a password was reset and this screen is still shown; the notice
  // that the password changed is shown then too.
  QCoro::Task<std::optional<QString>> resetPassword(QString typedEmail);

 signals:
  void changed();

 private:
  QCoro::Task<void> _handleDifferentAccount(QString newEmail, QString oldEmail);
  void _setError(std::optional<QString> text);

  AuthService& _auth;
  AnalyticsService& _analytics;
  AuthDialogs _dialogs;
  AuthMode _mode = AuthMode::signIn;
  bool _busy = false;
  std::optional<QString> _errorText;
  AuthFieldErrors _fieldErrors;
};

class AuthScreen : public QWidget {
  Q_OBJECT

 public:
  static inline const QString kWithoutAccountText = QStringLiteral("Continue without an account");

  AuthScreen(AuthService& auth, AnalyticsService& analytics, AuthDialogs dialogs, QWidget* parent = nullptr);

  AuthController& controller() { return *_controller; }
  // What the fields hold now.
  AuthForm form() const;

 private:
  void _submit();
  void _openForgotPassword();
  void _sync();

  AuthController* _controller;
  QLineEdit* _serviceAddress;
  QLabel* _serviceAddressError;
  QLineEdit* _firstName;
  QLineEdit* _lastName;
  QLineEdit* _email;
  QLineEdit* _password;
  QComboBox* _referral;
  QLineEdit* _referralDetail;
  QWidget* _marketingRow;
  QCheckBox* _marketing;
  QLabel* _marketingText;
  QLabel* _firstNameError;
  QLabel* _lastNameError;
  QLabel* _emailError;
  QLabel* _passwordError;
  QLabel* _passwordHelper;
  QLabel* _referralLabel;
  QPushButton* _forgot;
  ErrorBanner* _banner;
  QPushButton* _submitButton;
  QProgressBar* _busyIndicator;
  QPushButton* _toggle;
  QPushButton* _withoutAccount;
};

}  // namespace zentu
