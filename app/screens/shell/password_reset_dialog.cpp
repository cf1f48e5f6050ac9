// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/password_reset_dialog.h"

#include "app/screens/shell/auth_screen.h"
#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/form_field.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace zentu {
namespace {

// Runs a password reset in two steps against the cloud service: the first sends a code to an
// address, the second sends that code with a new password. The controller holds the step, the busy
// flag and the error texts, and emits changed() after it updates them; the dialog answers by
// redrawing itself from that state in _sync. User input goes the other way, from the buttons and
// Enter through small detached coroutines into the controller's submit methods. A reply may arrive
// after the dialog has closed or been destroyed, so both submit methods check for that before they
// touch any member again.
const QString kPasswordResetTag = QStringLiteral("password reset");

// The length is checked first, so an empty code fails at once. "012345" passes, while "12345" and
// "12a456" do not.
bool isSixDigits(const QString& code) {
  if (code.size() != 6) return false;
  // Only the ASCII digits: the service reads nothing else as a code.
  for (const QChar ch : code) {
    // QChar::isDigit would also accept the digits of other scripts, so the range is compared
    // directly.
    if (ch < u'0' || ch > u'9') return false;
  }
  return true;
}

}  // namespace

// ---- controller

PasswordResetController::PasswordResetController(ApiService& api, QObject* parent) : QObject(parent), _api(api) {}

// The three checks do not depend on each other, so one press can show several errors: the code
// "12345" with the passwords "abc" and "abd" sets all three. Two empty passwords match and give
// only the length error.
PasswordResetFieldErrors PasswordResetController::validateConfirm(const QString& code, const QString& newPassword,
                                                                  const QString& confirmation) {
  PasswordResetFieldErrors errors;
  if (!isSixDigits(code.trimmed())) errors.code = kInvalidCode;
  // size() counts UTF-16 units, not visible characters; seven units fail and eight pass.
  if (newPassword.size() < 8) errors.newPassword = kTooShort;
  if (confirmation != newPassword) errors.confirmation = kMismatch;
  return errors;
}

// The address and the outcome are kept in locals across the wait, and members are written only
// before it or after the guard check. The address check is deliberately loose: after trimming, any
// text with an "@" in it goes to the service.
QCoro::Task<void> PasswordResetController::submitRequest(QString email) {
  // A second click or Enter while a call is under way ends here, so at most one call runs at a
  // time, whichever step started it.
  if (_busy || _closed) co_return;
  const QString address = email.trimmed();
  if (address.isEmpty() || !address.contains(u'@')) {
    _fieldErrors.email = kInvalidEmail;
    emit changed();
    co_return;
  }
  // Set and announced before the call, so that the form is already disabled and the old errors are
  // gone while the reply is awaited.
  _busy = true;
  _generalError.reset();
  _fieldErrors.email.reset();
  emit changed();

  ApiService& api = _api;
  // The dialog owns this controller, so both can be deleted during the wait. The guard lives in
  // the coroutine's frame and turns null when that happens.
  QPointer<PasswordResetController> guard(this);
  std::optional<QString> failure;
  try {
    co_await api.requestPasswordReset(address);
  } catch (const ApiException& error) {
    switch (error.kind()) {
      case ApiException::Kind::network:
        failure = kNoNetwork;
        break;
      case ApiException::Kind::server:
        failure = kServerTrouble;
        break;
      // Kinds without a case of their own, rateLimit and badRequest among them, get the general
      // text in this step.
      default:
        failure = kUnexpected;
        break;
    }
  } catch (...) {
    logError(kPasswordResetTag, QStringLiteral("requesting a code failed: ") + describeFailure(std::current_exception()));
    failure = kUnexpected;
  }
  // The guard must be tested before _closed, because reading _closed through a deleted controller
  // would be undefined behaviour. Up to this line, only locals and static texts are used after the
  // wait.
  if (!guard || _closed) co_return;
  _busy = false;
  if (failure) {
    _generalError = failure;
  } else {
    // The step changes together with the end of the busy state, before the one changed() below, so
    // the dialog never draws the new step as busy.
    _step = ForgotStep::confirm;
  }
  emit changed();
}

