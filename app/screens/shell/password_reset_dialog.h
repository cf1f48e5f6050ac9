// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two-step password reset of the sign-in screen: the user asks for a code by e-mail, then
// types the code with a new password. Every failure leaves the dialog open in its step with one
// error text and the typed values kept; a reply that comes back after the dialog closed changes
// nothing. A click outside, Esc and "Cancel" close it without an answer.

#include <QDialog>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zentu {

class ApiService;
class ErrorBanner;

enum class ForgotStep { request, confirm };

struct PasswordResetFieldErrors {
  std::optional<QString> email;
  std::optional<QString> code;
  std::optional<QString> newPassword;
  std::optional<QString> confirmation;
  bool operator==(const PasswordResetFieldErrors&) const = default;
};

// The dialog's state and its two cloud calls.
class PasswordResetController : public QObject {
  Q_OBJECT

 public:
  static inline const QString kInvalidEmail = QStringLiteral("Enter a valid email");
  static inline const QString kInvalidCode = QStringLiteral("Enter the 6-digit code from your email");
  static inline const QString kTooShort = QStringLiteral("At least 8 characters");
  static inline const QString kMismatch = QStringLiteral("Passwords do not match");
  static inline const QString kServerTooShort = QStringLiteral("Password must be at least 8 characters.");
  static inline const QString kNoNetwork = QStringLiteral("Could not reach the service. Check your network.");
  static inline const QString kServerTrouble = QStringLiteral("The service is having trouble. Try again in a minute.");
  static inline const QString kBadCode = QStringLiteral("Invalid or expired code. Request a new code below.");
  static inline const QString kTooManyAttempts = QStringLiteral("Too many attempts. Try again in a few minutes.");
  static inline const QString kUnexpected = QStringLiteral("Something went wrong. Please try again.");

  explicit PasswordResetController(ApiService& api, QObject* parent = nullptr);

  // The code, new-password and confirmation errors of the second step, all worked out together;
  // the code is trimmed first, the passwords are taken as typed.
  static PasswordResetFieldErrors validateConfirm(const QString& code, const QString& newPassword,
                                                  const QString& confirmation);

  ForgotStep step() const { return _step; }
  bool isBusy() const { return _busy; }
  const PasswordResetFieldErrors& fieldErrors() const { return _fieldErrors; }
  const std::optional<QString>& generalError() const { return _generalError; }

  // Asks for a code for the address; on success moves to the second step.
  QCoro::Task<void> submitRequest(QString email);
  // Sets the new password; on success emits passwordReset with the trimmed address.
  QCoro::Task<void> submitConfirm(QString email, QString code, QString newPassword, QString confirmation);
  // Back to the first step, the second step's errors cleared. Sends nothing.
  void backToRequest();
  // The dialog closed: replies still on their way change nothing from now on.
  void close() { _closed = true; }

 signals:
  void changed();
  void passwordReset(QString email);

 private:
  ApiService& _api;
  ForgotStep _step = ForgotStep::request;
  bool _busy = false;
  bool _closed = false;
  PasswordResetFieldErrors _fieldErrors;
  std::optional<QString> _generalError;
};

class PasswordResetDialog final : public QDialog {
  Q_OBJECT

 public:
  PasswordResetDialog(ApiService& api, const QString& initialEmail, QWidget* parent = nullptr);

  PasswordResetController& controller() { return *_controller; }
  // The address whose password was reset; none until then.
  const std::optional<QString>& resetEmail() const { return _resetEmail; }

 private:
  void _submitRequest();
  void _submitConfirm();
  void _backToRequest();
  void _sync();

  PasswordResetController* _controller;
  std::optional<QString> _resetEmail;
  ForgotStep _shownStep = ForgotStep::request;
  QLabel* _title;
  QLabel* _text;
  QLineEdit* _email;
  QLabel* _emailError;
  QLineEdit* _code;
  QLabel* _codeError;
  QLineEdit* _newPassword;
  QLabel* _newPasswordHelper;
  QLabel* _newPasswordError;
  QLineEdit* _confirmation;
  QLabel* _confirmationError;
  ErrorBanner* _banner;
  QPushButton* _resend;
  QPushButton* _cancel;
  QPushButton* _sendCode;
  QProgressBar* _sendCodeBusy;
  QPushButton* _reset;
  QProgressBar* _resetBusy;
};

// Shows the reset dialog over `caller`'s window with the address typed so far, and waits: the
// trimmed address whose password was reset, or none when the dialog closed any other way.
QCoro::Task<std::optional<QString>> showPasswordResetDialog(QWidget* caller, ApiService& api, QString initialEmail);

}  // namespace zentu
