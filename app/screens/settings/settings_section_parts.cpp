#include "app/screens/settings/settings_section_parts.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace zentu::settings {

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

SwitchRow addSwitchRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& title,
                       const QString& subtitle) {
  auto* toggle = new QCheckBox(literalButtonText(title), parent);
  toggle->setObjectName(name);
  toggle->setProperty(style::kTextStyle, style::kBodyLarge);
  column->addWidget(toggle);
  QLabel* sub = plainLabel(subtitle, parent);
  sub->setObjectName(name + QStringLiteral("Subtitle"));
  sub->setProperty(style::kTextStyle, style::kBodySmall);
  sub->setProperty(style::kTone, style::kToneMuted);
  sub->setWordWrap(true);
  sub->setContentsMargins(28, 0, 0, 0);
  sub->setVisible(!subtitle.isEmpty());
  column->addWidget(sub);
  return SwitchRow{toggle, sub};
}

}  // namespace zentu::settings
