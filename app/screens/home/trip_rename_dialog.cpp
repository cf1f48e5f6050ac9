// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/trip_rename_dialog.h"

#include "app/screens/home/browse_controller.h"
#include "app/screens/home/browse_texts.h"
#include "app/utils/style_roles.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/form_field.h"
#include "app/widgets/plain_text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace zentu {

// Builds the rename dialog and asks for a trip's new name through it. One check, name(), decides
// whether "Rename" is on, whether Enter accepts and what the caller gets, so the three cannot
// disagree. askTripName() creates the dialog, waits for it to close and only then reads the name.
TripRenameDialog::TripRenameDialog(const QString& currentName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("tripRenameDialog"));
  setWindowTitle(browse_texts::kRenameTripTitle);
  setMinimumWidth(380);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(16);
  QLabel* title = plainLabel(browse_texts::kRenameTripTitle, this);
  title->setProperty(style::kTextStyle, style::kHeadlineSmall);
  layout->addWidget(title);
  // The field's name stays over it once the user types.
  const FormField field = makeFormField(this, "tripRenameField", browse_texts::kTripNameHint);
  _field = field.edit;
  _field->setText(currentName);
  // With the whole name selected, the first key typed replaces it.
  _field->selectAll();
  auto* named = new QVBoxLayout;
  named->setSpacing(4);
  named->addWidget(field.label);
  named->addWidget(_field);
  layout->addLayout(named);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(browse_texts::kCancel, this);
  cancel->setObjectName(QStringLiteral("tripRenameCancel"));
  cancel->setProperty(style::kKind, style::kText);
  _rename = new QPushButton(browse_texts::kRenameTripConfirm, this);
  _rename->setObjectName(QStringLiteral("tripRenameConfirm"));
  _rename->setProperty(style::kKind, style::kFilled);
  for (QPushButton* button : {cancel, _rename}) {
    // Enter in a field presses a QDialog's auto-default button, which could be "Cancel". With this
    // off, Enter acts only through returnPressed below.
    button->setAutoDefault(false);
    actions->addWidget(button);
  }
  layout->addLayout(actions);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_rename, &QPushButton::clicked, this, &QDialog::accept);
  connect(_field, &QLineEdit::textChanged, this, [this] { _rename->setEnabled(name().has_value()); });
  // Enter does not go through the button, so its disabled state does not help here and the name is
  // checked again.
  connect(_field, &QLineEdit::returnPressed, this, [this] {
    if (name()) accept();
  });
  // The field was filled before textChanged was connected, so the button's first state has to be
  // set by hand.
  _rename->setEnabled(name().has_value());
}

std::optional<QString> TripRenameDialog::name() const { return userTripName(_field->text()); }

QCoro::Task<std::optional<QString>> askTripName(QWidget* caller, QString currentName) {
  QPointer<TripRenameDialog> dialog = new TripRenameDialog(currentName, dialogHost(caller));
  const bool accepted = co_await runDialog(dialog, OutsideClick::closes);
  // The dialog belongs to the host window and may be destroyed with it during the wait; the
  // pointer is then null, and that counts as a cancel.
  if (!accepted || !dialog) co_return std::nullopt;
  co_return dialog->name();
}

}  // namespace zentu
