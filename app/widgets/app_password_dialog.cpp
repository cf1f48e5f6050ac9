// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/app_password_dialog.h"

#include "app/services/cloud/app_password_service.h"
#include "app/utils/log.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <exception>

namespace zentu {
namespace {

// Runs the two modal dialogs in which the app password is typed, one storing a new password and
// one verifying it, and reports success as a bool from a coroutine. The base class builds the
// widgets and returns the fields by position; the derived constructors keep those pointers. The
// submitting button and Enter in the last field both lead to the virtual submit(), which calls the
// service between setBusy calls. A failure shows the error line and leaves the dialog open;
// success goes through answer(), which locks the dialog and accepts it.
const QString kAppPasswordTag = QStringLiteral("app-password");
constexpr char16_t kMaskCharacter = u'\u2022';  // "•"

// Hides what is typed behind "•" whatever the platform's own mask character is. Built on the
// application's style so the fields look like every other field.
class BulletMaskStyle final : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of its base style, so a new instance is created by name instead of
  // passing the application's own. QWidget::setStyle does not take ownership, hence the parent:
  // the style is deleted with its field.
  explicit BulletMaskStyle(QObject* owner)
      : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {
    setParent(owner);
  }
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    // Qt expects the mask as the character's code in the int result; other hints go to the base
    // style.
    if (hint == SH_LineEdit_PasswordCharacter) return kMaskCharacter;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

// ---- AppPasswordDialogBase

AppPasswordDialogBase::AppPasswordDialogBase(QWidget* parent) : QDialog(parent) {
  // A modal dialog ignores clicks outside it; only its own buttons, Esc and the window's close
  // button end it.
  setModal(true);
  setMinimumWidth(400);
}

// isHidden() tells whether the line itself was hidden, whereas isVisible() would also be false
// while the dialog is not yet on screen. The pointer is null until buildContent has run.
QString AppPasswordDialogBase::errorText() const { return _error && !_error->isHidden() ? _error->text() : QString(); }

// Meant to be called once, from a derived constructor, and with at least one field, since front()
// and back() below need a non-empty list.
QList<QLineEdit*> AppPasswordDialogBase::buildContent(const QString& message, const QString& messageObjectName,
                                                     std::initializer_list<FieldSpec> fields, const QString& submitText,
                                                     const QString& submitObjectName) {
  auto* layout = new QVBoxLayout(this);

  QLabel* text = plainLabel(message, this);
  text->setObjectName(messageObjectName);
  text->setWordWrap(true);
  text->setProperty(style::kTextStyle, QString::fromLatin1(style::kBodyMedium));
  layout->addWidget(text);

  QList<QLineEdit*> edits;
  for (const FieldSpec& spec : fields) {
    QLineEdit* field = makePasswordField(spec.objectName);
    edits.append(field);
    QLabel* label = plainLabel(spec.label, this);
    label->setProperty(style::kTextStyle, QString::fromLatin1(style::kLabelLarge));
    label->setBuddy(field);
    field->setAccessibleName(spec.label);
    layout->addWidget(label);
    layout->addWidget(field);
  }

  _error = plainLabel(QString(), this);
  _error->setObjectName(QStringLiteral("appPasswordError"));
  _error->setWordWrap(true);
  _error->setProperty(style::kTextStyle, QString::fromLatin1(style::kBodySmall));
  _error->setProperty(style::kTone, QString::fromLatin1(style::kToneError));
  // A hidden widget takes no room in the layout, so there is no gap until showError reveals the
  // line.
  _error->hide();
  layout->addWidget(_error);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  QPushButton* cancel = makeButton(QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
  cancel->setProperty(style::kKind, QString::fromLatin1(style::kText));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  QPushButton* submitButton = makeButton(submitText, submitObjectName);
  submitButton->setProperty(style::kKind, QString::fromLatin1(style::kFilled));
  // The connection calls through the virtual function, so the derived class's submit() runs
  // although the base makes the connection.
  connect(submitButton, &QPushButton::clicked, this, &AppPasswordDialogBase::submit);
  actions->addWidget(submitButton);
  layout->addLayout(actions);

  // With the prompt's single field, back() and front() are the same, so the field that has the
  // focus also submits.
  connect(edits.back(), &QLineEdit::returnPressed, this, &AppPasswordDialogBase::submit);
  edits.front()->setFocus();
  return edits;
}

QLineEdit* AppPasswordDialogBase::makePasswordField(const QString& objectName) {
  auto* field = new QLineEdit(this);
  field->setObjectName(objectName);
  field->setEchoMode(QLineEdit::Password);
  field->setStyle(new BulletMaskStyle(field));
  // textEdited fires for the user's edits and not for setText(), so an error stays up until the
  // user types again.
  connect(field, &QLineEdit::textEdited, this, &AppPasswordDialogBase::clearError);
  return field;
}

QPushButton* AppPasswordDialogBase::makeButton(const QString& text, const QString& objectName) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(objectName);
  // No default button: Enter submits only from the fields that are wired to it.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

void AppPasswordDialogBase::showError(const QString& text) {
  _error->setText(text);
  _error->show();
}

void AppPasswordDialogBase::clearError() {
  _error->clear();
  _error->hide();
}

// The state comes from isBusy(), not from the argument: once _answered is set, setBusy(false)
// still leaves everything locked. Cancel is among the buttons found. Fields become read-only
// rather than disabled, so one that has the focus keeps it for another try.
void AppPasswordDialogBase::setBusy(bool busy) {
  _busy = busy;
  const bool enabled = !isBusy();
  for (QPushButton* button : findChildren<QPushButton*>()) button->setEnabled(enabled);
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->setReadOnly(!enabled);
}

// _answered has to be set before setBusy(false). That call then clears _busy, but isBusy() stays
// true, so the buttons are still disabled when accept() closes the dialog.
void AppPasswordDialogBase::answer() {
  _answered = true;
  setBusy(false);
  accept();
}

// ---- AppPasswordSetupDialog

AppPasswordSetupDialog::AppPasswordSetupDialog(AppPasswordService& service, QWidget* parent)
    : AppPasswordDialogBase(parent), _service(service) {
  setObjectName(QStringLiteral("appPasswordSetupDialog"));
  setWindowTitle(kTitle);
  // Enter in the confirmation submits; Enter in the first field does not.
  const QList<QLineEdit*> fields = buildContent(
      kExplanation, QStringLiteral("appPasswordExplanation"),
      {{QStringLiteral("newPasswordField"), kNewLabel}, {QStringLiteral("confirmPasswordField"), kConfirmLabel}},
      QStringLiteral("Set password"), QStringLiteral("setPasswordButton"));
  // The indexes follow the order of the field list passed above.
  _newPassword = fields[0];
  _confirm = fields[1];
}

void AppPasswordSetupDialog::submit() {
  // Needed besides the disabled button: submit() is public, and Enter in a read-only field still
  // reaches it.
  if (isBusy()) return;
  const QString password = _newPassword->text();
  // Length is checked before the match, so seven characters are reported as too short even when
  // the two fields differ; eight go on to the comparison.
  if (password.size() < kMinimumLength) {
    showError(kTooShortText);
    return;
  }
  if (_confirm->text() != password) {
    showError(kMismatchText);
    return;
  }
  // The derivation runs here, on this thread; the dialog closes only once the hash is stored.
  setBusy(true);
  try {
    _service.setPassword(password);
  } catch (const std::exception& error) {
    // The exception's own text goes to the log, while the user sees a fixed sentence. Clearing the
    // busy state makes another try possible, with both fields still filled in.
    logError(kAppPasswordTag, QStringLiteral("storing the app password failed: ") + QString::fromUtf8(error.what()));
    setBusy(false);
    showError(kStoreFailedText);
    return;
  }
  answer();
}

// ---- AppPasswordPromptDialog

AppPasswordPromptDialog::AppPasswordPromptDialog(AppPasswordService& service, const QString& message,
                                                 QWidget* parent)
    : AppPasswordDialogBase(parent), _service(service) {
  setObjectName(QStringLiteral("appPasswordPromptDialog"));
  setWindowTitle(kTitle);
  const QList<QLineEdit*> fields = buildContent(message, QStringLiteral("appPasswordMessage"),
                                                {{QStringLiteral("passwordField"), kFieldLabel}},
                                                QStringLiteral("Unlock"), QStringLiteral("unlockButton"));
  _password = fields[0];
}

void AppPasswordPromptDialog::submit() {
  if (isBusy()) return;
  // Untrimmed: spaces belong to the password. No lock-out: the user may try again at once.
  setBusy(true);
  const bool verified = _service.verify(_password->text());
  // Released before the result is looked at, so a wrong password leaves the field editable; after
  // a right one, answer() locks the dialog again.
  setBusy(false);
  if (!verified) {
    showError(kWrongPasswordText);
    return;
  }
  answer();
}

// ---- Opening

QCoro::Task<bool> showAppPasswordSetupDialog(QWidget* parent, AppPasswordService& service) {
  // The dialog keeps a reference to the service, which therefore has to outlive it; `parent` is
  // used only before the wait.
  auto* dialog = new AppPasswordSetupDialog(service, dialogHost(parent));
  const bool stored = co_await runDialog(dialog);
  co_return stored;
}

QCoro::Task<bool> showAppPasswordPromptDialog(QWidget* parent, QString message, AppPasswordService& service) {
  // The message is used only while the constructor builds its label, so nothing refers to it
  // during the wait.
  auto* dialog = new AppPasswordPromptDialog(service, message, dialogHost(parent));
  const bool verified = co_await runDialog(dialog);
  co_return verified;
}

}  // namespace zentu

