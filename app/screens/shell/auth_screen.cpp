// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/auth_screen.h"

#include "app/screens/shell/brand.h"
#include "app/services/cloud/analytics_service.h"
#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "app/widgets/form_field.h"
#include "app/widgets/error_banner.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace zentu {
namespace {

// Collects a sign-in or account-creation form, checks it, sends it to the auth service and shows
// the outcome. AuthScreen packs its fields into an AuthForm and hands it to AuthController, which
// keeps the mode, the busy flag and the errors. The controller's changed() signal then makes _sync
// redraw the form from that state, so the widgets hold no state of their own beyond what the user
// entered. The calls are coroutines and the screen may be destroyed while one waits, so code that
// resumes tests a QPointer before it touches a member.
const QString kAuthScreenTag = QStringLiteral("auth");

const QString kServerTrouble = QStringLiteral("The service is having trouble. Try again in a minute.");
const QString kNoNetwork = QStringLiteral("Could not reach the service. Check your network and try again.");
const QString kUnexpected = QStringLiteral("Something went wrong. Please try again.");
// Set by _handleDifferentAccount, not by errorTextFor: the sign-in itself got an answer, and only
// the switch that followed it failed.
const QString kSwitchFailed = QStringLiteral("Could not finish switching accounts. Please try again.");

// The service's own words, which may begin in lower case, as a sentence on screen.
QString asSentence(const QString& message) {
  // Trimming comes first so that the capital lands on a letter and not on a space: " wrong
  // password " becomes "Wrong password". A blank message falls back to the general text, which
  // also keeps front() from being called on an empty string.
  const QString trimmed = message.trimmed();
  if (trimmed.isEmpty()) return kUnexpected;
  return trimmed.front().toUpper() + trimmed.mid(1);
}

// The banner text for a failed sign-in or creation.
QString errorTextFor(const ApiException& error) {
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // later. Only badRequest and auth show the service's own message; server and network get fixed
  // texts.
  switch (error.kind()) {
    case ApiException::Kind::server:
      return kServerTrouble;
    case ApiException::Kind::badRequest:
    case ApiException::Kind::auth:
      return asSentence(error.message());
    case ApiException::Kind::network:
      return kNoNetwork;
    case ApiException::Kind::rateLimit:
    // These two kinds leave the switch for the log line below: the user sees the general text, and
    // the details go to the log alone.
    case ApiException::Kind::cloudNotEnabled:
      break;
  }
  logError(kAuthScreenTag, QStringLiteral("unexpected error: ") + error.toString());
  return kUnexpected;
}

}  // namespace

const std::vector<ReferralSource>& referralSources() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. The code travels as the drop-down's item data into AuthForm::referralCode and on to
  // signUp. The code "other" is also compared by text in submit and in _sync, so a change to it
  // has to be made in all three places.
  static const std::vector<ReferralSource> sources{
      {QStringLiteral("Reddit"), QStringLiteral("reddit")},
      {QStringLiteral("Hacker News"), QStringLiteral("hacker_news")},
      {QStringLiteral("Twitter / X"), QStringLiteral("twitter")},
      {QStringLiteral("YouTube"), QStringLiteral("youtube")},
      {QStringLiteral("Product Hunt"), QStringLiteral("product_hunt")},
      {QStringLiteral("Blog or article"), QStringLiteral("blog_article")},
      {QStringLiteral("Friend or colleague"), QStringLiteral("friend_colleague")},
      {QStringLiteral("Google search"), QStringLiteral("google_search")},
      {QStringLiteral("App Store"), QStringLiteral("app_store")},
      {QStringLiteral("Other"), QStringLiteral("other")},
  };
  return sources;
}

// ---- controller

AuthController::AuthController(AuthService& auth, AnalyticsService& analytics, AuthDialogs dialogs, QObject* parent)
    : QObject(parent), _auth(auth), _analytics(analytics), _dialogs(std::move(dialogs)) {}

