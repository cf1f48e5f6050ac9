// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/account_deletion_dialogs.h"

#include "app/utils/style_roles.h"
#include "app/utils/timer_source.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/plain_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Builds the two modal questions asked before an account deletion and wraps each in a coroutine
// that yields the user's answer. The free helpers make the shared frame: questionLayout puts the
// title on top and returns the column, the constructors fill it, and addAnswerButtons ends it with
// a confirming button that starts disabled. Each dialog has its own gate for that button, either a
// timer that calls _arm or an exact match of the typed word. The click handlers test the gate
// again before accept(), and runDialog hands the ending to the ask functions as a bool.
QLabel* titleLabel(const QString& text, QWidget* parent) {
  QLabel* title = plainLabel(text, parent);
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  title->setWordWrap(true);
  return title;
}

QLabel* bodyLabel(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setProperty(style::kTextStyle, style::kBodyMedium);
  label->setWordWrap(true);
  return label;
}

QPushButton* button(const QString& text, const char* kind, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setProperty(style::kKind, kind);
  // Enter must not confirm an irreversible step by accident.
  made->setAutoDefault(false);
  // A push button inside a QDialog starts out auto-default, and the dialog clicks its default
  // button when Enter is pressed in a field. With both flags off, Enter in the DELETE field clicks
  // nothing.
  made->setDefault(false);
  return made;
}

// Sets up one of the two questions: modal, its title on top; returns the column its body goes in.
QVBoxLayout* questionLayout(QDialog& dialog, const QString& objectName, const QString& title) {
  dialog.setObjectName(objectName);
  dialog.setWindowTitle(title);
  dialog.setModal(true);
  dialog.setMinimumWidth(420);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(12);
  layout->addWidget(titleLabel(title, &dialog));
  return layout;
}

// Borrowed pointers: both buttons are children of the dialog, which deletes them.
struct AnswerButtons {
  QPushButton* cancel;
  QPushButton* confirm;
};

// The row under a question: Cancel, which rejects, and the confirming button in the error tone,
// disabled until the dialog enables it. Their names are `prefix` + "Cancel" and + "Confirm".
AnswerButtons addAnswerButtons(QDialog& dialog, QVBoxLayout* layout, const QString& prefix,
                               const QString& confirmText) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  QPushButton* cancel = button(QStringLiteral("Cancel"), style::kText, &dialog);
  cancel->setObjectName(prefix + QStringLiteral("Cancel"));
  // reject() ends in done(), so cancelling a DeleteScopeDialog passes through its override and
  // drops the hold.
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  row->addWidget(cancel);
  QPushButton* confirm = button(confirmText, style::kFilled, &dialog);
  confirm->setObjectName(prefix + QStringLiteral("Confirm"));
  confirm->setProperty(style::kTone, style::kToneError);
  confirm->setEnabled(false);
  row->addWidget(confirm);
  layout->addLayout(row);
  return AnswerButtons{cancel, confirm};
}

}  // namespace

// Starts the hold as the last step, so _confirm is set before _arm can use it.
DeleteScopeDialog::DeleteScopeDialog(TimerSource& timers, QWidget* parent) : QDialog(parent) {
  QVBoxLayout* layout = questionLayout(*this, QStringLiteral("deleteScopeDialog"), kTitle);
  layout->addWidget(bodyLabel(QStringLiteral("This will permanently delete:"), this));
  auto* bullets = new QVBoxLayout;
  bullets->setSpacing(2);
  for (const QString& line : {QStringLiteral("• Your account and login credentials"),
                              QStringLiteral("• Everything your cloud service keeps for your account"),
                              QStringLiteral("• All AI assistant access tokens")}) {
    bullets->addWidget(bodyLabel(line, this));
  }
  layout->addLayout(bullets);
  layout->addWidget(bodyLabel(QStringLiteral("The library on this computer stays, with its folders, people, trips and "
                                             "search, and works without an account."),
                              this));
  _removeLibrary = new QCheckBox(kRemoveLibrary, this);
  _removeLibrary->setObjectName(QStringLiteral("deleteScopeRemoveLibrary"));
  _removeLibrary->setChecked(false);
  layout->addWidget(_removeLibrary);
  QLabel* files = bodyLabel(kFilesNeverTouched, this);
  files->setObjectName(QStringLiteral("deleteScopeFilesNote"));
  layout->addWidget(files);
  // A fixed text: rich text only for its weight.
  auto* warning = new QLabel(QStringLiteral("<b>This action cannot be undone.</b>"), this);
  warning->setTextFormat(Qt::RichText);
  warning->setObjectName(QStringLiteral("deleteScopeWarning"));
  warning->setProperty(style::kTextStyle, style::kBodyMedium);
  layout->addWidget(warning);

  const AnswerButtons actions = addAnswerButtons(*this, layout, QStringLiteral("deleteScope"), kWaiting);
  _confirm = actions.confirm;
  // Acceptance depends on _armed, not on how the button looks: a clicked signal that comes before
  // _arm has run leaves the dialog open.
  connect(_confirm, &QPushButton::clicked, this, [this] {
    if (_armed) accept();
  });
  // With the focus on Cancel, a stray Space as the dialog opens backs out instead of ticking the
  // library box.
  actions.cancel->setFocus();

  // The callback captures `this`, so the handle is kept in a member and goes no later than the
  // dialog does.
  _hold = timers.startSingleShot(kHoldMs, [this] { _arm(); });
}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the complete
// type to delete it.
DeleteScopeDialog::~DeleteScopeDialog() = default;

