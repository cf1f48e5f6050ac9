// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/needs_account_note.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zentu {

// Builds a row of muted, wrapping text with an optional button after it. Only the gate's
// openSignIn is read, so whether the note is due stays the caller's decision.
QWidget* needsAccountNote(const AccountGate& gate, const QString& buttonText, QWidget* parent) {
  auto* note = new QWidget(parent);
  note->setObjectName(QStringLiteral("needsAccountNote"));
  auto* row = new QHBoxLayout(note);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  QLabel* text = plainLabel(kNeedsAccountText, note);
  text->setObjectName(QStringLiteral("needsAccountText"));
  text->setProperty(style::kTextStyle, style::kBodySmall);
  text->setProperty(style::kTone, style::kToneMuted);
  text->setWordWrap(true);
  row->addWidget(text, 1);
  if (gate.openSignIn) {
    auto* open = new QPushButton(buttonText, note);
    open->setObjectName(QStringLiteral("needsAccountButton"));
    open->setProperty(style::kKind, style::kText);
    // Keeps Enter in a surrounding dialog from pressing this button by default.
    open->setAutoDefault(false);
    // The lambda holds its own copy of the callback, so the gate need not outlive the note; the
    // connection ends with the note.
    QObject::connect(open, &QPushButton::clicked, note, [open = gate.openSignIn] { open(); });
    row->addWidget(open, 0, Qt::AlignVCenter);
  }
  return note;
}

}  // namespace zentu
