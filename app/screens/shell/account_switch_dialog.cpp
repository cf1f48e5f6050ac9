// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/account_switch_dialog.h"

#include "app/widgets/dialog_runner.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Builds the warning shown before a local library is wiped for another account, and turns the
// user's answer into a bool. The two addresses go through strong() into explanation(), whose rich
// text the constructor puts between the title and the buttons. showAccountSwitchDialog runs the
// dialog and hands back the answer; nothing is deleted here, that is left to the caller.
QString strong(const QString& text) {
  // Escaping turns a character such as < into an entity, so an address shows as typed and cannot
  // open a tag of its own.
  return QStringLiteral("<span style=\"font-weight:600\">") + text.toHtmlEscaped() + QStringLiteral("</span>");
}

}  // namespace

// The new address comes first in the arguments but the old one first in the text, where it stands
// twice. Both are strings, so swapped arguments would compile and name the wrong account.
QString AccountSwitchDialog::explanation(const QString& newEmail, const QString& oldEmail) {
  return QStringLiteral("This device's library was previously indexed for ") + strong(oldEmail) +
         QStringLiteral(". Signing in as ") + strong(newEmail) +
         QStringLiteral(
             " will permanently delete the local library on this device — thumbnails, search index, and folder "
             "selections. Your photos on disk are never modified.") +
         QStringLiteral("<br><br>Anything Cloud AI Access copied to your cloud service for ") + strong(oldEmail) +
         QStringLiteral(" stays in that account.");
}

AccountSwitchDialog::AccountSwitchDialog(const QString& newEmail, const QString& oldEmail, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("accountSwitchDialog"));
  setWindowTitle(kTitle);
  setModal(true);
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);

  QLabel* title = plainLabel(kTitle, this);
  title->setObjectName(QStringLiteral("accountSwitchTitle"));
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  title->setWordWrap(true);
  layout->addWidget(title);

  auto* text = new QLabel(this);
  text->setObjectName(QStringLiteral("accountSwitchText"));
  // Rich text only for the two addresses' weight; the addresses themselves are escaped.
  text->setTextFormat(Qt::RichText);
  text->setText(explanation(newEmail, oldEmail));
  text->setWordWrap(true);
  text->setProperty(style::kTextStyle, style::kBodyMedium);
  layout->addWidget(text);

  // Made without a parent; addLayout below hands it to the dialog's column.
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("accountSwitchCancel"));
  cancel->setProperty(style::kKind, style::kText);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  auto* wipe = new QPushButton(QStringLiteral("Wipe and sign in"), this);
  wipe->setObjectName(QStringLiteral("accountSwitchWipe"));
  wipe->setProperty(style::kKind, style::kFilled);
  wipe->setProperty(style::kTone, style::kToneError);
  connect(wipe, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(wipe);
  layout->addLayout(actions);
  // Enter must not wipe by accident: no button is the default.
  for (QPushButton* button : {cancel, wipe}) {
    // Buttons in a QDialog are auto-default unless told otherwise, so clearing the default alone
    // would still let Enter press one.
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  // Space presses the focused button, so the keyboard starts on the harmless answer.
  cancel->setFocus();
}

QCoro::Task<bool> showAccountSwitchDialog(QWidget* caller, QString newEmail, QString oldEmail) {
  auto* dialog = new AccountSwitchDialog(newEmail, oldEmail, dialogHost(caller));
  const bool wipe = co_await runDialog(dialog, OutsideClick::ignored);
  co_return wipe;
}

}  // namespace zentu