LibraryOnThisComputer DeleteScopeDialog::libraryChoice() const {
  return _removeLibrary->isChecked() ? LibraryOnThisComputer::remove : LibraryOnThisComputer::keep;
}

// accept(), reject() and Esc all end here. Dropping the handle first gives up a hold that is still
// pending, as when the user cancels after one second; once _arm has run it is already null and the
// reset does nothing.
void DeleteScopeDialog::done(int result) {
  _hold.reset();
  QDialog::done(result);
}

// Lets go of the spent handle, then arms once; a repeated call returns at the check. Nothing sets
// _armed back, so the button stays usable until the dialog closes.
void DeleteScopeDialog::_arm() {
  _hold.reset();
  if (_armed) return;
  _armed = true;
  _confirm->setText(kArmed);
  _confirm->setEnabled(true);
}

TypedDeleteConfirmationDialog::TypedDeleteConfirmationDialog(QWidget* parent) : QDialog(parent) {
  QVBoxLayout* layout = questionLayout(*this, QStringLiteral("typedDeleteDialog"), kTitle);
  layout->addWidget(bodyLabel(QStringLiteral("Type DELETE (in all caps) to confirm permanent account deletion. This "
                                             "is your last chance to back out."),
                              this));
  QLabel* label = plainLabel(QStringLiteral("Confirmation"), this);
  label->setProperty(style::kTextStyle, style::kLabelMedium);
  layout->addWidget(label);
  _field = new QLineEdit(this);
  _field->setObjectName(QStringLiteral("typedDeleteField"));
  _field->setAccessibleName(QStringLiteral("Confirmation"));
  label->setBuddy(_field);
  layout->addWidget(_field);

  _confirm = addAnswerButtons(*this, layout, QStringLiteral("typedDelete"), QStringLiteral("Confirm deletion")).confirm;
  // Runs on every change, so the button follows the text both ways: "DELETE" enables it, while
  // "delete", "DELETE " with a trailing space, or removing a letter again disables it.
  connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) { _confirm->setEnabled(text == kWord); });
  connect(_confirm, &QPushButton::clicked, this, [this] {
    if (_field->text() == kWord) accept();
  });
  _field->setFocus();
}

// `caller` is needed only to find the host before the wait, whereas `timers` is used by the dialog
// and has to last as long as it does.
QCoro::Task<std::optional<LibraryOnThisComputer>> askDeleteScope(QWidget* caller, TimerSource& timers) {
  auto* dialog = new DeleteScopeDialog(timers, dialogHost(caller));
  // Followed as it changes: the dialog may be gone once the answer is in.
  auto choice = std::make_shared<LibraryOnThisComputer>(dialog->libraryChoice());
  // The lambda holds its own share of `choice`, and the connection ends with the dialog. A box
  // that is never toggled leaves the value read above, which is keep.
  QObject::connect(dialog->removeLibraryBox(), &QCheckBox::toggled, dialog,
                   [choice, dialog] { *choice = dialog->libraryChoice(); });
  const bool confirmed = co_await runDialog(dialog, OutsideClick::ignored);
  // Cancelling wins over the box: ticking it and then pressing Cancel gives none, not remove.
  if (!confirmed) co_return std::nullopt;
  co_return *choice;
}

QCoro::Task<bool> askTypedDeleteConfirmation(QWidget* caller) {
  auto* dialog = new TypedDeleteConfirmationDialog(dialogHost(caller));
  const bool confirmed = co_await runDialog(dialog, OutsideClick::ignored);
  co_return confirmed;
}

}  // namespace zentu
