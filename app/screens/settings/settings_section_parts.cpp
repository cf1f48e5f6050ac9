// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/settings_section_parts.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu::settings {

// Makes the widgets that settings sections are put together from, each parented at creation so
// that Qt deletes it with its parent. Looks are not set directly but attached as style properties,
// and object names are derived from the caller's name. The column returned here ends after the
// heading, so callers append their own rows to it, for example through addSwitchRow.
QVBoxLayout* sectionColumn(QWidget* section, const QString& name, const QString& title, const QString& description) {
  section->setObjectName(name);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(section);
  divider->setObjectName(name + QStringLiteral("Divider"));
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  QLabel* head = plainLabel(title, section);
  head->setObjectName(name + QStringLiteral("Title"));
  head->setProperty(style::kTextStyle, style::kTitleLarge);
  column->addWidget(head);
  if (!description.isEmpty()) {
    QLabel* line = plainLabel(description, section);
    line->setObjectName(name + QStringLiteral("Description"));
    line->setProperty(style::kTextStyle, style::kBodyMedium);
    line->setProperty(style::kTone, style::kToneMuted);
    line->setWordWrap(true);
    column->addWidget(line);
  }
  return column;
}

// The bare name goes to the switch and the other parts add a suffix: "textInPhotosSwitch" gives
// "textInPhotosSwitchRow" and "textInPhotosSwitchTitle". The switch's state and signals are left
// to the caller.
SwitchRow addSwitchRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& title,
                       const QString& subtitle) {
  auto* row = new QWidget(parent);
  row->setObjectName(name + QStringLiteral("Row"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 4);
  line->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* head = plainLabel(title, row);
  head->setObjectName(name + QStringLiteral("Title"));
  head->setProperty(style::kTextStyle, style::kBodyLarge);
  head->setWordWrap(true);
  texts->addWidget(head);
  QLabel* sub = plainLabel(subtitle, row);
  sub->setObjectName(name + QStringLiteral("Subtitle"));
  sub->setProperty(style::kTextStyle, style::kBodySmall);
  sub->setProperty(style::kTone, style::kToneMuted);
  sub->setWordWrap(true);
  // Decided once, here: a caller that later puts text into an empty subtitle must also show the
  // label.
  sub->setVisible(!subtitle.isEmpty());
  texts->addWidget(sub);
  // The stretch gives the texts all the spare width, which pushes the switch to the trailing edge.
  line->addLayout(texts, 1);
  auto* toggle = new ToggleSwitch(title, row);
  toggle->setObjectName(name);
  line->addWidget(toggle, 0, Qt::AlignVCenter);
  column->addWidget(row);
  return SwitchRow{row, toggle, sub};
}

QLabel* namedText(const QString& text, QWidget* parent, const char* textStyle, bool muted, const QString& name) {
  QLabel* label = plainLabel(text, parent);
  label->setObjectName(name);
  label->setProperty(style::kTextStyle, textStyle);
  if (muted) label->setProperty(style::kTone, style::kToneMuted);
  label->setWordWrap(true);
  return label;
}

QPushButton* namedButton(const QString& text, const char* kind, QWidget* parent, const QString& name) {
  auto* made = new QPushButton(text, parent);
  made->setObjectName(name);
  made->setProperty(style::kKind, kind);
  // A push button inside a QDialog is auto-default unless told otherwise, and Enter could then
  // press it.
  made->setAutoDefault(false);
  return made;
}

}  // namespace zentu::settings