std::optional<QString> AuthController::validateEmail(const QString& email) {
  // A light check that only wants an @ with something on both sides: "a@b" passes, "@b" and "a@"
  // do not. Spaces around the address are ignored here, and submit trims them in the same way
  // before sending.
  const QString value = email.trimmed();
  if (value.isEmpty()) return QStringLiteral("Enter your email");
  if (!value.contains(u'@') || value.startsWith(u'@') || value.endsWith(u'@')) {
    return QStringLiteral("Enter a valid email");
  }
  return std::nullopt;
}

std::optional<QString> AuthController::validatePassword(const QString& password, AuthMode mode) {
  // The password is taken untrimmed, so spaces count as characters, as they do in what submit
  // sends. The length rule holds for new passwords only: seven characters are refused in signUp
  // mode but go to the service in signIn mode.
  if (password.isEmpty()) return QStringLiteral("Enter your password");
  if (mode == AuthMode::signUp && password.size() < 8) return QStringLiteral("At least 8 characters");
  return std::nullopt;
}

std::optional<QString> AuthController::validateServiceAddress(const QString& address) {
  const QString value = address.trimmed();
  if (value.isEmpty()) return QStringLiteral("Enter the address of the service to sign in to");
  std::optional<QString> problem = cloudBaseUrlProblem(value);
  // The client's text is capitalised in place for display. The isEmpty() test guards the access to
  // index 0, and an address without a problem passes through as nullopt.
  if (problem && !problem->isEmpty()) (*problem)[0] = problem->at(0).toUpper();
  return problem;
}

// Checks every field that applies rather than stopping at the first problem, so the user sees all
// of them at once. It starts from an empty AuthFieldErrors, so errors of an earlier attempt do not
// carry over once submit stores the result.
AuthFieldErrors AuthController::validate(const AuthForm& form, AuthMode mode) {
  AuthFieldErrors errors;
  if (form.serviceAddress) errors.serviceAddress = validateServiceAddress(*form.serviceAddress);
  if (mode == AuthMode::signUp) {
    if (form.firstName.trimmed().isEmpty()) errors.firstName = QStringLiteral("Enter your first name");
    if (form.lastName.trimmed().isEmpty()) errors.lastName = QStringLiteral("Enter your last name");
  }
  errors.email = validateEmail(form.email);
  errors.password = validatePassword(form.password, mode);
  return errors;
}

void AuthController::_setError(std::optional<QString> text) {
  _errorText = std::move(text);
  emit changed();
}

