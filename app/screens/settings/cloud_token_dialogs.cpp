// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/settings_section_parts.h"
#include "app/screens/settings/cloud_token_dialogs.h"

#include "app/utils/style_roles.h"
#include "app/widgets/dialog_runner.h"
#include "app/widgets/form_field.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Builds and runs the two sheets around a new access token: one asks for an optional name, the
// other shows the finished token with its setup text. Each makes a dialog on the caller's host,
// fills it from top to bottom and then waits in runDialog until it closes. The first returns the
// name, or nothing when it was dismissed; the second returns no result. The token is held only by
// the running coroutine, the sheet's widgets and its copy buttons, and is not stored here.
constexpr int kCodePixelSize = 12;
// What a line edit takes around its text: its frame, its padding and the margin it keeps.
constexpr int kFieldChrome = 32;

// The token field and the setup text share this fixed-width font; its size is in pixels, not
// points.
QFont codeFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(kCodePixelSize);
  return font;
}

// A Copy button that hands `text` over and says so on itself: a notice at the window's foot
// would wait behind the sheet.
QPushButton* copyButton(const QString& text, const QString& label, QWidget* parent, const QString& name,
                        std::function<void(const QString&)> clipboard) {
  // The click handler keeps its own copies of the text and the clipboard function, because it runs
  // long after this call has returned. The button is also the connection's context, so the handler
  // goes when the button does. "Copied" then stays until the sheet closes.
  QPushButton* copy = settings::namedButton(label, style::kText, parent, name);
  copy->setIcon(glyphIcon(Glyph::copy));
  QObject::connect(copy, &QPushButton::clicked, copy, [copy, text, clipboard = std::move(clipboard)] {
    if (clipboard) clipboard(text);
    copy->setText(QStringLiteral("Copied"));
  });
  return copy;
}

}  // namespace