// Bad input is answered without a call. Otherwise one call is made, and its outcome becomes a
// success signal, an error at the password field or a general error; both kinds of error leave the
// step at confirm.
QCoro::Task<void> PasswordResetController::submitConfirm(QString email, QString code, QString newPassword,
                                                         QString confirmation) {
  if (_busy || _closed) co_return;
  const PasswordResetFieldErrors errors = validateConfirm(code, newPassword, confirmation);
  if (errors.code || errors.newPassword || errors.confirmation) {
    // Copied one by one so that the email error is left alone. A field that is valid now gets an
    // empty value, which removes its error from an earlier try.
    _fieldErrors.code = errors.code;
    _fieldErrors.newPassword = errors.newPassword;
    _fieldErrors.confirmation = errors.confirmation;
    emit changed();
    co_return;
  }
  const QString address = email.trimmed();
  _busy = true;
  _generalError.reset();
  _fieldErrors.code.reset();
  _fieldErrors.newPassword.reset();
  _fieldErrors.confirmation.reset();
  emit changed();

  ApiService& api = _api;
  QPointer<PasswordResetController> guard(this);
  std::optional<QString> failure;
  std::optional<QString> passwordError;
  try {
    co_await api.confirmPasswordReset(code.trimmed(), address, newPassword);
  } catch (const ApiException& error) {
    switch (error.kind()) {
      case ApiException::Kind::badRequest:
        // A bad request can concern the password or the code, and only the message text tells them
        // apart. A message containing "8 characters", in any letter case, goes to the password
        // field; every other one is shown as a bad code. If the service worded it differently, a
        // short password would be reported as a bad code.
        if (error.message().toLower().contains(QStringLiteral("8 characters"))) {
          passwordError = kServerTooShort;
        } else {
          failure = kBadCode;
        }
        break;
      case ApiException::Kind::rateLimit:
        failure = kTooManyAttempts;
        break;
      case ApiException::Kind::network:
        failure = kNoNetwork;
        break;
      default:
        failure = kUnexpected;
        break;
    }
  } catch (...) {
    logError(kPasswordResetTag, QStringLiteral("setting the new password failed: ") + describeFailure(std::current_exception()));
    failure = kUnexpected;
  }
  if (!guard || _closed) co_return;
  _busy = false;
  if (!failure && !passwordError) {
    // The busy state is cleared and drawn first, since passwordReset makes the dialog accept and
    // close.
    emit changed();
    emit passwordReset(address);
    co_return;
  }
  // At most one of the two is set here, and assigning both empties the other.
  _generalError = failure;
  _fieldErrors.newPassword = passwordError;
  emit changed();
}

// Has no busy check of its own; the dialog's _backToRequest makes it before calling.
void PasswordResetController::backToRequest() {
  _step = ForgotStep::request;
  _generalError.reset();
  _fieldErrors.code.reset();
  _fieldErrors.newPassword.reset();
  _fieldErrors.confirmation.reset();
  emit changed();
}

// ---- dialog

namespace {

// Error lines that wrap, so that a longer message stays within the dialog's width.
QLabel* fieldError(QWidget* parent, const char* name) {
  QLabel* label = makeFieldError(parent, name);
  label->setWordWrap(true);
  return label;
}

QPushButton* action(QWidget* parent, const QString& text, const char* name, const char* kind) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(style::kKind, kind);
  // Enter acts only from the fields wired to it, never through a default button.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The 16-pixel progress indicator a filled button shows in place of its label while busy.
QProgressBar* busyIndicator(QPushButton* button) {
  auto* layout = new QHBoxLayout(button);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* indicator = new QProgressBar(button);
  // An equal minimum and maximum make QProgressBar show endless motion instead of a percentage.
  indicator->setRange(0, 0);
  indicator->setTextVisible(false);
  indicator->setFixedSize(16, 16);
  layout->addWidget(indicator, 0, Qt::AlignCenter);
  indicator->hide();
  return indicator;
}

}  // namespace