// Takes the form by value because the coroutine outlives the caller's statement and may outlive
// the screen the text came from.
QCoro::Task<void> AuthController::submit(AuthForm form) {
  if (_busy) co_return;
  // AuthScreen::form() always fills the address in; this serves callers that leave it out. It has
  // to come before validate, which skips a missing address, and before the dereference further
  // down.
  if (!form.serviceAddress) form.serviceAddress = _auth.serviceAddress();
  // Stored even when nothing is wrong, which clears the messages of the previous attempt at the
  // next changed().
  _fieldErrors = validate(form, _mode);
  if (_fieldErrors.any()) {
    emit changed();
    co_return;
  }
  const QString email = form.email.trimmed();
  const QString password = form.password;
  // Set before the first co_await, so a second submit made while this one waits returns at the
  // top. From here on, each way out with the controller still alive has to clear the flag and emit
  // changed(), or the form stays disabled.
  _busy = true;
  _errorText.reset();
  emit changed();

  // Held in locals: the screen may be gone when a call comes back, the services are not.
  AuthService& auth = _auth;
  AnalyticsService& analytics = _analytics;
  QPointer<AuthController> guard(this);
  // The handlers below only record what happened: C++ allows no co_await inside a catch block, and
  // the question about switching accounts must be awaited. At most one of these two is set.
  std::optional<std::pair<QString, QString>> differentAccount;
  std::optional<QString> failureText;
  try {
    // The address has to be in place before signUp or signIn is called. It stands inside the try
    // so that an exception from it ends as banner text like any other failure.
    auth.useServiceAddress(form.serviceAddress->trimmed());
    if (_mode == AuthMode::signUp) {
      std::optional<QString> detail;
      // The detail goes along only with "other". If the user types "a podcast" under Other and
      // then picks YouTube, the field still holds the text but detail stays empty.
      if (form.referralCode == QStringLiteral("other")) {
        const QString typed = form.referralDetail.trimmed();
        if (!typed.isEmpty()) detail = typed;
      }
      analytics.track(QStringLiteral("registration_started"));
      // If this throws, control goes straight to a handler and "registration_completed" is not
      // tracked, so the two events together tell attempts from successes.
      co_await auth.signUp(email, password, form.firstName.trimmed(), form.lastName.trimmed(), form.marketingOptIn,
                           form.referralCode, detail);
      analytics.track(QStringLiteral("registration_completed"));
    } else {
      co_await auth.signIn(email, password);
    }
  } catch (const DifferentAccountError& error) {
    // Not counted as a failure: failureText stays empty, and the two addresses are copied out
    // because the exception ends with its handler.
    differentAccount.emplace(error.newEmail(), error.oldEmail());
  } catch (const ApiException& error) {
    failureText = errorTextFor(error);
  } catch (const std::exception& error) {
    logError(kAuthScreenTag, QStringLiteral("unexpected error: ") + QString::fromUtf8(error.what()));
    failureText = kUnexpected;
  }

  // The guard is tested because _handleDifferentAccount is a member and reads _auth and _dialogs
  // from this object.
  if (differentAccount && guard) {
    try {
      co_await _handleDifferentAccount(differentAccount->first, differentAccount->second);
    } catch (...) {
      // Reached when asking the user or cancelling the switch throws. The form is made usable
      // again first, then the exception goes on to the caller, which in AuthScreen::_submit logs
      // it.
      if (guard) {
        _busy = false;
        emit changed();
      }
      throw;
    }
  }
  if (!guard) co_return;
  // Assigned only when there is a text, since _handleDifferentAccount may have put kSwitchFailed
  // into _errorText already and a plain assignment would erase it.
  if (failureText) _errorText = failureText;
  _busy = false;
  emit changed();
}

// Settles a sign-in that met another account's library: asks the user, then confirms or cancels
// the switch with the auth service. It emits nothing itself; submit does so once this returns.
QCoro::Task<void> AuthController::_handleDifferentAccount(QString newEmail, QString oldEmail) {
  AuthService& auth = _auth;
  QPointer<AuthController> guard(this);
  // Starts as no, so without a dialog to ask with, nothing is wiped and the switch is cancelled.
  bool wipe = false;
  if (_dialogs.confirmAccountSwitch) {
    const bool answer = co_await _dialogs.confirmAccountSwitch(newEmail, oldEmail);
    wipe = answer;
  }
  if (!guard) co_return;
  if (!wipe) {
    auth.cancelSwitchAccount();
    co_return;
  }
  try {
    co_await auth.confirmSwitchAccount();
  } catch (...) {
    logError(kAuthScreenTag, QStringLiteral("confirmSwitchAccount: ") + describeFailure(std::current_exception()));
    // The auth reference is a local and stays usable after the wait, but _errorText belongs to the
    // controller, so it is written only if the controller is still there.
    if (guard) _errorText = kSwitchFailed;
  }
}

void AuthController::toggleMode() {
  // Clears the banner, which spoke of an attempt in the other mode, but leaves the field errors;
  // _sync hides those of the name fields in signIn mode. What the user typed is not touched.
  _mode = _mode == AuthMode::signIn ? AuthMode::signUp : AuthMode::signIn;
  _errorText.reset();
  emit changed();
}

QCoro::Task<std::optional<QString>> AuthController::resetPassword(QString typedEmail) {
  if (!_dialogs.resetPassword) co_return std::nullopt;
  QPointer<AuthController> guard(this);
  // The dialog may stay open for long, so the guard is tested right after it. A cancelled reset,
  // an empty address and a vanished controller all give the caller the same answer, none.
  std::optional<QString> reset = co_await _dialogs.resetPassword(typedEmail.trimmed());
  if (!guard || !reset || reset->isEmpty()) co_return std::nullopt;
  if (_dialogs.showNotice) _dialogs.showNotice(kPasswordUpdatedNotice, kPasswordUpdatedNoticeMs);
  co_return reset;
}

