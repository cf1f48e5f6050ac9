// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two dialogs in which the app password is typed: one creates it the first time it is
// needed, the other asks for it before a guarded step (entering private mode, changing a
// folder's private flag). Callers open the set-up dialog while no app password is configured
// and the prompt otherwise, and go on only on a true result.
//
// Both are modal over the caller's window and cannot be closed by a click outside; Esc, the
// window's close button and "Cancel" all answer false. The dialogs never see the stored hash:
// hashing, storing and checking belong to AppPasswordService, and they keep no copy of the
// password once closed.

#include <QDialog>
#include <QList>
#include <QString>

#include <initializer_list>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zentu {

class AppPasswordService;

// Opens the set-up dialog over `parent`'s window and waits for it: true once a new app password
// is stored, false for any other ending (also when the window is destroyed under it). The
// dialog is parented to the window rather than to `parent`, so a caller that goes away while it
// is open does not take it along; the caller checks that it still exists when this returns.
QCoro::Task<bool> showAppPasswordSetupDialog(QWidget* parent, AppPasswordService& service);
// Opens the prompt with the caller's message: true once the typed password verified.
QCoro::Task<bool> showAppPasswordPromptDialog(QWidget* parent, QString message, AppPasswordService& service);

// Texts and behaviour shared by the two dialogs.
class AppPasswordDialogBase : public QDialog {
  Q_OBJECT

 public:
  // The error line's text; empty while there is nothing to report.
  QString errorText() const;
  // Checks what was typed; closes with Accepted when it is good, else shows why not.
  virtual void submit() = 0;

 protected:
  explicit AppPasswordDialogBase(QWidget* parent);

  // One masked field of a dialog: its objectName and the label above it.
  struct FieldSpec {
    QString objectName;
    QString label;
  };
  // Fills the dialog from top to bottom: the message, each field under its label, the error
  // line, then "Cancel" and the submitting button. Enter in the last field submits and the first
  // field has the focus. Returns the fields in the order given.
  QList<QLineEdit*> buildContent(const QString& message, const QString& messageObjectName,
                                 std::initializer_list<FieldSpec> fields, const QString& submitText,
                                 const QString& submitObjectName);
  void showError(const QString& text);
  void clearError();
  // Disables the buttons and fields while the key derivation runs, and for good once the dialog
  // has its answer, so that a second submit cannot store or check again.
  void setBusy(bool busy);
  bool isBusy() const { return _busy || _answered; }
  void answer();

 private:
  // A masked field whose typing clears the error line.
  QLineEdit* makePasswordField(const QString& objectName);
  QPushButton* makeButton(const QString& text, const QString& objectName);

  QLabel* _error = nullptr;
  bool _busy = false;
  bool _answered = false;
};

class AppPasswordSetupDialog final : public AppPasswordDialogBase {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("Set up your app password");
  static inline const QString kExplanation = QStringLiteral(
      "Your app password unlocks private folders. Only a salted hash of it is kept, on this computer, apart from "
      "any account. There is no recovery if you forget it.");
  static inline const QString kNewLabel = QStringLiteral("New password");
  static inline const QString kConfirmLabel = QStringLiteral("Confirm password");
  static inline const QString kTooShortText = QStringLiteral("Password must be at least 8 characters.");
  static inline const QString kMismatchText = QStringLiteral("Passwords do not match.");
  static inline const QString kStoreFailedText = QStringLiteral("Could not save the app password. Please try again.");
  // Counted in UTF-16 code units, nothing trimmed.
  static constexpr qsizetype kMinimumLength = 8;

  explicit AppPasswordSetupDialog(AppPasswordService& service, QWidget* parent = nullptr);

  void submit() override;

 private:
  AppPasswordService& _service;
  QLineEdit* _newPassword;
  QLineEdit* _confirm;
};

class AppPasswordPromptDialog final : public AppPasswordDialogBase {
  Q_OBJECT

 public:
  static inline const QString kTitle = QStringLiteral("App password");
  static inline const QString kFieldLabel = QStringLiteral("Password");
  static inline const QString kWrongPasswordText = QStringLiteral("Wrong password.");

  AppPasswordPromptDialog(AppPasswordService& service, const QString& message, QWidget* parent = nullptr);

  void submit() override;

 private:
  AppPasswordService& _service;
  QLineEdit* _password;
};

}  // namespace zentu
