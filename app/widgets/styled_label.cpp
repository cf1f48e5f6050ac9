// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/styled_label.h"

#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QLabel>

namespace zentu {

// Makes the label through plainLabel and stores its style names as dynamic properties; a null tone
// leaves the tone property unset rather than empty.
QLabel* makeLabel(const QString& text, const char* textStyle, QWidget* parent, const char* tone) {
  QLabel* label = plainLabel(text, parent);
  label->setProperty(style::kTextStyle, QString::fromLatin1(textStyle));
  if (tone) label->setProperty(style::kTone, QString::fromLatin1(tone));
  return label;
}

}  // namespace zentu