// Builds the widgets of both steps once, in a single column; _sync then decides which of them
// show. The controller is a child of the dialog and is deleted with it, while `api` is only
// referenced and must outlive both.
PasswordResetDialog::PasswordResetDialog(ApiService& api, const QString& initialEmail, QWidget* parent)
    : QDialog(parent), _controller(new PasswordResetController(api, this)) {
  setObjectName(QStringLiteral("passwordResetDialog"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);

  _title = plainLabel(QString(), this);
  _title->setObjectName(QStringLiteral("resetTitle"));
  _title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  layout->addWidget(_title);
  _text = plainLabel(QString(), this);
  _text->setObjectName(QStringLiteral("resetText"));
  _text->setWordWrap(true);
  _text->setProperty(style::kTextStyle, style::kBodyMedium);
  layout->addWidget(_text);

  const FormField emailField = makeFormField(this, "resetEmail", QStringLiteral("Email"));
  _email = emailField.edit;
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
  _email->setText(initialEmail);
  _emailError = fieldError(this, "resetEmailError");
  connect(_email, &QLineEdit::returnPressed, this, &PasswordResetDialog::_submitRequest);

  const FormField codeField = makeFormField(this, "resetCode", QStringLiteral("Reset code"));
  _code = codeField.edit;
  // This is only a hint for on-screen keyboards and does not stop letters from being typed, so
  // validateConfirm still has to check the digits.
  _code->setInputMethodHints(Qt::ImhDigitsOnly);
  _code->setMaxLength(6);
  _codeError = fieldError(this, "resetCodeError");

  const FormField newPasswordField = makeFormField(this, "resetNewPassword", QStringLiteral("New password"));
  _newPassword = newPasswordField.edit;
  _newPassword->setEchoMode(QLineEdit::Password);
  _newPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  _newPasswordHelper = makeFieldHint(this, "resetNewPasswordHelper", QStringLiteral("At least 8 characters"));
  _newPasswordError = fieldError(this, "resetNewPasswordError");

  const FormField confirmationField = makeFormField(this, "resetConfirmation", QStringLiteral("Confirm new password"));
  _confirmation = confirmationField.edit;
  _confirmation->setEchoMode(QLineEdit::Password);
  _confirmation->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  _confirmationError = fieldError(this, "resetConfirmationError");
  // Of the second step's fields, only this last one is wired to submit on Enter.
  connect(_confirmation, &QLineEdit::returnPressed, this, &PasswordResetDialog::_submitConfirm);

  // The casts give the braced list a single element type; with mixed pointer types it could not be
  // deduced.
  for (QWidget* w : {static_cast<QWidget*>(emailField.label), static_cast<QWidget*>(_email),
                     static_cast<QWidget*>(_emailError), static_cast<QWidget*>(codeField.label),
                     static_cast<QWidget*>(_code), static_cast<QWidget*>(_codeError),
                     static_cast<QWidget*>(newPasswordField.label), static_cast<QWidget*>(_newPassword),
                     static_cast<QWidget*>(_newPasswordHelper), static_cast<QWidget*>(_newPasswordError),
                     static_cast<QWidget*>(confirmationField.label), static_cast<QWidget*>(_confirmation),
                     static_cast<QWidget*>(_confirmationError)}) {
    layout->addWidget(w);
  }

  _banner = new ErrorBanner(this);
  _banner->setObjectName(QStringLiteral("resetError"));
  layout->addWidget(_banner);

  auto* actions = new QHBoxLayout;
  _resend = action(this, QStringLiteral("Resend code"), "resetResendCode", style::kText);
  connect(_resend, &QPushButton::clicked, this, &PasswordResetDialog::_backToRequest);
  actions->addWidget(_resend);
  actions->addStretch(1);
  _cancel = action(this, QStringLiteral("Cancel"), "resetCancel", style::kText);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(_cancel);
  _sendCode = action(this, QStringLiteral("Send code"), "resetSendCode", style::kFilled);
  _sendCodeBusy = busyIndicator(_sendCode);
  connect(_sendCode, &QPushButton::clicked, this, &PasswordResetDialog::_submitRequest);
  actions->addWidget(_sendCode);
  _reset = action(this, QStringLiteral("Reset password"), "resetConfirm", style::kFilled);
  _resetBusy = busyIndicator(_reset);
  connect(_reset, &QPushButton::clicked, this, &PasswordResetDialog::_submitConfirm);
  actions->addWidget(_reset);
  layout->addLayout(actions);

  // The slot runs inside the emit, so the controller has to finish changing its state before it
  // emits changed().
  connect(_controller, &PasswordResetController::changed, this, &PasswordResetDialog::_sync);
  connect(_controller, &PasswordResetController::passwordReset, this, [this](const QString& email) {
    // Stored before accept(), because whoever waits for the dialog reads resetEmail() once it has
    // been accepted.
    _resetEmail = email;
    accept();
  });
  // However the dialog ends, a reply still on its way must not touch it.
  connect(this, &QDialog::finished, _controller, &PasswordResetController::close);
  // The first call fills in the texts and hides the second step. It sets no focus, since
  // _shownStep already equals the starting step, so the next line does that.
  _sync();
  _email->setFocus();
}

void PasswordResetDialog::_submitRequest() {
  // The lambda captures nothing and takes all it needs by value: the closure is gone after this
  // statement, while the parameters live on in the coroutine's frame. The returned task is
  // dropped, so an exception has to be caught and logged inside.
  [](QPointer<PasswordResetController> controller, QString email) -> QCoro::Task<void> {
    try {
      co_await controller->submitRequest(std::move(email));
    } catch (...) {
      logError(kPasswordResetTag, QStringLiteral("request failed: ") + describeFailure(std::current_exception()));
    }
  }(_controller, _email->text());
}

void PasswordResetDialog::_submitConfirm() {
  // Follows the same pattern as _submitRequest. The field texts are copied at the moment of the
  // click, and the address comes from the email field, which is hidden in this step but still
  // filled.
  [](QPointer<PasswordResetController> controller, QString email, QString code, QString password,
     QString confirmation) -> QCoro::Task<void> {
    try {
      co_await controller->submitConfirm(std::move(email), std::move(code), std::move(password),
                                         std::move(confirmation));
    } catch (...) {
      logError(kPasswordResetTag, QStringLiteral("confirmation failed: ") + describeFailure(std::current_exception()));
    }
  }(_controller, _email->text(), _code->text(), _newPassword->text(), _confirmation->text());
}

// Empties the code and both passwords so that an old code is not sent along after a new one was
// requested; the email stays for the next request.
void PasswordResetDialog::_backToRequest() {
  if (_controller->isBusy()) return;
  _code->clear();
  _newPassword->clear();
  _confirmation->clear();
  _controller->backToRequest();
}

// Redraws everything from the controller's state and can be called any number of times; only the
// focus depends on what was shown before.
void PasswordResetDialog::_sync() {
  const PasswordResetController& c = *_controller;
  const bool request = c.step() == ForgotStep::request;
  const bool busy = c.isBusy();
  const PasswordResetFieldErrors& errors = c.fieldErrors();

  const QString title = request ? QStringLiteral("Reset your password") : QStringLiteral("Enter your reset code");
  setWindowTitle(title);
  _title->setText(title);
  _text->setText(request ? QStringLiteral("Enter your email. If it has an account on this service, a 6-digit code is "
                                          "sent to it.")
                         : QStringLiteral("A 6-digit code was sent to ") + _email->text().trimmed() +
                               QStringLiteral(". The code expires in 15 minutes."));

  _email->setVisible(request);
  // Errors of the step that is not shown are passed as none, so they cannot appear under the other
  // step.
  showFieldError(_emailError, request ? errors.email : std::nullopt);
  for (QWidget* w : {static_cast<QWidget*>(_code), static_cast<QWidget*>(_newPassword),
                     static_cast<QWidget*>(_confirmation), static_cast<QWidget*>(_resend),
                     static_cast<QWidget*>(_reset)}) {
    w->setVisible(!request);
  }
  _sendCode->setVisible(request);
  showFieldError(_codeError, request ? std::nullopt : errors.code);
  showFieldError(_newPasswordError, request ? std::nullopt : errors.newPassword);
  showFieldError(_confirmationError, request ? std::nullopt : errors.confirmation);
  _newPasswordHelper->setVisible(!request && !errors.newPassword);

  _banner->setVisible(c.generalError().has_value());
  _banner->setText(c.generalError().value_or(QString()));

  // The label is blanked because the indicator sits in the middle of the same button. Both buttons
  // lose their text, but only the one of the current step shows its indicator.
  _sendCode->setText(busy ? QString() : QStringLiteral("Send code"));
  _sendCodeBusy->setVisible(busy && request);
  _reset->setText(busy ? QString() : QStringLiteral("Reset password"));
  _resetBusy->setVisible(busy && !request);
  for (QWidget* w : {static_cast<QWidget*>(_email), static_cast<QWidget*>(_code),
                     static_cast<QWidget*>(_newPassword), static_cast<QWidget*>(_confirmation),
                     static_cast<QWidget*>(_resend), static_cast<QWidget*>(_cancel),
                     static_cast<QWidget*>(_sendCode), static_cast<QWidget*>(_reset)}) {
    w->setEnabled(!busy);
  }
  // Comes after the fields were shown and enabled, since a disabled widget does not take the
  // focus. When a code was sent, request differs from confirm and the code field gets it; on later
  // calls the steps are equal, and the focus stays where the user put it.
  if (c.step() != _shownStep) {
    // The user goes on typing in the first field of the new step.
    _shownStep = c.step();
    (request ? _email : _code)->setFocus();
  }
}

QCoro::Task<std::optional<QString>> showPasswordResetDialog(QWidget* caller, ApiService& api, QString initialEmail) {
  auto* dialog = new PasswordResetDialog(api, initialEmail, dialogHost(caller));
  // The dialog can be destroyed while it is awaited, for instance together with its parent window,
  // so its result is read only if it still exists.
  QPointer<PasswordResetDialog> watched(dialog);
  const bool accepted = co_await runDialog(dialog, OutsideClick::closes);
  if (!accepted || !watched) co_return std::nullopt;
  co_return watched->resetEmail();
}

}  // namespace zentu