// No value means the sheet was dismissed, while an empty string means Generate was pressed without
// a name. A caller must keep the two apart: createToken turns an empty name into none and still
// makes a token.
QCoro::Task<std::optional<QString>> askTokenLabel(QWidget* caller) {
  auto* dialog = new QDialog(dialogHost(caller));
  dialog->setObjectName(QStringLiteral("tokenLabelDialog"));
  dialog->setWindowTitle(QStringLiteral("Name this device"));
  dialog->setMinimumWidth(420);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->addWidget(settings::namedText(QStringLiteral("Name this device"), dialog, style::kHeadlineSmall, false,
                              QStringLiteral("tokenLabelTitle")));
  layout->addWidget(settings::namedText(QStringLiteral("Give this token a name so you can identify it later (e.g. \"Claude "
                                             "web\", \"iPhone\"). Optional."),
                              dialog, style::kBodyMedium, false, QStringLiteral("tokenLabelText")));
  // The field's name stays over it once the user types.
  const FormField named = makeFormField(dialog, "tokenLabelField", QStringLiteral("Device name"), QStringLiteral("Claude web"));
  QLineEdit* field = named.edit;
  // Holds for typed and pasted text alike. The counter below uses the same constant, so it cannot
  // run past its own limit.
  field->setMaxLength(kTokenLabelLength);
  layout->addWidget(named.label);
  layout->addWidget(field);
  // Starts at 0 by hand, since textChanged is not sent until the first edit.
  QLabel* count = settings::namedText(QStringLiteral("0/%1").arg(kTokenLabelLength), dialog, style::kBodySmall, true,
                            QStringLiteral("tokenLabelCount"));
  count->setAlignment(Qt::AlignRight);
  QObject::connect(field, &QLineEdit::textChanged, count, [count](const QString& text) {
    // Counts UTF-16 units, so an emoji can add 2, and counts blanks that are trimmed later: "
    // Laptop " shows 9 here and is returned with 6.
    count->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kTokenLabelLength));
  });
  layout->addWidget(count);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPushButton* cancel = settings::namedButton(QStringLiteral("Cancel"), style::kText, dialog, QStringLiteral("tokenLabelCancel"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  actions->addWidget(cancel);
  QPushButton* generate =
      settings::namedButton(QStringLiteral("Generate"), style::kFilled, dialog, QStringLiteral("tokenLabelGenerate"));
  QObject::connect(generate, &QPushButton::clicked, dialog, &QDialog::accept);
  actions->addWidget(generate);
  layout->addLayout(actions);
  field->setFocus();
  // The field belongs to the dialog, and the dialog can be destroyed along with its host during
  // the wait. The pointer is then null and the result is the same as for Cancel.
  QPointer<QLineEdit> read(field);
  const bool accepted = co_await runDialog(dialog, OutsideClick::closes);
  if (!accepted || !read) co_return std::nullopt;
  co_return read->text().trimmed();
}

// token, setup and clipboard are taken by value so that they last through the wait. caller is used
// only before it, to find the dialog's host.
QCoro::Task<void> showTokenOnce(QWidget* caller, QString token, QString setup,
                                std::function<void(const QString&)> clipboard) {
  auto* dialog = new QDialog(dialogHost(caller));
  dialog->setObjectName(QStringLiteral("tokenShownDialog"));
  dialog->setWindowTitle(QStringLiteral("Your AI app token"));
  dialog->setMinimumWidth(420);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(12);
  layout->addWidget(settings::namedText(QStringLiteral("Your AI app token"), dialog, style::kHeadlineSmall, false,
                              QStringLiteral("tokenShownTitle")));
  layout->addWidget(settings::namedText(QStringLiteral("Copy this token now: it will not be shown again. If you lose it, "
                                             "revoke it from the list below and generate a new one."),
                              dialog, style::kBodyMedium, false, QStringLiteral("tokenShownText")));

  // The token on a line of its own, as wide as the sheet, with its Copy beside it.
  auto* tokenRow = new QHBoxLayout;
  tokenRow->setSpacing(8);
  auto* field = new QLineEdit(token, dialog);
  field->setObjectName(QStringLiteral("tokenShownField"));
  field->setReadOnly(true);
  // Set before the width is measured below, which reads the field's font: a token 300 pixels wide
  // in this font gives a minimum of 332, while one measured in the default font could be cut off.
  field->setFont(codeFont());
  field->setAccessibleName(QStringLiteral("AI app token"));
  // Setting the text leaves the cursor at its end, which would scroll a field that is too narrow
  // to the token's tail; this shows its beginning.
  field->setCursorPosition(0);
  // The sheet grows to show the token whole (dialog_fit takes the field's minimum).
  field->setMinimumWidth(QFontMetrics(field->font()).horizontalAdvance(token) + kFieldChrome);
  tokenRow->addWidget(field, 1);
  // clipboard is copied, not moved, because the setup's copy button below needs it too.
  tokenRow->addWidget(copyButton(token, QStringLiteral("Copy"), dialog, QStringLiteral("tokenShownCopy"), clipboard));
  layout->addLayout(tokenRow);

  // The setup folded away: most users paste the token where their app asks for it.
  auto* disclosure = settings::namedButton(QStringLiteral("Show setup for an AI app"), style::kText, dialog,
                                 QStringLiteral("tokenShownSetupToggle"));
  // Needed for the toggled signal that opens and closes the box; a plain button only sends clicks.
  disclosure->setCheckable(true);
  disclosure->setIcon(glyphIcon(Glyph::expandMore));
  layout->addWidget(disclosure, 0, Qt::AlignLeft);
  auto* box = new QFrame(dialog);
  box->setObjectName(QStringLiteral("tokenShownSetup"));
  box->setProperty(style::kSurface, style::kContainerHigh);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setSpacing(8);
  boxLayout->addWidget(settings::namedText(QStringLiteral("Paste this into your AI app's MCP configuration."), box,
                                 style::kBodySmall, true, QStringLiteral("tokenShownSetupText")));
  // Wrapped rather than scrolled sideways: every part of it is in view.
  QLabel* code = plainLabel(setup, box);
  code->setObjectName(QStringLiteral("tokenShownSnippet"));
  code->setFont(codeFont());
  code->setWordWrap(true);
  // Selecting with the mouse lets the user take a part of the setup, while the button copies the
  // whole.
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  boxLayout->addWidget(code);
  boxLayout->addWidget(
      copyButton(setup, QStringLiteral("Copy setup"), box, QStringLiteral("tokenShownCopySetup"), clipboard), 0,
      Qt::AlignRight);
  // Matches the button's unchecked start, so the first click sends true and opens the box.
  box->hide();
  layout->addWidget(box);
  // Visibility, text and icon change together in this one place and follow the button's state, so
  // they cannot drift apart.
  QObject::connect(disclosure, &QPushButton::toggled, dialog, [disclosure, box](bool open) {
    box->setVisible(open);
    disclosure->setText(open ? QStringLiteral("Hide setup") : QStringLiteral("Show setup for an AI app"));
    disclosure->setIcon(glyphIcon(open ? Glyph::expandLess : Glyph::expandMore));
  });

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  QPushButton* done = settings::namedButton(QStringLiteral("Done"), style::kFilled, dialog, QStringLiteral("tokenShownDone"));
  QObject::connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
  actions->addWidget(done);
  layout->addLayout(actions);
  // Ends only when the sheet has closed, so a caller that awaits this goes on after the user is
  // done with the token. Done and any other way of closing mean the same, so the answer is not
  // used.
  const bool closed = co_await runDialog(dialog, OutsideClick::closes);
  Q_UNUSED(closed);
}

}  // namespace zentu