// ---- screen

namespace {

// Ticks or clears a check box when the watched label is clicked, as the box's own text would.
class ClickToggles final : public QObject {
 public:
  ClickToggles(QCheckBox* box, QObject* parent) : QObject(parent), _box(box) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The type is tested before the cast to QMouseEvent below, which is valid only for mouse
    // events. A disabled box, as during a submit, ignores clicks on its text too.
    if (event->type() != QEvent::MouseButtonRelease || !_box->isEnabled()) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    _box->toggle();
    // Returning true ends the handling of this click here; the label does not see the release.
    return true;
  }

 private:
  // Not owned. The filter is a child of the label, and the label and the box share _marketingRow
  // as parent.
  QCheckBox* _box;
};

}  // namespace

AuthScreen::AuthScreen(AuthService& auth, AnalyticsService& analytics, AuthDialogs dialogs, QWidget* parent)
    : QWidget(parent), _controller(new AuthController(auth, analytics, std::move(dialogs), this)) {
  setObjectName(QStringLiteral("authScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);

  auto* body = new QWidget;
  auto* centring = new QHBoxLayout(body);
  auto* column = new QWidget(body);
  column->setMaximumWidth(380);
  centring->addStretch(1);
  // The column's stretch of 100 against 1 and 1 gives it nearly all the width until its maximum of
  // 380; the rest goes to the sides. In 1000 pixels, margins aside, 620 are left over, 310 on each
  // side.
  centring->addWidget(column, 100);
  centring->addStretch(1);
  scroll->setWidget(body);

  auto* form = new QVBoxLayout(column);
  form->setSpacing(6);
  form->addStretch(1);
  form->addWidget(makeWordmark(40, column), 0, Qt::AlignHCenter);
  QLabel* tagline = plainLabel(QStringLiteral("Find any photo by describing it."), column);
  tagline->setAlignment(Qt::AlignCenter);
  tagline->setProperty(style::kTone, style::kToneMuted);
  form->addWidget(tagline);
  form->addSpacing(8);

  // Where the account lives: the one the last session was made with, else the build's (maybe none).
  const FormField address = makeFormField(column, "authServiceAddress", QStringLiteral("Service address"));
  _serviceAddress = address.edit;
  form->addWidget(address.label);
  _serviceAddress->setToolTip(QStringLiteral("For example https://zentu.example.org"));
  _serviceAddress->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
  _serviceAddress->setText(auth.serviceAddress());
  _serviceAddressError = makeFieldError(column, "authServiceAddressError");
  form->addWidget(_serviceAddress);
  form->addWidget(_serviceAddressError);
  // The buttons that send need an address first.
  connect(_serviceAddress, &QLineEdit::textChanged, this, &AuthScreen::_sync);

  const FormField firstName = makeFormField(column, "authFirstName", QStringLiteral("First name"));
  _firstName = firstName.edit;
  _firstNameError = makeFieldError(column, "authFirstNameError");
  const FormField lastName = makeFormField(column, "authLastName", QStringLiteral("Last name"));
  _lastName = lastName.edit;
  _lastNameError = makeFieldError(column, "authLastNameError");
  // The two names side by side: the form fits a laptop's screen without scrolling.
  auto* names = new QHBoxLayout;
  names->setSpacing(12);
  const auto addName = [&](const FormField& field, QLabel* error) {
    auto* name = new QVBoxLayout;
    // Repeats the form's own spacing of 6, so that labels, fields and errors in the two name
    // columns sit as far apart as in the rows below.
    name->setSpacing(form->spacing());
    name->addWidget(field.label);
    name->addWidget(field.edit);
    name->addWidget(error);
    // Takes up the slack when only one of the two names has an error below it, so both fields stay
    // level at the top.
    name->addStretch(1);
    names->addLayout(name, 1);
  };
  addName(firstName, _firstNameError);
  addName(lastName, _lastNameError);
  form->addLayout(names);

  const FormField email = makeFormField(column, "authEmail", QStringLiteral("Email"));
  _email = email.edit;
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
  // The address last signed in with on this computer: a returning user types only the password.
  if (const std::optional<QString> lastEmail = auth.lastEmail()) {
    _email->setText(*lastEmail);
  }
  _emailError = makeFieldError(column, "authEmailError");
  form->addWidget(email.label);
  form->addWidget(_email);
  form->addWidget(_emailError);

  const FormField password = makeFormField(column, "authPassword", QStringLiteral("Password"));
  _password = password.edit;
  _password->setEchoMode(QLineEdit::Password);
  _passwordError = makeFieldError(column, "authPasswordError");
  _passwordHelper = makeFieldHint(column, "authPasswordHelper", QStringLiteral("At least 8 characters"));
  form->addWidget(password.label);
  form->addWidget(_password);
  form->addWidget(_passwordError);
  form->addWidget(_passwordHelper);
  // Enter reaches _submit even while the submit button is disabled for want of an address;
  // validate then puts the message under the address field.
  connect(_password, &QLineEdit::returnPressed, this, &AuthScreen::_submit);

  _forgot = new QPushButton(QStringLiteral("Forgot password?"), column);
  _forgot->setObjectName(QStringLiteral("authForgotPassword"));
  _forgot->setProperty(style::kKind, style::kText);
  connect(_forgot, &QPushButton::clicked, this, &AuthScreen::_openForgotPassword);
  form->addWidget(_forgot, 0, Qt::AlignRight);

  // The question stays above the drop-down, where it is still read once a source is chosen; the
  // box itself starts with an invitation rather than repeating it.
  _referralLabel = plainLabel(QStringLiteral("How did you hear about Zentu? (optional)"), column);
  _referralLabel->setObjectName(QStringLiteral("authReferralLabel"));
  _referralLabel->setProperty(style::kTextStyle, style::kBodySmall);
  _referral = new QComboBox(column);
  _referral->setObjectName(QStringLiteral("authReferral"));
  _referral->setAccessibleName(_referralLabel->text());
  _referralLabel->setBuddy(_referral);
  for (const ReferralSource& source : referralSources()) _referral->addItem(source.label, source.code);
  _referral->setPlaceholderText(QStringLiteral("Choose one (optional)"));
  // Filling an empty combo box can select its first entry. Index -1 undoes that: the placeholder
  // shows, and form() reports no source until the user picks one.
  _referral->setCurrentIndex(-1);
  const FormField referralDetail =
      makeFormField(column, "authReferralDetail", QStringLiteral("Where did you find Zentu? (optional)"));
  _referralDetail = referralDetail.edit;
  // A check box cannot wrap its text, and the column is narrower than the sentence: the box
  // stands beside a wrapping label that ticks it when clicked.
  const QString marketingText =
      QStringLiteral("I agree to receive product announcements and upgrades from this service. You can change this "
                     "later in Settings → Privacy.");
  _marketingRow = new QWidget(column);
  auto* marketingLayout = new QHBoxLayout(_marketingRow);
  marketingLayout->setContentsMargins(0, 0, 0, 0);
  _marketing = new QCheckBox(_marketingRow);
  _marketing->setObjectName(QStringLiteral("authMarketing"));
  _marketing->setAccessibleName(marketingText);
  _marketingText = plainLabel(marketingText, _marketingRow);
  _marketingText->setObjectName(QStringLiteral("authMarketingText"));
  _marketingText->setWordWrap(true);
  _marketingText->setProperty(style::kTextStyle, style::kBodySmall);
  // The filter is given the label as its parent, so it is deleted along with the label it watches.
  _marketingText->installEventFilter(new ClickToggles(_marketing, _marketingText));
  marketingLayout->addWidget(_marketing, 0, Qt::AlignTop);
  marketingLayout->addWidget(_marketingText, 1);
  // Connected after the list is filled and reset, so those index changes do not run _sync before
  // the widgets below exist. Later changes show or hide the "Other" detail field.
  connect(_referral, &QComboBox::currentIndexChanged, this, &AuthScreen::_sync);
  for (QWidget* w : {static_cast<QWidget*>(_referralLabel), static_cast<QWidget*>(_referral),
                     static_cast<QWidget*>(referralDetail.label), static_cast<QWidget*>(_referralDetail),
                     _marketingRow}) {
    form->addWidget(w);
  }

  _banner = new ErrorBanner(column);
  _banner->setObjectName(QStringLiteral("authError"));
  form->addWidget(_banner);

  _submitButton = new QPushButton(column);
  _submitButton->setObjectName(QStringLiteral("authSubmit"));
  _submitButton->setProperty(style::kKind, style::kFilled);
  _submitButton->setMinimumHeight(40);
  auto* submitLayout = new QHBoxLayout(_submitButton);
  _busyIndicator = new QProgressBar(_submitButton);
  // A range of 0 to 0 makes the bar an endless busy indicator with no percentage. It lies inside
  // the button, whose text _sync empties while busy so that the two do not overlap.
  _busyIndicator->setRange(0, 0);
  _busyIndicator->setTextVisible(false);
  _busyIndicator->setFixedSize(18, 18);
  submitLayout->addWidget(_busyIndicator, 0, Qt::AlignCenter);
  connect(_submitButton, &QPushButton::clicked, this, &AuthScreen::_submit);
  form->addWidget(_submitButton);

  _toggle = new QPushButton(column);
  _toggle->setObjectName(QStringLiteral("authToggleMode"));
  _toggle->setProperty(style::kKind, style::kText);
  // Goes directly to the controller; the screen learns of the new mode through changed(), as it
  // does for the other state.
  connect(_toggle, &QPushButton::clicked, _controller, &AuthController::toggleMode);
  form->addWidget(_toggle, 0, Qt::AlignHCenter);

  // The library is the user's without any account; the cloud features say where to sign in later.
  _withoutAccount = new QPushButton(kWithoutAccountText, column);
  _withoutAccount->setObjectName(QStringLiteral("authWithoutAccount"));
  _withoutAccount->setProperty(style::kKind, style::kOutlined);
  _withoutAccount->setMinimumHeight(40);
  connect(_withoutAccount, &QPushButton::clicked, this, [&auth] { auth.continueWithoutAccount(); });
  form->addWidget(_withoutAccount);

  QLabel* footnote = plainLabel(QStringLiteral("Your photos and videos never leave your computer. Without an account, "
                                             "Zentu sends nothing about your library; with one, it sends your cloud "
                                             "service only what the Privacy Policy lists, such as 224×224 previews."),
                              column);
  footnote->setWordWrap(true);
  footnote->setAlignment(Qt::AlignCenter);
  footnote->setProperty(style::kTextStyle, style::kBodySmall);
  footnote->setProperty(style::kTone, style::kToneMuted);
  form->addWidget(footnote);
  form->addStretch(1);

  connect(_controller, &AuthController::changed, this, &AuthScreen::_sync);
  // No signal has fired yet, so the first call is made by hand. Without it both modes' fields
  // would show together, and the submit and toggle buttons would have no text.
  _sync();
}

// Reads hidden fields as well and trims nothing. In signIn mode submit passes on only the address,
// email and password, so what remains in the account-creation fields has no effect.
AuthForm AuthScreen::form() const {
  AuthForm form;
  form.serviceAddress = _serviceAddress->text();
  form.email = _email->text();
  form.password = _password->text();
  form.firstName = _firstName->text();
  form.lastName = _lastName->text();
  if (_referral->currentIndex() >= 0) form.referralCode = _referral->currentData().toString();
  form.referralDetail = _referralDetail->text();
  form.marketingOptIn = _marketing->isChecked();
  return form;
}

void AuthScreen::_submit() {
  // The lambda captures nothing and takes its values as parameters, because parameters are kept in
  // the coroutine's frame while captures would go with the temporary lambda at the end of this
  // statement. The returned task is dropped, so the catch is the last place where an exception can
  // be reported.
  [](QPointer<AuthController> controller, AuthForm form) -> QCoro::Task<void> {
    try {
      co_await controller->submit(std::move(form));
    } catch (...) {
      logError(kAuthScreenTag, QStringLiteral("submit failed: ") + describeFailure(std::current_exception()));
    }
  }(_controller, form());
}

void AuthScreen::_openForgotPassword() {
  [](QPointer<AuthScreen> self, QString email) -> QCoro::Task<void> {
    try {
      std::optional<QString> reset = co_await self->_controller->resetPassword(email);
      // The screen may have closed while the dialog was open, so self is tested before its field
      // is written. On success the reset address replaces the typed one, and the user has only the
      // new password left to enter.
      if (!self || !reset) co_return;
      self->_email->setText(*reset);
    } catch (...) {
      logError(kAuthScreenTag, QStringLiteral("password reset failed: ") + describeFailure(std::current_exception()));
    }
  }(this, _email->text());
}

// Derives visibility, texts and enabled state from the controller and two fields, the referral
// source and the service address. It can run at any time and as often as needed, since it depends
// on no earlier call.
void AuthScreen::_sync() {
  const AuthController& c = *_controller;
  const bool signUp = c.mode() == AuthMode::signUp;
  const bool busy = c.isBusy();
  const AuthFieldErrors& errors = c.fieldErrors();

  _firstName->setVisible(signUp);
  _lastName->setVisible(signUp);
  // Name errors from a refused account creation stay stored when the mode is toggled; passing none
  // in signIn mode keeps them off the screen.
  showFieldError(_firstNameError, signUp ? errors.firstName : std::nullopt);
  showFieldError(_lastNameError, signUp ? errors.lastName : std::nullopt);
  showFieldError(_serviceAddressError, errors.serviceAddress);
  showFieldError(_emailError, errors.email);
  showFieldError(_passwordError, errors.password);
  // The hint gives way to the password error, which for a short password has the same words.
  _passwordHelper->setVisible(signUp && !errors.password);
  _forgot->setVisible(!signUp && c.canResetPassword());
  _referralLabel->setVisible(signUp);
  _referral->setVisible(signUp);
  // With nothing chosen the data is an invalid QVariant whose text is empty, so the comparison is
  // false and the detail field stays hidden.
  const bool other = _referral->currentData().toString() == QStringLiteral("other");
  _referralDetail->setVisible(signUp && other);
  _marketingRow->setVisible(signUp);

  _banner->setVisible(c.errorText().has_value());
  _banner->setText(c.errorText().value_or(QString()));

  _submitButton->setText(busy ? QString() : (signUp ? QStringLiteral("Create account") : QStringLiteral("Sign in")));
  _busyIndicator->setVisible(busy);
  _toggle->setText(signUp ? QStringLiteral("Already have an account? Sign in")
                          : QStringLiteral("Don't have an account? Create one"));
  // The casts give the list a single element type, which the loop needs to deduce it from widgets
  // of different classes.
  for (QWidget* w : {static_cast<QWidget*>(_serviceAddress), static_cast<QWidget*>(_firstName),
                     static_cast<QWidget*>(_lastName), static_cast<QWidget*>(_email), static_cast<QWidget*>(_password), static_cast<QWidget*>(_referral),
                     static_cast<QWidget*>(_referralDetail), static_cast<QWidget*>(_marketing),
                     static_cast<QWidget*>(_forgot), static_cast<QWidget*>(_submitButton),
                     static_cast<QWidget*>(_toggle), static_cast<QWidget*>(_withoutAccount)}) {
    w->setEnabled(!busy);
  }
  // Must follow the loop, which enables the button whenever the form is not busy. An address of
  // only spaces counts as empty and keeps it disabled.
  _submitButton->setEnabled(!busy && !_serviceAddress->text().trimmed().isEmpty());
}

}  // namespace zentu
